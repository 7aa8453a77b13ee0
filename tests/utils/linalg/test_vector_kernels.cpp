/*
 * Checks the SSE vector kernels against scalar references. kernelCases pairs each kernel with a
 * lambda that recomputes its result in plain C++, following the kernels' pairwise loop so that
 * sums round the same way. Fix builds deterministic mixed-magnitude inputs for a given length,
 * keeping plain copies for the references and aligned copies from _sseVector for the kernels. The
 * main test runs every case at several lengths and compares results bit for bit, treating any two
 * NaNs as equal. Further tests pin down pairwise summation, known statistics, NaN variance for
 * short inputs, cumulative maxima, repetition and the random generators.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/memmgr.h"
#include "utils/linalg/vector_kernels.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<double> Vals;

// Same bits, or both NaN.
bool sameBits(double a, double b)
{
	// NaNs are matched first because their bit patterns can differ; everything else compares by
	// bytes, so 0.0 and -0.0 count as different.
	if (std::isnan(a) && std::isnan(b)) return true;
	return memcmp(&a, &b, sizeof(double)) == 0;
}

// Scalar sum in the kernels' order: even and odd partial sums over the
// paired part, added even first, then the odd last term.
template <class T>
double pairSum(unsigned n, T term)
{
	// For n = 5 this gives (t0 + t2) + (t1 + t3) + t4. For n = 0 both partial sums stay 0 and so
	// does the result.
	double even = 0.0, odd = 0.0;
	unsigned i = 0;
	for (; i + 1 < n; i += 2) {
		even += term(i);
		odd += term(i + 1);
	}
	double s = even + odd;
	if (n & 1) s += term(n - 1);
	return s;
}

// Values of mixed signs spread over ten orders of magnitude, so that sums
// taken in different orders round differently.
Vals mixed(unsigned n, uint64_t seed)
{
	Vals v(n);
	// A multiply-and-add recurrence on a 64-bit state. The top 53 bits give u in [0, 1), and
	// another bit field picks an exponent from -3 to 6, so values range roughly from -0.4e6 to
	// 0.6e6.
	uint64_t s = seed * 0x9E3779B97F4A7C15ULL + 1;
	for (unsigned i = 0; i < n; i++) {
		s = s * 6364136223846793005ULL + 1442695040888963407ULL;
		double u = (double)(s >> 11) / 9007199254740992.0;  // [0, 1)
		int e = (int)((s >> 3) % 10) - 3;
		v[i] = (u - 0.4) * std::pow(10.0, e) + 0.001;
	}
	return v;
}

// A kernel's inputs as plain vectors (for the references) and as aligned
// copies (for the kernels).
struct Fix {
	unsigned n;
	Vals A, B, C, P, O;        // C: no zeros; P: in (0, 1); O: initial output
	// Aligned copies of A, B, C and P, owned by the fixture and freed in its destructor; O instead
	// gets a fresh aligned copy on each run.
	double *a, *b, *c, *p;
	// Scalar operands, factors and weights shared by the kernel calls and their references.
	const double K = 0.7, F = -1.3, G = 2.5;

	explicit Fix(unsigned n_) : n(n_), A(mixed(n_, 1)), B(mixed(n_, 2)), C(mixed(n_, 3)),
		P(mixed(n_, 4)), O(mixed(n_, 5))
	{
		// Folds each P value to its absolute value modulo 1, plus 1e-3, keeping it positive for
		// the log and square-root kernels that read p.
		for (double& x : P) x = std::fmod(std::fabs(x), 1.0) + 1e-3;
		a = _sseVector(n, A.data());
		b = _sseVector(n, B.data());
		c = _sseVector(n, C.data());
		p = _sseVector(n, P.data());
	}
	~Fix() { free(a); free(b); free(c); free(p); }
	// A copy would free the same aligned buffers a second time, so copying is deleted.
	Fix(const Fix&) = delete;
	Fix& operator=(const Fix&) = delete;

	// Runs k on an aligned output holding O and returns the output.
	template <class Kr>
	Vals into(Kr k) const
	{
		// O is copied into a new aligned buffer on each run, so kernels that add into their output
		// start from the same values as the reference.
		double* o = _sseVector(n, O.data());
		k(o);
		Vals r(o, o + n);
		free(o);
		return r;
	}
	// Runs k in place on an aligned copy of src.
	template <class Kr>
	Vals inplace(const Vals& src, Kr k) const
	{
		double* o = _sseVector(n, src.data());
		k(o);
		Vals r(o, o + n);
		free(o);
		return r;
	}
	// Reference element-wise result: out[i] = f(i, O[i]).
	template <class Fn>
	Vals each(Fn f) const
	{
		// Starts from O so a reference can use the output's old value, as the add-into kernels
		// need.
		Vals r(O);
		for (unsigned i = 0; i < n; i++) r[i] = f(i, r[i]);
		return r;
	}
};

// Appends one scalar, which lets a kernel's extra output be compared next to its array result.
Vals cat(Vals v, double x)
{
	v.push_back(x);
	return v;
}

// A kernel's results next to its scalar reference.
struct KernelCase {
	const char* S_name;
	// sse runs the kernel on the fixture's aligned buffers, and ref computes the same values from
	// the plain vectors.
	std::function<Vals(const Fix&)> sse;
	std::function<Vals(const Fix&)> ref;
};

Vals matrixVals(double** M, unsigned rows, unsigned cols)
{
	Vals r;
	for (unsigned i = 0; i < rows; i++)
		r.insert(r.end(), M[i], M[i] + cols);
	// Releases the matrix once its rows are copied, so each call consumes the matrix it is given.
	deallocMatrix(M, rows, (void*)1);
	return r;
}

const double NaN = KALDEN_NAN;

double refSe(const Fix& x, const Vals& v, double* mean)
{
	unsigned n = x.n;
	// The mean follows the kernel's pairwise order, while the squared deviations are summed left
	// to right. With n < 2 the result is NaN after the mean is stored; for n = 0 the mean is 0/0.
	double m = pairSum(n, [&](unsigned i) { return v[i]; }) / (double)n;
	if (mean) *mean = m;
	if (n < 2) return NaN;
	double s = 0.0;
	for (unsigned i = 0; i < n; i++) s += (v[i] - m) * (v[i] - m);
	return std::sqrt(s / (double)(n - 1));
}

std::vector<KernelCase> kernelCases()
{
	std::vector<KernelCase> X;
	// Kernels with an optional factor are run without (NaN) and with one.
	for (double f : { NaN, -1.3 }) {
		bool none = std::isnan(f);
		// fac applies the optional factor: the value is unchanged for NaN and scaled by f
		// otherwise.
		auto fac = [=](double v) { return none ? v : v * f; };
		X.push_back({ "sseVaV",
			[=](const Fix& x) { return x.into([&](double* o) { sseVaV(x.a, x.b, o, x.n, f); }); },
			[=](const Fix& x) { return x.each([&](unsigned i, double) { return fac(x.A[i] + x.B[i]); }); } });
		X.push_back({ "sseVsV",
			[=](const Fix& x) { return x.into([&](double* o) { sseVsV(x.a, x.b, o, x.n, f); }); },
			[=](const Fix& x) { return x.each([&](unsigned i, double) { return fac(x.A[i] - x.B[i]); }); } });
		X.push_back({ "sseVpV",
			[=](const Fix& x) { return x.into([&](double* o) { sseVpV(x.a, x.b, o, x.n, f); }); },
			[=](const Fix& x) { return x.each([&](unsigned i, double) { return fac(x.A[i] * x.B[i]); }); } });
		X.push_back({ "sseVdV",
			[=](const Fix& x) { return x.into([&](double* o) { sseVdV(x.a, x.c, o, x.n, f); }); },
			[=](const Fix& x) { return x.each([&](unsigned i, double) { return fac(x.A[i] / x.C[i]); }); } });
		X.push_back({ "sseVsC",
			[=](const Fix& x) { return x.into([&](double* o) { sseVsC(x.a, x.K, o, x.n, f); }); },
			[=](const Fix& x) { return x.each([&](unsigned i, double) { return fac(x.A[i] - x.K); }); } });
		X.push_back({ "sseAVaV",
			[=](const Fix& x) { return x.into([&](double* o) { sseAVaV(x.a, x.b, o, x.n, f); }); },
			[=](const Fix& x) {
				return x.each([&](unsigned i, double) { return fac(std::fabs(x.A[i]) + x.B[i]); });
			} });
		X.push_back({ "sseVsquare(f)",
			[=](const Fix& x) { return x.into([&](double* o) { sseVsquare(x.a, x.n, o, f); }); },
			[=](const Fix& x) { return x.each([&](unsigned i, double) { return fac(x.A[i] * x.A[i]); }); } });
		// Addends and shifts.
		X.push_back({ "sseVpC(g)",
			[=](const Fix& x) { return x.into([&](double* o) { sseVpC(x.a, x.K, o, x.n, f); }); },
			[=](const Fix& x) {
				// For sseVpC the same argument acts as an addend, giving a*K plus f.
				return x.each([&](unsigned i, double) { return none ? x.A[i] * x.K : x.A[i] * x.K + f; });
			} });
		X.push_back({ "sseVpCadd",
			[=](const Fix& x) { return x.into([&](double* o) { sseVpCadd(x.a, x.K, o, x.n, f); }); },
			[=](const Fix& x) {
				return x.each([&](unsigned i, double o) {
					// sseVpCadd adds a*K, plus f when one is given, onto the output's old value o,
					// which is why into() starts from O.
					return none ? x.A[i] * x.K + o : (x.A[i] * x.K + f) + o;
				});
			} });
		X.push_back({ "sseVsqsum",
			[=](const Fix& x) { return Vals{ sseVsqsum(x.a, x.n, f) }; },
			[=](const Fix& x) {
				return Vals{ pairSum(x.n, [&](unsigned i) {
					// sseVsqsum shifts each value by f before squaring and sums the squares in
					// pair order.
					double t = none ? x.A[i] : x.A[i] + f;
					return t * t;
				}) };
			} });
		X.push_back({ "sseVV",
			[=](const Fix& x) { return Vals{ sseVV(x.a, x.n, x.b, f), sseVV(x.a, x.n, nullptr, f) }; },
			[=](const Fix& x) {
				return Vals{ pairSum(x.n, [&](unsigned i) { return fac(x.A[i] * x.B[i]); }),
					pairSum(x.n, [&](unsigned i) { return fac(x.A[i] * x.A[i]); }) };
			} });
		X.push_back({ "sseVaVsum",
			[=](const Fix& x) { return Vals{ sseVaVsum(x.a, x.b, x.n, f) }; },
			[=](const Fix& x) { return Vals{ fac(pairSum(x.n, [&](unsigned i) { return x.A[i] + x.B[i]; })) }; } });
		for (char sq : { 0, 1 })
			X.push_back({ "sseVsVsum",
				[=](const Fix& x) { return Vals{ sseVsVsum(x.a, x.b, x.n, sq, f) }; },
				[=](const Fix& x) {
					return Vals{ fac(pairSum(x.n, [&](unsigned i) {
						double t = x.A[i] - x.B[i];
						return sq ? t * t : t;
					})) };
				} });
	}
	for (char sq : { 0, 1 }) {
		X.push_back({ "sseVp1p",
			[=](const Fix& x) { return x.into([&](double* o) { sseVp1p(x.p, x.n, o, sq); }); },
			[=](const Fix& x) {
				return x.each([&](unsigned i, double) {
					double p = x.P[i], q = 1.0 - p;
					// With sq the result is p^2 * (1-p)^2, formed as (p*p)*(q*q) so the rounding
					// matches.
					return sq ? (p * p) * (q * q) : p * q;
				});
			} });
		X.push_back({ "sseVsCsum",
			[=](const Fix& x) { return Vals{ sseVsCsum(x.a, x.K, x.n, sq) }; },
			[=](const Fix& x) {
				return Vals{ pairSum(x.n, [&](unsigned i) {
					double t = x.A[i] - x.K;
					return sq ? t * t : t;
				}) };
			} });
	}
	X.push_back({ "sseVaC",
		[](const Fix& x) { return x.into([&](double* o) { sseVaC(x.a, x.K, o, x.n); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return x.A[i] + x.K; }); } });
	X.push_back({ "sseVpC(ss)",
		[](const Fix& x) {
			double ss = -1;
			// ss starts at -1 so an unwritten value would show. With the pointer, sseVpC also
			// returns the sum of the squared outputs.
			Vals r = x.into([&](double* o) { sseVpC(x.a, x.K, o, x.n, &ss); });
			return cat(r, ss);
		},
		[](const Fix& x) {
			Vals r = x.each([&](unsigned i, double) { return x.A[i] * x.K; });
			return cat(r, pairSum(x.n, [&](unsigned i) { return r[i] * r[i]; }));
		} });
	X.push_back({ "sseVsVC",
		[](const Fix& x) { return x.into([&](double* o) { sseVsVC(x.a, x.b, o, x.n, x.G); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return x.A[i] - x.B[i] * x.G; }); } });
	X.push_back({ "sseVsVdV",
		[](const Fix& x) { return x.into([&](double* o) { sseVsVdV(x.a, x.b, o, x.n, x.c); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return (x.A[i] - x.B[i]) / x.C[i]; }); } });
	X.push_back({ "sseVsVsq",
		[](const Fix& x) { return x.into([&](double* o) { sseVsVsq(x.a, x.b, o, x.n); }); },
		[](const Fix& x) {
			return x.each([&](unsigned i, double) { double t = x.A[i] - x.B[i]; return t * t; });
		} });
	X.push_back({ "sseAVsAV",
		[](const Fix& x) { return x.into([&](double* o) { sseAVsAV(x.a, x.b, o, x.n); }); },
		[](const Fix& x) {
			return x.each([&](unsigned i, double) { return std::fabs(x.A[i]) - std::fabs(x.B[i]); });
		} });
	X.push_back({ "sseAVdV",
		[](const Fix& x) { return x.into([&](double* o) { sseAVdV(x.a, x.c, o, x.n); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return std::fabs(x.A[i]) / x.C[i]; }); } });
	X.push_back({ "sseVpVsqrt",
		[](const Fix& x) { return x.into([&](double* o) { sseVpVsqrt(x.a, x.p, o, x.n); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return x.A[i] * std::sqrt(x.P[i]); }); } });
	X.push_back({ "sseVsquare(w)",
		[](const Fix& x) { return x.into([&](double* o) { sseVsquare(x.a, x.n, o, (const double*)x.b); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return x.A[i] * x.A[i] * x.B[i]; }); } });
	X.push_back({ "sseVcube",
		[](const Fix& x) { return x.into([&](double* o) { sseVcube(x.a, x.n, o); }); },
		[](const Fix& x) { return x.each([&](unsigned i, double) { return x.A[i] * x.A[i] * x.A[i]; }); } });
	// The kernels whose output may be null: into an output, then in place.
	X.push_back({ "sseVsqrt",
		[](const Fix& x) {
			Vals r = x.into([&](double* o) { sseVsqrt(x.p, x.n, o); });
			// The second run passes only the array, so the kernel works in place on a copy of P.
			Vals s = x.inplace(x.P, [&](double* o) { sseVsqrt(o, x.n); });
			r.insert(r.end(), s.begin(), s.end());
			return r;
		},
		[](const Fix& x) {
			Vals r = x.each([&](unsigned i, double) { return std::sqrt(x.P[i]); });
			Vals s = r;
			r.insert(r.end(), s.begin(), s.end());
			return r;
		} });
	X.push_back({ "sseVabsqrt",
		[](const Fix& x) {
			Vals r = x.into([&](double* o) { sseVabsqrt(x.a, x.n, o); });
			// An explicit null output also makes the kernel work in place.
			Vals s = x.inplace(x.A, [&](double* o) { sseVabsqrt(o, x.n, nullptr); });
			r.insert(r.end(), s.begin(), s.end());
			return r;
		},
		[](const Fix& x) {
			Vals r = x.each([&](unsigned i, double) { return std::sqrt(std::fabs(x.A[i])); });
			Vals s = r;
			r.insert(r.end(), s.begin(), s.end());
			return r;
		} });
	X.push_back({ "sseVinv",
		[](const Fix& x) {
			Vals r = x.into([&](double* o) { sseVinv(x.c, x.n, o); });
			Vals s = x.inplace(x.C, [&](double* o) { sseVinv(o, x.n); });
			r.insert(r.end(), s.begin(), s.end());
			return r;
		},
		[](const Fix& x) {
			Vals r = x.each([&](unsigned i, double) { return 1.0 / x.C[i]; });
			Vals s = r;
			r.insert(r.end(), s.begin(), s.end());
			return r;
		} });
	X.push_back({ "sseVectorSub/Mul/Div",
		[](const Fix& x) {
			Vals r;
			auto add = [&](const Vals& v) { r.insert(r.end(), v.begin(), v.end()); };
			// Casting b selects the overloads with a vector operand; the scalar forms run in place
			// on copies of A.
			add(x.into([&](double* o) { sseVectorSub(x.n, x.a, (const double*)x.b, o); }));
			add(x.inplace(x.A, [&](double* o) { sseVectorSub(x.n, o, x.K); }));
			add(x.into([&](double* o) { sseVectorMul(x.n, x.a, (const double*)x.b, o); }));
			add(x.inplace(x.A, [&](double* o) { sseVectorMul(x.n, o, x.K); }));
			add(x.into([&](double* o) { sseVectorDiv(x.n, x.a, (const double*)x.c, o); }));
			add(x.inplace(x.A, [&](double* o) { sseVectorDiv(x.n, o, x.K); }));
			return r;
		},
		[](const Fix& x) {
			Vals r;
			auto add = [&](const Vals& v) { r.insert(r.end(), v.begin(), v.end()); };
			add(x.each([&](unsigned i, double) { return x.A[i] - x.B[i]; }));
			add(x.each([&](unsigned i, double) { return x.A[i] - x.K; }));
			add(x.each([&](unsigned i, double) { return x.A[i] * x.B[i]; }));
			add(x.each([&](unsigned i, double) { return x.A[i] * x.K; }));
			add(x.each([&](unsigned i, double) { return x.A[i] / x.C[i]; }));
			// Pairs multiplied by the reciprocal, an odd last element divided.
			double inv = 1.0 / x.K;
			// For n = 5, elements 0 to 3 are multiplied by 1/K and element 4 is divided by K,
			// which can round differently.
			add(x.each([&](unsigned i, double) {
				return (x.n & 1) && i == x.n - 1 ? x.A[i] / x.K : x.A[i] * inv;
			}));
			return r;
		} });
	X.push_back({ "sseVsum",
		[](const Fix& x) {
			double ss = -1;
			double s = sseVsum(x.a, x.n, &ss);
			// Calling without the pointer must give the same sum as calling with it.
			return Vals{ s, ss, sseVsum(x.a, x.n) };
		},
		[](const Fix& x) {
			double s = pairSum(x.n, [&](unsigned i) { return x.A[i]; });
			return Vals{ s, pairSum(x.n, [&](unsigned i) { return x.A[i] * x.A[i]; }), s };
		} });
	X.push_back({ "sseVasum",
		[](const Fix& x) {
			double ss = -1;
			double s = sseVasum(x.a, x.n, &ss);
			return Vals{ s, ss, sseVasum(x.a, x.n) };
		},
		[](const Fix& x) {
			double s = pairSum(x.n, [&](unsigned i) { return std::fabs(x.A[i]); });
			return Vals{ s, pairSum(x.n, [&](unsigned i) { return x.A[i] * x.A[i]; }), s };
		} });
	X.push_back({ "sseVVV",
		[](const Fix& x) { return Vals{ sseVVV(x.a, x.b, x.c, x.n) }; },
		[](const Fix& x) { return Vals{ pairSum(x.n, [&](unsigned i) { return x.A[i] * x.B[i] * x.C[i]; }) }; } });
	X.push_back({ "sseVprod/logsum/logasum",
		[](const Fix& x) { return Vals{ sseVprod(x.a, x.n), sseVlogsum(x.p, x.n), sseVlogasum(x.a, x.n) }; },
		[](const Fix& x) {
			// The reference forms the product and both log sums left to right.
			double p = 1.0, l = 0.0, la = 0.0;
			for (unsigned i = 0; i < x.n; i++) {
				p *= x.A[i];
				l += std::log(x.P[i]);
				la += std::log(std::fabs(x.A[i]));
			}
			return Vals{ p, l, la };
		} });
	X.push_back({ "sseVvar",
		[](const Fix& x) {
			double m = -1;
			double v = sseVvar(x.a, x.n, &m);
			return Vals{ v, m };
		},
		[](const Fix& x) {
			unsigned n = x.n;
			double m = pairSum(n, [&](unsigned i) { return x.A[i]; }) / (double)n;
			// Squared deviations from the pairwise mean are summed in pair order and divided by n
			// - 1; fewer than two values give NaN.
			double v = n < 2 ? NaN
				: pairSum(n, [&](unsigned i) { double t = x.A[i] + (-m); return t * t; }) / (double)(n - 1);
			return Vals{ v, m };
		} });
	X.push_back({ "sseVse",
		[](const Fix& x) {
			double m = -1;
			double s = sseVse(x.a, x.n, &m);
			return Vals{ s, m };
		},
		[](const Fix& x) {
			double m;
			double s = refSe(x, x.A, &m);
			return Vals{ s, m };
		} });
	X.push_back({ "sseVstdize",
		[](const Fix& x) { return x.inplace(x.A, [&](double* o) { sseVstdize(o, x.n); }); },
		[](const Fix& x) {
			double m;
			// sseVstdize subtracts the mean and multiplies by the reciprocal of the standard error
			// instead of dividing.
			double r = 1.0 / refSe(x, x.A, &m);
			return x.each([&](unsigned i, double) { return (x.A[i] - m) * r; });
		} });
	X.push_back({ "sseVinit/sseVset0",
		[](const Fix& x) {
			Vals r = x.into([&](double* o) { sseVinit(o, x.n, x.G); });
			Vals s = x.into([&](double* o) { sseVset0(o, x.n); });
			r.insert(r.end(), s.begin(), s.end());
			return r;
		},
		[](const Fix& x) {
			Vals r(x.n, x.G);
			r.insert(r.end(), x.n, 0.0);
			return r;
		} });
	X.push_back({ "sseVrep",
		[](const Fix& x) {
			// sseVrep returns a new buffer holding a three times over, freed here after copying.
			double* r = sseVrep(x.a, x.n, 3);
			Vals v(r, r + 3 * x.n);
			free(r);
			return v;
		},
		[](const Fix& x) {
			Vals v;
			for (int k = 0; k < 3; k++) v.insert(v.end(), x.A.begin(), x.A.end());
			return v;
		} });
	X.push_back({ "sseVpermSelf",
		[](const Fix& x) {
			std::vector<unsigned> idx(x.n);
			// (i*7 + 3) % n is a permutation for every tested length, since none shares a factor
			// with 7. For n = 5 it gives 3, 0, 2, 4, 1, and output i takes A[idx[i]]. For n = 0
			// the loop never computes the modulo.
			for (unsigned i = 0; i < x.n; i++) idx[i] = (i * 7 + 3) % x.n;
			return x.inplace(x.A, [&](double* o) { sseVpermSelf(o, x.n, idx.data()); });
		},
		[](const Fix& x) { return x.each([&](unsigned i, double) { return x.A[(i * 7 + 3) % x.n]; }); } });
	X.push_back({ "sseVtV",
		[](const Fix& x) {
			// Outer products in five forms: a with itself, the same scaled by F, a with b of
			// length n scaled by F, a with b scaled by G, and a with b written into a caller's
			// matrix.
			Vals r = matrixVals(sseVtV(x.a, x.n), x.n, x.n);
			Vals s = matrixVals(sseVtV(x.a, x.n, x.F), x.n, x.n);
			Vals t = matrixVals(sseVtV(x.a, x.n, x.b, x.n, x.F), x.n, x.n);
			Vals u = matrixVals(sseVtV(x.a, x.n, x.b, x.G), x.n, x.n);
			// The caller's matrix is filled in place and then released by matrixVals, like the
			// returned matrices.
			double** M = _sseMatrix(x.n, x.n);
			sseVtV(x.a, x.n, x.b, x.n, M);
			Vals w = matrixVals(M, x.n, x.n);
			for (const Vals* p : { &s, &t, &u, &w }) r.insert(r.end(), p->begin(), p->end());
			return r;
		},
		[](const Fix& x) {
			Vals r;
			for (unsigned i = 0; i < x.n; i++)
				for (unsigned j = 0; j < x.n; j++) r.push_back(x.A[i] * x.A[j]);
			for (unsigned i = 0; i < x.n; i++)
				for (unsigned j = 0; j < x.n; j++) r.push_back(x.A[i] * x.A[j] * x.F);
			for (unsigned i = 0; i < x.n; i++)
				for (unsigned j = 0; j < x.n; j++) r.push_back(x.A[i] * x.B[j] * x.F);
			for (unsigned i = 0; i < x.n; i++)
				for (unsigned j = 0; j < x.n; j++) r.push_back(x.A[i] * x.B[j] * x.G);
			for (unsigned i = 0; i < x.n; i++)
				for (unsigned j = 0; j < x.n; j++) r.push_back(x.A[i] * x.B[j]);
			return r;
		} });
	X.push_back({ "sseMinit",
		[](const Fix& x) {
			// A non-square shape would catch rows and columns being swapped.
			double** M = _sseMatrix(x.n, x.n + 1);
			sseMinit(M, x.n, x.n + 1, x.F);
			return matrixVals(M, x.n, x.n + 1);
		},
		[](const Fix& x) { return Vals((size_t)x.n * (x.n + 1), x.F); } });
	X.push_back({ "vectorCummax/2",
		[](const Fix& x) {
			std::vector<xRealSort> order(x.n);
			// Only the index field of each record sets the visiting order; the value field is set
			// to 0.
			for (unsigned i = 0; i < x.n; i++) order[i] = { (i * 7 + 3) % x.n, 0.0 };
			Vals r;
			for (double* c : { vectorCummax(x.a, x.n), vectorCummax(x.a, x.n, order.data()),
					vectorCummax2(x.a, x.n, order.data()) }) {
				r.insert(r.end(), c, c + x.n);
				free(c);
			}
			return r;
		},
		[](const Fix& x) {
			Vals plain(x.n), byStep(x.n), byPos(x.n);
			double m1 = 0, m2 = 0;
			for (unsigned k = 0; k < x.n; k++) {
				unsigned v = (k * 7 + 3) % x.n;
				// The first visited value starts the maximum. byStep keeps the running maximum for
				// each visiting step, as vectorCummax with an order does, while byPos stores it at
				// the visited position, as vectorCummax2 does.
				m1 = k == 0 || x.A[k] > m1 ? x.A[k] : m1;
				m2 = k == 0 || x.A[v] > m2 ? x.A[v] : m2;
				plain[k] = m1;
				byStep[k] = m2;
				byPos[v] = m2;
			}
			Vals r = plain;
			r.insert(r.end(), byStep.begin(), byStep.end());
			r.insert(r.end(), byPos.begin(), byPos.end());
			return r;
		} });
	return X;
}

} // namespace

// Every kernel against a scalar reference that reproduces the pair loop and
// the even/odd summation order, bit for bit, over lengths that exercise the
// empty, single, paired and odd-tail cases.
TEST(VectorKernels, MatchScalarReferenceBitForBit)
{
	for (const KernelCase& X : kernelCases()) {
		// The lengths cover empty input, a single value, one pair, a pair plus a tail, and longer
		// odd runs.
		for (unsigned n : { 0u, 1u, 2u, 3u, 5u, 17u }) {
			SCOPED_TRACE(std::string(X.S_name) + " n=" + std::to_string(n));
			Fix x(n);
			Vals got = X.sse(x), want = X.ref(x);
			// ASSERT stops the case on a length mismatch before the loop indexes past the shorter
			// result.
			ASSERT_EQ(got.size(), want.size());
			for (size_t i = 0; i < got.size(); i++)
				EXPECT_TRUE(sameBits(got[i], want[i]))
					<< "element " << i << ": " << std::hexfloat << got[i] << " != " << want[i];
		}
	}
}

// An input whose pairwise and left-to-right sums differ: a sequential
// implementation of the sums would fail here.
TEST(VectorKernels, SumsArePairwiseNotSequential)
{
	const Vals V = { 1e16, 1.0, -1e16, 1.0, 1.0 };
	double seq = 0.0;
	for (double v : V) seq += v;
	ASSERT_EQ(seq, 2.0);  // (1e16 + 1) rounds back to 1e16

	double* a = _sseVector(5, V.data());
	double* ones = _sseVector(5);
	sseVinit(ones, 5, 1.0);
	// even (1e16 - 1e16) + odd (1 + 1), then the last 1
	EXPECT_EQ(sseVsum(a, 5), 3.0);
	// The dot product with ones, the triple product with ones and the sum shifted by 0 must follow
	// the same pairwise order and also give 3.
	EXPECT_EQ(sseVV(a, 5, ones), 3.0);
	EXPECT_EQ(sseVVV(a, ones, ones, 5), 3.0);
	EXPECT_EQ(sseVsCsum(a, 0.0, 5), 3.0);
	free(a);
	free(ones);
}

TEST(VectorKernels, DocumentedValues)
{
	// The mean is 40/8 = 5 and the squared deviations are 9+1+1+1+0+0+4+16 = 32, so the variance
	// is 32/7 using n - 1.
	const Vals X = { 2, 4, 4, 4, 5, 5, 7, 9 };
	double* a = _sseVector(8, X.data());
	double m = 0;
	EXPECT_DOUBLE_EQ(sseVse(a, 8, &m), std::sqrt(32.0 / 7.0));
	EXPECT_EQ(m, 5.0);
	EXPECT_DOUBLE_EQ(sseVvar(a, 8), 32.0 / 7.0);
	// The first five values sum to 2+4+4+4+5 = 19; the empty product is 1 and the empty sum is 0.
	EXPECT_EQ(sseVsum(a, 5), 19.0);
	EXPECT_EQ(sseVprod(a, 0), 1.0);
	EXPECT_EQ(sseVsum(a, 0), 0.0);

	// A constant vector has no spread: 0 times infinity everywhere.
	sseVinit(a, 8, 3.0);
	sseVstdize(a, 8);
	for (int i = 0; i < 8; i++) EXPECT_TRUE(std::isnan(a[i]));
	free(a);
}

// Fewer than two values have no sample variance: NaN, never a division by
// the wrapped-around unsigned n - 1.
TEST(VectorKernels, VarianceOfFewerThanTwoValuesIsNaN)
{
	double* a = _sseVector(2);
	a[0] = 4.0;
	for (unsigned n : { 0u, 1u }) {
		double m = -1;
		EXPECT_TRUE(std::isnan(sseVvar(a, n, &m))) << n;
		EXPECT_TRUE(std::isnan(sseVse(a, n))) << n;
		if (n == 1) {
			// With one value the mean is still written, here 4, even though the variance is NaN.
			EXPECT_EQ(m, 4.0);
		}
	}
	// Standardising a single value also gives NaN.
	sseVstdize(a, 1);
	EXPECT_TRUE(std::isnan(a[0]));
	free(a);
}

TEST(VectorKernels, CumulativeMaxima)
{
	const Vals X = { 1, 3, 2, 5 };
	double* a = _sseVector(4, X.data());
	auto order = [](std::vector<unsigned> idx) {
		std::vector<xRealSort> o;
		for (unsigned i : idx) o.push_back({ i, 0.0 });
		return o;
	};
	auto take = [](double* r, unsigned n) {
		Vals v(r, r + n);
		free(r);
		return v;
	};
	std::vector<xRealSort> o1 = order({ 3, 0, 2, 1 }), o2 = order({ 1, 2, 0, 3 });
	// The plain running maximum of 1, 3, 2, 5 is 1, 3, 3, 5. Visiting 3, 0, 2, 1 starts at 5, so
	// every result is 5. Visiting 1, 2, 0, 3 sees 3, 2, 1, 5, so cummax2 puts 3 at positions 1, 2
	// and 0 and 5 at position 3.
	EXPECT_EQ(take(vectorCummax(a, 4), 4), (Vals{ 1, 3, 3, 5 }));
	EXPECT_EQ(take(vectorCummax(a, 4, o1.data()), 4), (Vals{ 5, 5, 5, 5 }));
	EXPECT_EQ(take(vectorCummax2(a, 4, o1.data()), 4), (Vals{ 5, 5, 5, 5 }));
	EXPECT_EQ(take(vectorCummax2(a, 4, o2.data()), 4), (Vals{ 3, 3, 3, 5 }));

	// A NaN never replaces the maximum; a NaN first value stays.
	a[0] = KALDEN_NAN;
	Vals r = take(vectorCummax(a, 4), 4);
	for (double v : r) EXPECT_TRUE(std::isnan(v));
	a[0] = 1;
	a[1] = KALDEN_NAN;
	// With NaN at position 1, that value never replaces the maximum, giving 1, 1, 2, 5.
	EXPECT_EQ(take(vectorCummax(a, 4), 4), (Vals{ 1, 1, 2, 5 }));

	// No element: nothing is read (a null array is fine).
	double* e = vectorCummax(nullptr, 0);
	free(e);
	e = vectorCummax2(nullptr, 0);
	free(e);

	std::vector<xRealSort> bad = order({ 0, 4, 1, 2 });
	// Visiting position 4 is outside the 4 elements, so the run halts and names the position.
	EXPECT_EXIT(vectorCummax2(a, 4, bad.data()), ExitedWithCode(1), "Visiting order \\[4\\]");
	free(a);
}

TEST(VectorKernels, RepeatByCountsAndGroups)
{
	double* a = _sseVector(2);
	a[0] = 7;
	a[1] = 9;
	std::vector<int> counts = { 2, 1 };
	// Each count gives how many times its element repeats, here 7 twice and 9 once, and the last
	// argument is the expected total.
	double* r = vectorRepeat(a, counts, 3);
	EXPECT_EQ(Vals(r, r + 3), (Vals{ 7, 7, 9 }));
	free(r);

	// Entries in key order: "a" has one text, "b" has two.
	std::map<std::string, std::vector<std::string> > groups = { { "b", { "x", "y" } }, { "a", { "z" } } };
	// The map iterates in key order, so a's one text repeats 7 once and b's two texts repeat 9
	// twice.
	r = vectorRepeat(a, groups, 3);
	EXPECT_EQ(Vals(r, r + 3), (Vals{ 7, 9, 9 }));
	free(r);

	// A total of 4 against counts that sum to 3 halts with a size message.
	EXPECT_EXIT(vectorRepeat(a, counts, 4), ExitedWithCode(1),
		"SYSERR: Repeated size\\[3\\] != expected size\\[4\\]");
	// A total of 2, below the counts' 3, halts with a different message.
	EXPECT_EXIT(vectorRepeat(a, counts, 2), ExitedWithCode(1), "SYSERR: This function have an error");
	free(a);
}

// The generators draw from the library's rand() in row order.
TEST(VectorKernels, RandomMatricesFollowRand)
{
	srand(11);
	// sseMrand gives rand() % 100000 / 1000 per element, and sseMrand01 gives 1 where rand() %
	// 1000 / 999 is at most the threshold. Both draw in row order, M before B.
	double** M = sseMrand(2, 3);
	double** B = sseMrand01(3, 2, 0.3);
	srand(11);
	for (int i = 0; i < 2; i++)
		for (int j = 0; j < 3; j++) EXPECT_EQ(M[i][j], (double)(rand() % 100000) / 1000.0);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 2; j++) EXPECT_EQ(B[i][j], (double)(rand() % 1000) / 999.0 <= 0.3 ? 1.0 : 0.0);
	// Both matrices are released the same way matrixVals releases them.
	deallocMatrix(M, 2, (void*)1);
	deallocMatrix(B, 3, (void*)1);
}
