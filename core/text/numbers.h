// Rounding and integer conversions that stay defined for any input.
// Counts are signed 64-bit; times, costs and percentages are doubles. Hostile
// numbers (NaN, infinities, values past the 64-bit range) never reach a cast.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// The value of a hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char c);

// Nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3).
double roundHalfAway(double x);

// Rounds to `decimals` places (0..9), halves away from zero. A value too
// large to carry that many decimals comes back unchanged; non-finite values
// come back clamped to the finite range.
double roundToDecimals(double x, int decimals);

// Infinities become the largest finite double of the same sign; NaN becomes 0.
double clampFinite(double x);

// The whole part of `x` (cut toward zero) when it fits in a signed 64-bit
// integer; none for NaN, infinities and values outside the range.
std::optional<std::int64_t> truncToInt64(double x);

// Cut toward zero, clamping values outside the range to its ends; NaN gives 0.
std::int64_t truncClampToInt64(double x);

// Round half away from zero, clamping to the signed 64-bit range; NaN gives 0.
std::int64_t roundClampToInt64(double x);

// Sums and differences that saturate at the ends of the range instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingSub(std::int64_t a, std::int64_t b);

// Sum of two doubles, clamped to the finite range.
double finiteSum(double a, double b);

// The whole text read as a floating-point number as C writes it, whatever
// the process's locale (decimal or hexadecimal notation with an optional
// sign, also "inf" and "nan"); none for empty text, text that begins with a
// space or control character, text with anything after the number, and a
// number beyond the range of a double.
std::optional<double> numberFromText(std::string_view text);

}  // namespace corvane
