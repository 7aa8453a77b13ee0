// The exponent form of a double with ten decimals, as the square text
// layout of the relationship matrix writes its cells.
//
// putSci10 writes exactly the bytes printf's "%.10e" gives for the value
// (sign, one digit, point, ten digits, 'e', exponent sign, at least two
// exponent digits; "inf", "-nan" and the like for the values that are not
// finite), without a terminating zero, and returns the end of what it wrote.
// Values of magnitude between 1e-30 and 1e30 whose eleven-digit rounding is
// not within about 2^-25 of a tie are made from a 64-bit power of ten in
// integer arithmetic; every other value (zero, ties and near ties, the
// extremes, non-finite values) goes to the C++ library's exact conversion,
// so the bytes are printf's for every double. At most N_sci10Max bytes are
// written (the longest text, "-1.2345678901e-308", has 18). Stateless and
// thread-safe.
#ifndef __KALDEN_ANALYSES_SCI_TEXT_H__
#define __KALDEN_ANALYSES_SCI_TEXT_H__

namespace TORVEL {

const unsigned N_sci10Max = 18;   // the most putSci10 writes
char* putSci10(char* Sp_out, double R_val);

} // namespace TORVEL

#endif
