#include "panel/voltage_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace hv {
namespace {

bool Skipped(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads characters of a text with blanks, tabs and line feeds left out.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) { SkipBlanks(); }
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  void next() {
    ++i_;
    SkipBlanks();
  }
  // The character after the current one (blanks skipped), without moving.
  char peek2() const {
    size_t j = i_ + 1;
    while (j < s_.size() && Skipped(s_[j])) ++j;
    return j < s_.size() ? s_[j] : '\0';
  }

 private:
  void SkipBlanks() {
    while (i_ < s_.size() && Skipped(s_[i_])) ++i_;
  }
  std::string_view s_;
  size_t i_ = 0;
};

double ReadRadix(Reader& r, int radix) {
  double v = 0;
  while (!r.done()) {
    char c = r.peek();
    int d = -1;
    if (IsDigit(c))
      d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0 || d >= radix) break;
    v = v * radix + d;
    r.next();
  }
  return v;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  Reader r(text);
  // Kept: "&H…" and "&O…" (hexadecimal, octal) and "D" as an exponent mark
  // are number forms the fields and the stored settings have always taken;
  // the voltage-text tests pin them.
  if (r.peek() == '&') {
    char kind = r.peek2();
    if (kind == 'H' || kind == 'h' || kind == 'O' || kind == 'o') {
      r.next();
      r.next();
      return ReadRadix(r, (kind == 'H' || kind == 'h') ? 16 : 8);
    }
    return 0;
  }
  bool negative = false;
  if (r.peek() == '+' || r.peek() == '-') {
    negative = r.peek() == '-';
    r.next();
  }
  std::string mantissa;
  long long int_digits = 0;  // significant digits before the point
  long long lead_zeros = 0;  // zeros right after the point, before the first digit
  bool seen_point = false, any_digit = false, nonzero = false;
  while (!r.done()) {
    char c = r.peek();
    if (IsDigit(c)) {
      any_digit = true;
      if (c != '0') nonzero = true;
      if (!seen_point && nonzero) ++int_digits;
      if (seen_point && !nonzero) ++lead_zeros;
      mantissa.push_back(c);
    } else if (c == '.' && !seen_point) {
      seen_point = true;
      mantissa.push_back('.');
    } else {
      break;
    }
    r.next();
  }
  if (!any_digit) return 0;
  long long exponent = 0;
  bool exp_negative = false;
  std::string exp_text;
  char c = r.peek();
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
    char after = r.peek2();
    Reader probe = r;
    probe.next();
    if (after == '+' || after == '-') probe.next();
    if (IsDigit(probe.peek())) {
      r = probe;
      exp_negative = after == '-';
      while (IsDigit(r.peek())) {
        exp_text.push_back(r.peek());
        exponent = std::min(exponent * 10 + (r.peek() - '0'), 1000000000LL);
        r.next();
      }
    }
  }
  double v = 0;
  if (nonzero) {
    std::string number = mantissa;
    if (!exp_text.empty()) number += (exp_negative ? "e-" : "e") + exp_text;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      // Decimal magnitude of the number decides between overflow and underflow.
      long long magnitude = int_digits > 0 ? int_digits : -lead_zeros;
      magnitude += exp_negative ? -exponent : exponent;
      v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
      v = 0;
    }
  }
  return negative ? -v : v;
}

std::string NumberText(double value) {
  if (std::isnan(value) || value == 0) return "0";
  const bool infinite = std::isinf(value);
  if (infinite) value = std::copysign(std::numeric_limits<double>::max(), value);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
  if (!infinite && std::isinf(std::strtod(buf, nullptr))) {
    // Rounded to 15 digits, the largest numbers would read back as
    // infinite: they are cut to 15 digits instead. (An infinity keeps the
    // rounded text, which reads as one.)
    std::snprintf(buf, sizeof buf, "%.16e", std::fabs(value));  // d.<16 digits>e+308
    std::memmove(buf + 16, buf + 18, std::strlen(buf + 18) + 1);
  }
  // buf: d.dddddddddddddde[+-]xx
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (IsDigit(*p)) digits.push_back(*p);
  int exp10 = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = value < 0 ? "-" : "";
  if (exp10 >= -4 && exp10 < 15) {
    if (exp10 >= 0) {
      const size_t int_len = static_cast<size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        out += digits + std::string(int_len - digits.size(), '0');
      } else {
        out += digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
      out += "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    char e[16];
    std::snprintf(e, sizeof e, "E%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += e;
  }
  return out;
}

std::string VoltageText(double value) {
  return NumberText(value) + "V";
}

}  // namespace hv
