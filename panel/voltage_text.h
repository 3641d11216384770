// The one reading and the one writing of voltage texts, used by every
// handler: a voltage field holds a number followed by "V", as in "1355V".
#pragma once

#include <string>
#include <string_view>

namespace hv {

// The leading-number value of a text. Blanks, tabs and line feeds anywhere
// are skipped; then an optional sign, digits with at most one decimal point
// and an optional exponent (E or D) form the number, and reading stops at the
// first other character. "&H" and "&O" read hexadecimal and octal digits.
// Text that does not begin with a number reads 0. Never NaN; a number beyond
// the double range reads as an infinity of its sign.
double LeadingNumber(std::string_view text);

// A number in its shortest decimal form: at most 15 significant digits,
// trailing zeros dropped, "." as the point, a 0 before the point below 1, no
// blanks. Magnitudes from 1E-04 to below 1E+15 are written in plain digits,
// others with an exponent ("1.5E+20", "1E-05"); LeadingNumber reads each back.
std::string NumberText(double value);

// NumberText followed by "V".
std::string VoltageText(double value);

}  // namespace hv
