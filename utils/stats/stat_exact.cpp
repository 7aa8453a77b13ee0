// Exact tests of 2x2 tables and of genotype counts.
#include "utils/stats/stat_exact.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "core/common.h"
#include "utils/stats/new_stat.h"

namespace TORVEL {

namespace {

// A table whose relative likelihood falls below the bias lies in a tail.
const double BIAS = 1.0339757656912846e-25; // 2^-83
// Start value of the observed table and the tie bound of fisher22 and SNPHWEX...
const double START_40 = BIAS * (1.0 - 9.094947017729282e-13);  // B (1 - 2^-40)
const double TIE_39 = BIAS * (1.0 - 1.8189894035458565e-12);   // B (1 - 2^-39)
// ...and of the autosomal Hardy-Weinberg tests.
const double START_44 = BIAS * (1.0 - 5.684341886080802e-14);  // B (1 - 2^-44)
const double TIE_43 = BIAS * (1.0 - 1.1368683772161603e-13);   // B (1 - 2^-43)

// ln k! (0 for k <= 1).
double _lnFact(int k)
{
	return k <= 1 ? 0.0 : FET_G((double)k + 1.0);
}

// ln of the binomial coefficient (x over y).
double _lnChoose(int x, int y)
{
	return _lnFact(x) - _lnFact(y) - _lnFact(x - y);
}

// One step of the heterozygote walk of a female (or autosomal) genotype
// distribution: two heterozygotes more, one of each homozygote fewer...
inline void _hetUp(double& p, double& h, double& a, double& c)
{
	h += 2.0;
	p *= (4.0 * a * c) / (h * (h - 1.0));
	a -= 1.0;
	c -= 1.0;
}

// ...or two fewer.
inline void _hetDown(double& p, double& h, double& a, double& c)
{
	a += 1.0;
	c += 1.0;
	p *= (h * (h - 1.0)) / (4.0 * a * c);
	h -= 2.0;
}

inline bool _canUp(double a, double c) { return a > 0.5 && c > 0.5; }
inline bool _canDown(double h) { return h > 1.5; }

} // namespace

// ---- Hypergeometric walk ----

double FET_G(double z)
{
	double s = 0.9999999999995183;
	s += 676.5203681218835 / z;
	s -= 1259.139216722289 / (z + 1.0);
	s += 771.3234287757674 / (z + 2.0);
	s -= 176.6150291498386 / (z + 3.0);
	s += 12.50734324009056 / (z + 4.0);
	s -= 0.1385710331296526 / (z + 5.0);
	s += 9.934937113930748e-6 / (z + 6.0);
	s += 1.659470187408462e-7 / (z + 7.0);
	return std::log(s) - 5.581061466795328 - z + (z - 0.5) * std::log(z + 6.5);
}

double FET_HY(double& prob, int& k, int& r, int& c, int& n, int k_new, int r_new, int c_new,
	int n_new)
{
	if (r_new == 0 && c_new == 0 && n_new == 0 && k_new % 10 != 0) {
		if (k_new == k + 1) {
			prob *= ((double)(r - k) / (double)k_new) *
				((double)(c - k) / ((double)k_new + n - r - c));
			k = k_new;
			return prob;
		}
		if (k_new == k - 1) {
			prob *= ((double)k / (double)(r - k_new)) *
				(((double)k + n - r - c) / (double)(c - k_new));
			k = k_new;
			return prob;
		}
	}
	if (r_new != 0 || c_new != 0 || n_new != 0) {
		r = r_new;
		c = c_new;
		n = n_new;
	}
	k = k_new;
	prob = std::exp(_lnChoose(r, k) + _lnChoose(n - r, c - k) - _lnChoose(n, c));
	return prob;
}

double fisher(int a, int b, int c, int d)
{
	if (a < 0 || b < 0 || c < 0 || d < 0)
		__halt("fisher", "Invalid cell value for Fisher's exact test [%d,%d ; %d,%d]!",
			a, b, c, d);
	const int r1 = a + b, c1 = a + c, n = a + b + c + d;
	const int kMax = r1 < c1 ? r1 : c1;
	const int kMin = a - d > 0 ? a - d : 0;
	if (kMin == kMax)
		return 1.0;

	// Walk state, local to this call.
	double R_prob = 0.0;
	int N_k = 0, N_r = 0, N_c = 0, N_n = 0;
	const double R_obs = FET_HY(R_prob, N_k, N_r, N_c, N_n, a, r1, c1, n);

	// Tables less likely than the observed one, from either end inward; a
	// table within a relative 1e-8 of the observed one counts as it.
	double R_left = 0.0;
	int k = kMin;
	double p = FET_HY(R_prob, N_k, N_r, N_c, N_n, k, 0, 0, 0);
	while (p < 0.99999999 * R_obs) {
		R_left += p;
		p = FET_HY(R_prob, N_k, N_r, N_c, N_n, ++k, 0, 0, 0);
	}
	if (p < 1.00000001 * R_obs)
		R_left += p;

	double R_right = 0.0;
	k = kMax;
	p = FET_HY(R_prob, N_k, N_r, N_c, N_n, k, 0, 0, 0);
	while (p < 0.99999999 * R_obs) {
		R_right += p;
		p = FET_HY(R_prob, N_k, N_r, N_c, N_n, --k, 0, 0, 0);
	}
	if (p < 1.00000001 * R_obs)
		R_right += p;

	const double R_p = R_left + R_right;
	return R_p > 1.0 ? 1.0 : R_p;
}

double fisher(int* t)
{
	return fisher(t[0], t[1], t[2], t[3]);
}

double fisher(double, double, double, double, double, double)
{
	return 0.0;
}

// ---- Relative-likelihood walk of a 2x2 table ----

double fisher22(unsigned m11, unsigned m12, unsigned m21, unsigned m22, unsigned midp)
{
	// Put the observed table left of the distribution's centre: walking
	// m11 up goes towards the centre.
	if (m12 > m21) { unsigned t = m12; m12 = m21; m21 = t; }
	if (m11 > m22) { unsigned t = m11; m11 = m22; m22 = t; }
	if ((uint64_t)m11 * m22 > (uint64_t)m12 * m21) {
		unsigned t = m11; m11 = m12; m12 = t;
		t = m21; m21 = m22; m22 = t;
	}
	const double S = START_40;
	double a = m11, b = m12, c = m21, d = m22;
	double R_tail = S, R_centre = 0.0, cur = S;
	unsigned N_ties = 1;

	// Towards the centre and through it, up to the other tail.
	while (b > 0.5) {
		a += 1.0;
		d += 1.0;
		cur *= (b * c) / (a * d);
		b -= 1.0;
		c -= 1.0;
		if (cur > DBL_MAX)
			return 0.0;
		if (cur < BIAS) {
			if (cur > TIE_39)
				N_ties++;
			R_tail += cur;
			break;
		}
		R_centre += cur;
		if (R_centre > DBL_MAX)
			return 0.0;
	}
	if (R_centre == 0.0 && !midp)
		return 1.0;
	// The rest of the far tail.
	while (b > 0.5) {
		a += 1.0;
		d += 1.0;
		cur *= (b * c) / (a * d);
		b -= 1.0;
		c -= 1.0;
		const double R_prev = R_tail;
		R_tail += cur;
		if (R_tail <= R_prev)
			break;
	}
	// The near tail, outward from the observed table.
	if (m11) {
		a = m11; b = m12; c = m21; d = m22;
		cur = S;
		while (a > 0.5) {
			b += 1.0;
			c += 1.0;
			cur *= (a * d) / (b * c);
			a -= 1.0;
			d -= 1.0;
			const double R_prev = R_tail;
			R_tail += cur;
			if (R_tail <= R_prev)
				break;
		}
	}
	if (midp)
		return (R_tail - N_ties * S * 0.5) / (R_centre + R_tail);
	return R_tail / (R_centre + R_tail);
}

// ---- 2x2 chi-square test ----

namespace {

// Pearson (or Yates) statistic of the table, or -1 when an expected count
// is below 5.
double _chisq2x2(unsigned a, unsigned b, unsigned c, unsigned d, char yates)
{
	const double O[4] = { (double)a, (double)b, (double)c, (double)d };
	const double r1 = O[0] + O[1], r2 = O[2] + O[3];
	const double c1 = O[0] + O[2], c2 = O[1] + O[3];
	const double n = r1 + r2;
	if (n == 0.0)
		return -1.0;
	const double E[4] = { r1 * c1 / n, r1 * c2 / n, r2 * c1 / n, r2 * c2 / n };
	for (double e : E)
		if (e < 5.0)
			return -1.0;
	const double k = yates ? 0.5 : 0.0;
	double X = 0.0;
	for (int i = 0; i < 4; i++) {
		const double v = std::fabs(O[i] - E[i]) - k;
		X += v * v / E[i];
	}
	return X;
}

} // namespace

double test2x2(unsigned a, unsigned b, unsigned c, unsigned d, char yates)
{
	const double X = _chisq2x2(a, b, c, d, yates);
	if (X < 0.0)
		return fisher((int)a, (int)b, (int)c, (int)d);
	return gamma_incomplete_imp2(1, X / 2.0, 1, nullptr);
}

double test2x2_PEDCMC(unsigned a, unsigned b, unsigned c, unsigned d, char yates,
	unsigned* fisherUsed)
{
	const double X = _chisq2x2(a, b, c, d, yates);
	if (X < 0.0) {
		*fisherUsed = 1;
		return fisher((int)a, (int)b, (int)c, (int)d);
	}
	*fisherUsed = 0;
	return X;
}

// ---- Hardy-Weinberg exact tests ----

double SNPHWE2(int hets, int hom1, int hom2, unsigned midp)
{
	const int64_t homc = hom1 < hom2 ? hom2 : hom1;
	const int64_t homr = hom1 < hom2 ? hom1 : hom2;
	const int64_t rare = 2 * homr + hets;
	const int64_t g2 = 2 * ((int64_t)hets + homc + homr);
	if (g2 == 0)
		return midp ? 0.5 : 1.0;

	const double S = START_44;
	double R_tail = S, R_centre = 0.0;
	unsigned N_ties = 1;
	// Walk 2 goes through the centre into the far tail, walk 1 outward from
	// the observed count into the near tail.
	double p2 = S, h2 = hets, a2 = (double)homr, c2 = (double)homc;
	double p1 = S, h1 = hets, a1 = (double)homr, c1 = (double)homc;
	const bool B_centreBelow = (int64_t)hets * g2 > rare * (g2 - rare);

	for (;;) {
		if (B_centreBelow ? !_canDown(h2) : !_canUp(a2, c2))
			break;
		if (B_centreBelow)
			_hetDown(p2, h2, a2, c2);
		else
			_hetUp(p2, h2, a2, c2);
		if (p2 < BIAS) {
			if (p2 > TIE_43)
				N_ties++;
			R_tail += p2;
			break;
		}
		R_centre += p2;
		if (R_centre > DBL_MAX)
			return 0.0;
	}
	if (R_centre == 0.0 && !midp)
		return 1.0;
	for (;;) {
		if (B_centreBelow ? !_canDown(h2) : !_canUp(a2, c2))
			break;
		if (B_centreBelow)
			_hetDown(p2, h2, a2, c2);
		else
			_hetUp(p2, h2, a2, c2);
		const double R_prev = R_tail;
		R_tail += p2;
		if (R_tail <= R_prev)
			break;
	}
	for (;;) {
		if (B_centreBelow ? !_canUp(a1, c1) : !_canDown(h1))
			break;
		if (B_centreBelow)
			_hetUp(p1, h1, a1, c1);
		else
			_hetDown(p1, h1, a1, c1);
		const double R_prev = R_tail;
		R_tail += p1;
		if (R_tail <= R_prev)
			break;
	}
	if (midp)
		return (R_tail - N_ties * S * 0.5) / (R_tail + R_centre);
	return R_tail / (R_tail + R_centre);
}

namespace {

// A tail walked outward one element at a time, with a bound on what is left.
struct xHetTail {
	double p, h, a, c;  // last element reached and its counts
	bool B_up;          // direction of the walk
	bool B_done;        // nothing left worth adding

	bool canStep() const { return B_up ? _canUp(a, c) : _canDown(h); }
	// Ratio of the next element to the current one.
	double nextRatio() const
	{
		if (B_up)
			return (4.0 * a * c) / ((h + 2.0) * (h + 1.0));
		return (h * (h - 1.0)) / (4.0 * (a + 1.0) * (c + 1.0));
	}
	// Upper bound of the sum of the elements not yet added: the ratios fall
	// further from the centre, so the geometric series of the next ratio
	// bounds them.
	double bound() const
	{
		if (B_done || !canStep())
			return 0.0;
		const double r = nextRatio();
		if (r >= 1.0)
			return DBL_MAX;
		return p * r / (1.0 - r);
	}
	double step()
	{
		if (B_up)
			_hetUp(p, h, a, c);
		else
			_hetDown(p, h, a, c);
		return p;
	}
};

// Shared body of the threshold tests. p < thresh is decided as
// tail * r < centre with the reverse odds r = (1 - thresh) / thresh; for the
// mid-p the tail loses half of each tie and the centre gains it (the
// denominator is unchanged).
int _hweBelow(int hets, int hom1, int hom2, double thresh, bool B_midp)
{
	const int64_t homc = hom1 < hom2 ? hom2 : hom1;
	const int64_t homr = hom1 < hom2 ? hom1 : hom2;
	const int64_t rare = 2 * homr + hets;
	const int64_t g2 = 2 * ((int64_t)hets + homc + homr);
	if (g2 == 0)
		return 0;
	const double S = START_44;
	const double r = (1.0 - thresh) / thresh;
	// No more than rare/2 + 1 elements, each at most the bias, form the
	// tails: a centre above this mass decides at once.
	const double R_failAt = (double)(rare / 2 + 1) * r * BIAS;
	const bool B_centreBelow = (int64_t)hets * g2 > rare * (g2 - rare);

	xHetTail X_far = { S, (double)hets, (double)homr, (double)homc, !B_centreBelow, false };
	xHetTail X_near = { S, (double)hets, (double)homr, (double)homc, B_centreBelow, false };
	double R_centre = 0.0, R_tail = B_midp ? S * 0.5 : S;
	unsigned N_ties = 1;
	bool B_farStarted = false;
	while (X_far.canStep()) {
		const double p = X_far.step();
		if (p < BIAS) {
			const bool B_tie = p > TIE_43;
			if (B_tie)
				N_ties++;
			R_tail += (B_midp && B_tie) ? p - S * 0.5 : p;
			B_farStarted = true;
			break;
		}
		R_centre += p;
		if (R_centre > R_failAt)
			return 1;
	}
	if (!B_farStarted)
		X_far.B_done = true;
	const double R_need = B_midp ? R_centre + N_ties * S * 0.5 : R_centre;

	for (;;) {
		if (R_tail * r >= R_need)
			return 0;
		const double R_bFar = X_far.bound(), R_bNear = X_near.bound();
		if (R_bFar == 0.0 && R_bNear == 0.0)
			return 1;
		if ((R_tail + R_bFar + R_bNear) * r < R_need)
			return 1;
		xHetTail& X = R_bFar >= R_bNear ? X_far : X_near;
		const double R_prev = R_tail;
		R_tail += X.step();
		if (R_tail <= R_prev)
			X.B_done = true;
	}
}

} // namespace

int SNPHWE_t(int hets, int hom1, int hom2, double thresh)
{
	return _hweBelow(hets, hom1, hom2, thresh, false);
}

int SNPHWE_midp_t(int hets, int hom1, int hom2, double thresh)
{
	return _hweBelow(hets, hom1, hom2, thresh, true);
}

// ---- X-chromosome test ----

int SNPHWEX_tailsum(unsigned direction, double* prob, double* hets, double* homr,
	double* homc, unsigned* tieCount, double* tailSum)
{
	double p = *prob, h = *hets, a = *homr, c = *homc;
	auto canOut = [&](double hh, double aa, double cc) {
		return direction ? _canUp(aa, cc) : _canDown(hh);
	};
	auto stepOut = [&](double& pp, double& hh, double& aa, double& cc) {
		if (direction) _hetUp(pp, hh, aa, cc); else _hetDown(pp, hh, aa, cc);
	};
	auto canIn = [&](double hh, double aa, double cc) {
		return direction ? _canDown(hh) : _canUp(aa, cc);
	};
	auto stepIn = [&](double& pp, double& hh, double& aa, double& cc) {
		if (direction) _hetDown(pp, hh, aa, cc); else _hetUp(pp, hh, aa, cc);
	};

	double R_sum = 0.0;
	// The element from which the sum goes outward.
	double po, ho, ao, co;
	if (p > BIAS) {
		// In the centre: outward to the first element at most the bias.
		while (p > BIAS && canOut(h, a, c))
			stepOut(p, h, a, c);
		*prob = p; *hets = h; *homr = a; *homc = c;
		if (p > BIAS) {
			*tailSum = 0.0;
			return 0;
		}
		po = p; ho = h; ao = a; co = c;
	} else {
		// In the tail: inward, adding the tail elements, to the last one not
		// above the bias; a fall before that means no element is above it.
		po = p; ho = h; ao = a; co = c;
		R_sum = p;
		if (p > TIE_39)
			(*tieCount)++;
		for (;;) {
			if (!canIn(h, a, c))
				return 1;
			double pn = p, hn = h, an = a, cn = c;
			stepIn(pn, hn, an, cn);
			if (pn < p)
				return 1;
			if (pn > BIAS)
				break;
			p = pn; h = hn; a = an; c = cn;
			R_sum += p;
			if (p > TIE_39)
				(*tieCount)++;
		}
		*prob = p; *hets = h; *homr = a; *homc = c;
		// The start element is already in the sum: go on beyond it.
		if (!canOut(ho, ao, co)) {
			*tailSum = R_sum;
			return 0;
		}
		stepOut(po, ho, ao, co);
	}
	for (;;) {
		const double R_prev = R_sum;
		R_sum += po;
		if (po > TIE_39)
			(*tieCount)++;
		if (R_sum <= R_prev || !canOut(ho, ao, co))
			break;
		stepOut(po, ho, ao, co);
	}
	*tailSum = R_sum;
	return 0;
}

namespace {

// Female configuration of SNPHWEX: relative likelihood and counts.
struct xFemale {
	double p, h, a1, a2;  // likelihood, heterozygotes, homozygotes 1 and 2
};

// The females give one copy of allele 1 for one of allele 2 (toB) or the
// reverse, changing a heterozygote in the direction given when they can
// (up keeps a tracked upper-tail element on its side, down a lower-tail
// one); the likelihood takes the female factor times the male one.
void _shiftFemale(xFemale& X, bool toB, bool up, double R_male)
{
	double& giver = toB ? X.a1 : X.a2;   // homozygote losing the copy when going up
	double& taker = toB ? X.a2 : X.a1;   // homozygote gaining one when going down
	const bool B_up = up ? giver > 0.5 : !(X.h > 0.5);
	if (B_up) {
		X.h += 1.0;
		X.p *= R_male * 2.0 * giver / X.h;
		giver -= 1.0;
	} else {
		taker += 1.0;
		X.p *= R_male * X.h / (2.0 * taker);
		X.h -= 1.0;
	}
}

} // namespace

double SNPHWEX(int femaleHets, int femaleHom1, int femaleHom2, int male1, int male2,
	unsigned midp)
{
	if (male1 == 0 && male2 == 0)
		return SNPHWE2(femaleHets, femaleHom1, femaleHom2, midp);
	const double S = START_40;
	const int64_t fA = 2 * (int64_t)femaleHom1 + femaleHets;
	const int64_t fB = 2 * (int64_t)femaleHom2 + femaleHets;
	const int64_t nf2 = 2 * ((int64_t)femaleHets + femaleHom1 + femaleHom2);

	// 1. Female walk at the observed male counts.
	double R_tail = S, R_centre = 0.0;
	unsigned N_ties = 1;
	const xFemale X_obs = { S, (double)femaleHets, (double)femaleHom1, (double)femaleHom2 };
	xFemale X_far = X_obs;
	const bool B_centreBelow = (int64_t)femaleHets * nf2 > fA * fB;
	bool B_inTail = false;
	for (;;) {
		if (B_centreBelow ? !_canDown(X_far.h) : !_canUp(X_far.a1, X_far.a2))
			break;
		if (B_centreBelow)
			_hetDown(X_far.p, X_far.h, X_far.a1, X_far.a2);
		else
			_hetUp(X_far.p, X_far.h, X_far.a1, X_far.a2);
		if (X_far.p < BIAS) {
			if (X_far.p > TIE_39)
				N_ties++;
			R_tail += X_far.p;
			B_inTail = true;
			break;
		}
		R_centre += X_far.p;
		if (R_centre > DBL_MAX)
			return 0.0;
	}
	if (B_inTail) {
		xFemale X = X_far;
		for (;;) {
			if (B_centreBelow ? !_canDown(X.h) : !_canUp(X.a1, X.a2))
				break;
			if (B_centreBelow)
				_hetDown(X.p, X.h, X.a1, X.a2);
			else
				_hetUp(X.p, X.h, X.a1, X.a2);
			const double R_prev = R_tail;
			R_tail += X.p;
			if (R_tail <= R_prev)
				break;
		}
	}
	{
		xFemale X = X_obs;
		for (;;) {
			if (B_centreBelow ? !_canUp(X.a1, X.a2) : !_canDown(X.h))
				break;
			if (B_centreBelow)
				_hetUp(X.p, X.h, X.a1, X.a2);
			else
				_hetDown(X.p, X.h, X.a1, X.a2);
			const double R_prev = R_tail;
			R_tail += X.p;
			if (R_tail <= R_prev)
				break;
		}
	}
	// Tracked elements of the lower and upper female tails.
	const xFemale X_lo0 = B_centreBelow ? X_far : X_obs;
	const xFemale X_up0 = B_centreBelow ? X_obs : X_far;
	const double R_mass0 = R_tail + R_centre;

	// 2-3. Other male splits: first allele-2 copies of the males become
	// allele 1 (the females give up a copy of allele 1), then the reverse.
	for (int N_dir = 0; N_dir < 2; N_dir++) {
		const bool toB = N_dir == 0;
		double mGain = toB ? male1 : male2, mLose = toB ? male2 : male1;
		double fGive = (double)(toB ? fA : fB), fGet = (double)(toB ? fB : fA);
		int64_t N_shifts = toB ? (male2 < fA ? male2 : fA) : (male1 < fB ? male1 : fB);
		xFemale X_lo = X_lo0, X_up = X_up0;
		double R_mass = R_mass0;
		bool B_allTail = false;
		for (int64_t k = 0; k < N_shifts; k++) {
			const double R_male = mLose / (mGain + 1.0);
			R_mass *= R_male * (fGive / (fGet + 1.0));
			mLose -= 1.0; mGain += 1.0; fGive -= 1.0; fGet += 1.0;
			if (B_allTail) {
				const double R_prev = R_tail;
				R_tail += R_mass;
				if (R_tail <= R_prev)
					break;
				continue;
			}
			_shiftFemale(X_lo, toB, false, R_male);
			_shiftFemale(X_up, toB, true, R_male);
			double R_lo = 0.0, R_up = 0.0;
			if (SNPHWEX_tailsum(0, &X_lo.p, &X_lo.h, &X_lo.a1, &X_lo.a2, &N_ties, &R_lo) ||
				SNPHWEX_tailsum(1, &X_up.p, &X_up.h, &X_up.a1, &X_up.a2, &N_ties, &R_up)) {
				B_allTail = true;
				R_tail += R_mass;
				continue;
			}
			R_tail += R_lo + R_up;
			R_centre += R_mass - R_lo - R_up;
			if (R_centre > DBL_MAX)
				return 0.0;
		}
	}
	if (midp)
		return (R_tail - N_ties * S * 0.5) / (R_tail + R_centre);
	return R_tail / (R_tail + R_centre);
}

} // namespace TORVEL
