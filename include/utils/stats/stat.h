// Statistics library: distribution functions, tests and numerical helpers
// shared by the analyses.
#ifndef __KALDEN_UTILS_STAT_H__
#define __KALDEN_UTILS_STAT_H__

namespace TORVEL {

// Length sqrt(a^2 + b^2) without overflow or underflow of the squares: with
// A = |a| and B = |b|, A sqrt(1 + (B/A)^2) when A > B, 0 when B is 0, else
// B sqrt(1 + (A/B)^2). A NaN argument gives NaN.
double pythag(double a, double b);

} // namespace TORVEL

#endif
