#include "utils/stats/util_rank.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "utils/stats/dcdflib.h"
#include "core/memmgr.h"
#include "utils/sort.h"

namespace TORVEL {

namespace {

// Ascending quicksort of the records by value, without recursion: the first
// element of a range is the pivot (the middle element is swapped there
// first, so sorted input stays fast), the range is partitioned through a
// hole, and the larger sub-range waits on an explicit stack while the
// smaller one is processed, which keeps the stack below log2(n) entries.
// Scans stop at values equal to the pivot, so long runs of ties split
// evenly. The order among equal values is unspecified. NaN counts as larger
// than every number, so NaNs gather at the end and the numbers keep their
// order.
inline bool _above(double a, double p)
{
	return std::isnan(a) ? !std::isnan(p) : a > p;
}
inline bool _below(double a, double p)
{
	return std::isnan(a) ? false : (std::isnan(p) || a < p);
}

void _sortRecords(xRealSort* Xa, unsigned n)
{
	if (n < 2) return;
	struct xRange { unsigned lo, hi; };
	xRange Xa_stack[300];
	unsigned N_top = 0;
	unsigned lo = 0, hi = n - 1;
	for (;;) {
		if (lo < hi) {
			unsigned mid = lo + (hi - lo) / 2;
			xRealSort X_piv = Xa[mid];
			Xa[mid] = Xa[lo];
			unsigned i = lo, j = hi;
			while (i < j) {
				while (i < j && _above(Xa[j].V, X_piv.V)) j--;
				if (i < j) Xa[i++] = Xa[j];
				while (i < j && _below(Xa[i].V, X_piv.V)) i++;
				if (i < j) Xa[j--] = Xa[i];
			}
			Xa[i] = X_piv;
			// [lo, i-1] and [i+1, hi]
			unsigned N_left = i - lo, N_right = hi - i;
			if (N_left < N_right) {
				if (N_right > 1) Xa_stack[N_top++] = { i + 1, hi };
				if (N_left > 1) { hi = i - 1; continue; }
			} else {
				if (N_left > 1) Xa_stack[N_top++] = { lo, i - 1 };
				if (N_right > 1) { lo = i + 1; continue; }
			}
		}
		if (N_top == 0) break;
		N_top--;
		lo = Xa_stack[N_top].lo;
		hi = Xa_stack[N_top].hi;
	}
}

double* _rank(xRealSort* Xa, unsigned n, _xRankTie rule, const char* S_func)
{
	_sortRecords(Xa, n);
	double* Ra_rank = _sseVector(n);
	for (unsigned e = 0; e < n;) {
		unsigned l = 1;
		while (e + l < n && Xa[e + l].V == Xa[e].V) l++;
		double R_rank;
		if (l == 1)
			R_rank = (double)e + 1.0;
		else switch (rule) {
		case RANK_TIE_MIN: R_rank = (double)e + 1.0; break;
		case RANK_TIE_MAX: R_rank = (double)e + (double)l; break;
		// ((e+l)(e+l+1) - e(e+1)) / (2l) with 1-based start e+1, written
		// exactly for any size
		case RANK_TIE_AVERAGE: R_rank = (double)e + 1.0 + (double)(l - 1) / 2.0; break;
		default:
			delete[] Xa;
			free(Ra_rank);
			__halt(S_func, "Invalid rank tie method");
		}
		for (unsigned x = e; x < e + l; x++)
			Ra_rank[Xa[x].i] = R_rank;
		e += l;
	}
	delete[] Xa;
	return Ra_rank;
}

} // namespace

double* sseVrank(const double* v, unsigned n, _xRankTie rule)
{
	return _rank(buildRealSort(v, n), n, rule, "sseVrank");
}

double* sseVarank(const double* v, unsigned n, _xRankTie rule)
{
	return _rank(buildArealSort(v, n), n, rule, "sseVarank");
}

double PVkolmogorov(double z)
{
	double u = std::fabs(z);
	if (u < 0.2)
		return 1.0;
	if (u < 0.755) {
		double v = 1.0 / (u * u);
		return 1.0 - 2.50662827 * (std::exp(-1.2337005501361697 * v)
			+ std::exp(-11.103304951225528 * v) + std::exp(-30.842513753404244 * v)) / u;
	}
	if (u < 6.8116) {
		static const double Ra_f[4] = { -2.0, -8.0, -18.0, -32.0 };
		double r[4] = { 0, 0, 0, 0 };
		double v = u * u;
		int m = Nint(3.0 / u);
		if (m < 1) m = 1;
		for (int j = 0; j < m && j < 4; j++)
			r[j] = std::exp(Ra_f[j] * v);
		return 2.0 * (r[0] - r[1] + r[2] - r[3]);
	}
	return 0.0;
}

double kstest(int na, const double* a, int nb, const double* b, double* Rp_maxDist)
{
	if (a == nullptr || b == nullptr || na <= 2 || nb <= 2) {
		__notice(1, "kstest", "KolmogorovTest :: Sets must have more than 2 points\n");
		return -1.0;
	}
	double sa = 1.0 / na, sb = 1.0 / nb;
	double d = 0.0, D = 0.0;
	int ia = 0, ib = 0;
	bool B_end = false;
	for (long long s = 0; s < (long long)na + nb; s++) {
		if (a[ia] < b[ib]) {
			d -= sa;
			if (++ia >= na) { B_end = true; break; }
		} else if (a[ia] > b[ib]) {
			d += sb;
			if (++ib >= nb) { B_end = true; break; }
		} else if (a[ia] == b[ib]) {
			// A tie: every value equal to x leaves both samples at once
			double x = a[ia];
			while (ia < na && a[ia] == x) { d -= sa; ia++; }
			while (ib < nb && b[ib] == x) { d += sb; ib++; }
			if (ia >= na || ib >= nb) { B_end = true; break; }
		}
		D = std::fmax(D, std::fabs(d));
	}
	// Only an unordered pair (a NaN) can keep the walk from advancing: the
	// test has no value
	if (!B_end) {
		if (Rp_maxDist) *Rp_maxDist = NAN;
		return NAN;
	}
	D = std::fmax(D, std::fabs(d));
	if (Rp_maxDist) *Rp_maxDist = D;
	double z = D * std::sqrt((double)na * (double)nb / ((double)na + (double)nb));
	return PVkolmogorov(z);
}

namespace {

// One observation of the rank-sum test (the value leads, for the comparator).
struct xRankObs {
	double R_val;
	double R_rank;
	int N_grp;
};

} // namespace

double ranksum(int nx, double* x, int ny, double* y)
{
	if (nx <= 0 || ny <= 0)
		return NAN;
	size_t N = (size_t)nx + (size_t)ny;
	size_t N_bytes = N * sizeof(xRankObs);
	xRankObs* Xa = (xRankObs*)malloc(N_bytes);
	if (Xa == nullptr)
		__halt_format("ranksum", FAIL_MEMALLOC_W_SYSMSG, (int)N_bytes, __FILE__, __LINE__,
			strerror(errno));
	for (int i = 0; i < nx; i++) Xa[i] = { x[i], 0.0, 0 };
	for (int i = 0; i < ny; i++) Xa[(size_t)nx + i] = { y[i], 0.0, 1 };
	qsort(Xa, N, sizeof(xRankObs), asc_sort_phyloP);

	// Average ranks; T sums t(t^2 - 1) over the tie groups
	double T = 0.0;
	for (size_t f = 0; f < N;) {
		size_t t = 1;
		while (f + t < N && Xa[f + t].R_val == Xa[f].R_val) t++;
		double R_rank = (double)(f + 1) + (double)(t - 1) / 2.0;
		for (size_t k = f; k < f + t; k++) Xa[k].R_rank = R_rank;
		if (t > 1) {
			double R_t = (double)t;
			T += R_t * (R_t * R_t - 1.0);
		}
		f += t;
	}
	double W = 0.0;
	for (size_t k = 0; k < N; k++)
		if (Xa[k].N_grp == 0) W += Xa[k].R_rank;
	free(Xa);

	double R_n = (double)N;
	double m = nx * (R_n + 1.0) / 2.0;
	double V = ((double)nx * (double)ny / 12.0) * (R_n + 1.0 - T / ((R_n - 1.0) * R_n));
	// Every value tied: the statistic has no spread and no p-value
	if (!(V > 0.0))
		return NAN;
	double c = W - m > 0 ? -0.5 : (W - m < 0 ? 0.5 : 0.0);
	double z = (W + c - m) / std::sqrt(V);
	double R_lower = 0.0, R_upper = 0.0;
	x_cumnor(&z, &R_lower, &R_upper);
	return 2.0 * (R_lower < R_upper ? R_lower : R_upper);
}

int asc_sort_phyloP(const void* a, const void* b)
{
	double x = *(const double*)a, y = *(const double*)b;
	if (x > y) return 1;
	if (x < y) return -1;
	return 0;
}

int Nint(double x)
{
	int i;
	if (x >= 0) {
		i = (int)(x + 0.5);
		if ((i & 1) && x + 0.5 == (double)i) i--;
	} else {
		i = (int)(x - 0.5);
		if ((i & 1) && x - 0.5 == (double)i) i++;
	}
	return i;
}

} // namespace TORVEL
