// Reading and writing voltage texts.
#include "panel/voltage_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace hv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(LeadingNumber, Table) {
  struct Row {
    std::string text;
    double want;
  };
  const Row rows[] = {
      {"1355V", 1355},
      {"1355", 1355},
      {"1355 V", 1355},
      {"2.0V", 2},
      {"abc", 0},
      {"", 0},
      {"V", 0},
      {"12.5 kV", 12.5},
      {"1 3\t5\n5", 1355},  // blanks, tabs and line feeds anywhere are skipped
      {"  -5V", -5},
      {"+7", 7},
      {"--5", 0},
      {"-", 0},
      {".5", 0.5},
      {"-.25V", -0.25},
      {"5.", 5},
      {".", 0},
      {"1.2.3", 1.2},
      {"1e3", 1000},
      {"1E+2V", 100},
      {"2.5e-1", 0.25},
      {"1D2", 100},
      {"1e", 1},
      {"1e+", 1},
      {"1eV", 1},
      {"3 e 2", 300},
      {"&HFF", 255},
      {"&hff", 255},
      {"&O17", 15},
      {"&O", 0},
      {"&H", 0},
      {"&O9", 0},
      {"&", 0},
      {"&HFFFFFFFFFFFFFFFF", 18446744073709551615.0},
      {"1e999", kInf},
      {"-1e999", -kInf},
      {"1e-999", 0},
      {"0.000000000000000000000000000000000000001e-400", 0},
      {"1e99999999999999999999999", kInf},
      {"0e999999", 0},
      {"\x01"
       "5",
       0},
      {"5\x01"
       "5",
       5},
      {"\r5", 0},  // a carriage return is not skipped
      {std::string(100000, '9'), kInf},
      {"0." + std::string(5000, '0') + "1", 0},
  };
  for (const Row& r : rows) {
    double got = LeadingNumber(r.text);
    // A NaN result would also fail the equality check, but this gives its own message; infinite
    // rows pass the equality because infinity equals itself.
    EXPECT_FALSE(std::isnan(got)) << r.text;
    // Only the first 40 characters are printed, so the 100000-digit row does not flood the failure
    // output.
    EXPECT_EQ(got, r.want) << r.text.substr(0, 40);
  }
}

// Each value must give its text from NumberText: at most 15 significant digits with no trailing
// zeros; exponent form with a signed exponent of at least two digits from 1e15 up and below
// 0.0001; negative zero and NaN both give "0".
TEST(NumberText, Table) {
  struct Row {
    double v;
    const char* want;
  };
  const Row rows[] = {
      {1355, "1355"},
      {2, "2"},
      {0, "0"},
      {-0.0, "0"},
      {-60, "-60"},
      {0.5, "0.5"},
      {10.053, "10.053"},
      {161.19, "161.19"},
      {10.04 + 0.01, "10.05"},  // 10.049999999999999 with 15 significant digits
      {5 + 0.01 + 0.01 + 0.01, "5.03"},
      {1405.5, "1405.5"},
      {0.1 + 0.2, "0.3"},
      {123456789012345, "123456789012345"},
      {1e15, "1E+15"},
      {1.5e20, "1.5E+20"},
      {0.0001, "0.0001"},
      {0.00001, "1E-05"},
      {-2.5e-7, "-2.5E-07"},
      {kInf, "1.79769313486232E+308"},  // reads back as infinite
      // The largest numbers are cut, not rounded, to 15 digits: rounded, they
      // would read back as infinite.
      {std::numeric_limits<double>::max(), "1.79769313486231E+308"},
      {-1.797693134862315e308, "-1.79769313486231E+308"},
      {1.79769313486231e308, "1.79769313486231E+308"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const Row& r : rows) EXPECT_EQ(NumberText(r.v), r.want) << r.v;
  // VoltageText is the number text followed by the unit "V".
  EXPECT_EQ(VoltageText(1355), "1355V");
}

TEST(NumberText, ReadsBackAndIsStable) {
  // A fixed seed makes every run draw the same 20000 values, so a failure repeats.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mant(-10, 10);
  std::uniform_int_distribution<int> exp(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    // Magnitudes range over about 1e-30 to 1e31 with either sign; a mantissa of exactly 0 leaves a
    // tolerance of 0, so zero must read back exactly.
    double x = mant(rng) * std::pow(10.0, exp(rng));
    std::string t = NumberText(x);
    // The appended "V" checks that reading stops at the unit after any written form, such as
    // "1E-05V".
    double back = LeadingNumber(t + "V");
    // 15 significant digits: within a relative 1e-14, and writing it again
    // gives the same text.
    EXPECT_NEAR(back, x, std::fabs(x) * 1e-14) << t;
    // Writing the read-back value gives the same text, so a second round trip changes nothing.
    EXPECT_EQ(NumberText(back), t);
    // No blanks are written, even though the reader would skip them inside a number.
    EXPECT_EQ(t.find(' '), std::string::npos);
  }
}

}  // namespace
}  // namespace hv
