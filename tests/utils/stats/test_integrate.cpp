// Adaptive integration over finite, half-infinite and infinite ranges, the
// error codes, the halts and the drivers' input checks.
//
// Reference values come from tests/data/ref/make_ref_stat_util.R (R 4.2.2:
// integrate(f, lo, hi, stop.on.error = FALSE, ...) with its value,
// abs.error, subdivisions and message). R runs the same adaptive scheme,
// so value, error estimate and subdivision count agree closely.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "utils/stats/integrate.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

static const double Inf = std::numeric_limits<double>::infinity();

namespace {

// Each integrand overwrites its n abscissae in place with f(x) and ignores the request pointer.
#define INTEGRAND(NAME, EXPR) \
	void NAME(double* Ra_x, int n, _xIntgInp*) \
	{ \
		for (int i = 0; i < n; i++) { \
			double x = Ra_x[i]; \
			Ra_x[i] = (EXPR); \
		} \
	}

INTEGRAND(fExpNeg, std::exp(-x))
INTEGRAND(fDnorm, std::exp(-x * x / 2) / std::sqrt(2 * M_PI))
INTEGRAND(fInvSqrt, 1 / std::sqrt(x))
INTEGRAND(fLog, std::log(x))
INTEGRAND(fPiHalfLine, 1 / ((x + 1) * std::sqrt(x)))
INTEGRAND(fSin, std::sin(x))
INTEGRAND(fPow09, std::pow(x, -0.9))
INTEGRAND(fGaussTail, std::exp(-x * x / 2))
INTEGRAND(fSinInv, std::sin(1 / x))
INTEGRAND(fInv, 1 / x)
INTEGRAND(fExp, std::exp(x))
INTEGRAND(fOsc, std::cos(50 * x) * std::exp(-x))
INTEGRAND(fCauchy, 1 / (1 + x * x))
INTEGRAND(fNaNAtHalf, x == 0.5 ? std::nan("") : x)
INTEGRAND(fInfSomewhere, x > 2 ? Inf : 1.0)

// A request that carries the parameters of its integrand.
struct xNormReq : _xIntgInp {
	// fNormMu casts the request back to xNormReq, so it must only be given a request of that type.
	double R_mu = 0, R_sd = 1;
};

void fNormMu(double* Ra_x, int n, _xIntgInp* Xp_req)
{
	xNormReq* Xp = static_cast<xNormReq*>(Xp_req);
	for (int i = 0; i < n; i++) {
		double z = (Ra_x[i] - Xp->R_mu) / Xp->R_sd;
		Ra_x[i] = std::exp(-z * z / 2) / (Xp->R_sd * std::sqrt(2 * M_PI));
	}
}

} // namespace

TEST(Integrate, AgainstR)
{
	// Columns are integrand, bounds, subdivision limit, rel tol (0 keeps the request's default),
	// expected value, error estimate, subdivision count and error code.
	struct { xIntgFunc f; double lo, hi; int limit; double rel, value, err; int sub, ier; } X_cases[] = {
		{ fExpNeg, 0, Inf, 100, 0, 0.99999999970182585, 5.6706500964155259e-05, 3, 0 },
		{ fDnorm, -Inf, Inf, 100, 0, 0.99999999979415932, 9.36112408669032e-05, 3, 0 },
		{ fDnorm, -Inf, 0, 100, 0, 0.49999999989707966, 4.68056204334516e-05, 3, 0 },
		// End-point singularities: extrapolation
		{ fInvSqrt, 0, 1, 100, 0, 1.9999999999999984, 5.773159728050814e-15, 6, 0 },
		{ fLog, 0, 1, 100, 0, -0.99999999999999989, 1.1102230246251563e-15, 6, 0 },
		{ fPow09, 0, 1, 100, 0, 9.9999999999997922, 6.8034466949029593e-13, 6, 0 },
		{ fPiHalfLine, 0, Inf, 100, 0, 3.1415926530279119, 2.6514999261539884e-05, 10, 0 },
		{ fSin, 0, M_PI, 100, 0, 2, 2.2204460492503131e-14, 1, 0 },
		{ fGaussTail, 1.5, Inf, 100, 0, 0.16746081964950638, 2.4126687621269785e-07, 3, 0 },
		{ fCauchy, -Inf, 1, 100, 0, 2.356194490192336, 6.3051460439333094e-08, 3, 0 },
		{ fOsc, 0, 10, 100, 1e-10, 0.00039943154191908914, 7.97784636837239e-11, 57, 0 },
		// Limits reached: the best estimate with code 1
		{ fSinInv, 0.001, 1, 5, 0, 0.4971324018869181, 0.034023898151481741, 5, 1 },
		{ fInv, 0, 1, 100, 0, 76.334199703385451, 9.3505603731408655, 100, 1 },
		{ fExp, 0, 1, 1, 0, 1.7182818284590453, 1.9076760487502457e-14, 1, 1 },
	};
	for (auto& X : X_cases) {
		SCOPED_TRACE(X.value);
		_xIntgInp X_req;
		X_req.H_fn = X.f;
		X_req.R_lower = X.lo;
		X_req.R_upper = X.hi;
		X_req.N_limit = X.limit;
		// R's abs.tol defaults to rel.tol
		if (X.rel > 0) X_req.R_relTol = X_req.R_absTol = X.rel;
		// With flag 0 the limit-reached cases return code 1 in N_ier. Halts shows that flag 1
		// stops the run on that code instead.
		_xIntgRes* Xp = integrate(&X_req, 0);
		EXPECT_NEAR(Xp->R_value, X.value, 1e-14 * std::fabs(X.value));
		EXPECT_NEAR(Xp->R_absErr, X.err, 1e-9 * X.err);
		EXPECT_EQ(Xp->N_ier, X.ier);
		EXPECT_EQ(Xp->N_limit, X.limit);
		delete Xp;

		// The subdivision count is what the drivers report in last
		std::vector<int> Na_iw(X.limit);
		// The workspace matches what is passed as lenw: limit ints and 4*limit doubles.
		std::vector<double> Ra_w(4 * (size_t)X.limit);
		double R_res, R_err;
		int N_eval, N_ier, N_last, N_limit = X.limit, N_lenw = 4 * X.limit;
		_xIntgRes* Xp2;
		if (std::isinf(X.lo) || std::isinf(X.hi)) {
			// 1 means [bound, inf), -1 means (-inf, bound], and 2 means the whole line with bound
			// 0. For example, fDnorm over (-Inf, 0] gives inf = -1 and bound = X.hi = 0.
			int inf = std::isinf(X.lo) ? (std::isinf(X.hi) ? 2 : -1) : 1;
			double bound = inf == 1 ? X.lo : (inf == -1 ? X.hi : 0);
			Xp2 = DQAGI(&X_req, &bound, &inf, &R_res, &R_err, &N_eval, &N_ier, &N_limit, &N_lenw,
				&N_last, Na_iw.data(), Ra_w.data());
			// 15 evaluations per interval, counting the first interval and two halves for each
			// later subdivision, give 15*(2*last - 1), doubled for the whole line. fExpNeg with
			// last 3 gives 75. DQAGS likewise counts 21*(2*last - 1), so fSin with last 1 gives
			// 21.
			EXPECT_EQ(N_eval, (30 * N_last - 15) * (inf == 2 ? 2 : 1));
		} else {
			Xp2 = DQAGS(&X_req, &R_res, &R_err, &N_eval, &N_ier, &N_limit, &N_lenw, &N_last,
				Na_iw.data(), Ra_w.data());
			EXPECT_EQ(N_eval, 42 * N_last - 21);
		}
		EXPECT_EQ(N_last, X.sub);
		// The driver's output value and the returned struct must agree exactly.
		EXPECT_EQ(R_res, Xp2->R_value);
		delete Xp2;
	}
}

TEST(Integrate, ClosedFormsAndRequestParameters)
{
	// Normal density with mean 3 and sd 0.5: 1 over the line, 0.5 up to the mean, and 0.3413...
	// over one sd above it.
	xNormReq X_req;
	X_req.H_fn = fNormMu;
	X_req.R_mu = 3;
	X_req.R_sd = 0.5;
	X_req.R_lower = -Inf;
	X_req.R_upper = Inf;
	X_req.R_absTol = 0;
	X_req.R_relTol = 1e-10;
	_xIntgRes* Xp = integrate(&X_req, 1);
	EXPECT_NEAR(Xp->R_value, 1.0, 1e-9);
	EXPECT_EQ(Xp->N_ier, 0);
	delete Xp;
	X_req.R_upper = 3;
	Xp = integrate(&X_req, 1);
	EXPECT_NEAR(Xp->R_value, 0.5, 1e-9);
	delete Xp;
	X_req.R_lower = 3;
	X_req.R_upper = 3.5;
	Xp = integrate(&X_req, 1);
	EXPECT_NEAR(Xp->R_value, 0.3413447460685429, 1e-10);
	delete Xp;
	// A reversed finite interval gives the negated integral
	X_req.R_lower = 3.5;
	X_req.R_upper = 3;
	Xp = integrate(&X_req, 1);
	EXPECT_NEAR(Xp->R_value, -0.3413447460685429, 1e-10);
	delete Xp;
}

TEST(Integrate, EachThreadItsOwnRequest)
{
	std::vector<double> Ra_res(4);
	std::vector<std::thread> Xa_thr;
	// Each thread owns its request and writes only Ra_res[t]. A mean t with upper bound t gives
	// 0.5 for every thread.
	for (int t = 0; t < 4; t++)
		Xa_thr.emplace_back([t, &Ra_res] {
			xNormReq X_req;
			X_req.H_fn = fNormMu;
			X_req.R_mu = t;
			X_req.R_lower = -Inf;
			X_req.R_upper = t;
			X_req.R_relTol = 1e-10;
			for (int i = 0; i < 50; i++) {
				_xIntgRes* Xp = integrate(&X_req, 1);
				Ra_res[t] = Xp->R_value;
				delete Xp;
			}
		});
	for (auto& X : Xa_thr) X.join();
	for (int t = 0; t < 4; t++) EXPECT_NEAR(Ra_res[t], 0.5, 1e-9);
}

TEST(Integrate, Halts)
{
	_xIntgInp X_req;
	X_req.H_fn = fExp;
	X_req.R_lower = 0;
	X_req.R_upper = 1;
	// A limit of 0 halts even with flag 0, as does a relTol of 1e-15 with absTol 0.
	X_req.N_limit = 0;
	EXPECT_EXIT(integrate(&X_req, 0), ExitedWithCode(1), "invalid parameter values");
	X_req.N_limit = 100;
	X_req.R_absTol = 0;
	X_req.R_relTol = 1e-15;
	EXPECT_EXIT(integrate(&X_req, 0), ExitedWithCode(1), "invalid parameter values");
	X_req.R_relTol = 1e-8;
	_xIntgRes* Xp = integrate(&X_req, 1);
	EXPECT_NEAR(Xp->R_value, M_E - 1, 1e-12);
	delete Xp;

	// Limit 1 answers code 1 whatever the accuracy; a halt only on request
	X_req.N_limit = 1;
	EXPECT_EXIT(integrate(&X_req, 1), ExitedWithCode(1),
		"Integration failed : maximum number of subdivisions reached");

	X_req.N_limit = 100;
	// The expected exit shows that x = 0.5, the midpoint of [0, 1], is evaluated and yields NaN.
	X_req.H_fn = fNaNAtHalf;
	EXPECT_EXIT(integrate(&X_req, 0), ExitedWithCode(1), "non-finite function value");
	// Returns inf for x > 2, which is reached on [0, inf).
	X_req.H_fn = fInfSomewhere;
	X_req.R_upper = Inf;
	EXPECT_EXIT(integrate(&X_req, 0), ExitedWithCode(1), "non-finite function value");
}

TEST(Integrate, DriversRefuseBadWorkSpace)
{
	_xIntgInp X_req;
	X_req.H_fn = fExp;
	X_req.R_upper = 1;
	int Na_iw[8];
	double Ra_w[32];
	double R_res = 5, R_err = 5, bound = 0;
	int N_eval = 5, N_ier = 0, N_last = 5, inf = 1;
	// A limit of 0 makes DQAGS return nullptr with ier 6, result 0 and last 0.
	int N_limit = 0, N_lenw = 32;
	EXPECT_EQ(DQAGS(&X_req, &R_res, &R_err, &N_eval, &N_ier, &N_limit, &N_lenw, &N_last, Na_iw, Ra_w),
		nullptr);
	EXPECT_EQ(N_ier, 6);
	EXPECT_EQ(R_res, 0.0);
	EXPECT_EQ(N_last, 0);
	N_limit = 8;
	// lenw 31 is below 4*limit = 32, so DQAGI refuses the workspace.
	N_lenw = 31;
	EXPECT_EQ(DQAGI(&X_req, &bound, &inf, &R_res, &R_err, &N_eval, &N_ier, &N_limit, &N_lenw,
		&N_last, Na_iw, Ra_w), nullptr);
	EXPECT_EQ(N_ier, 6);

	// The rule-level tolerance check of the workers
	X_req.R_absTol = -1;
	X_req.R_relTol = 1e-20;
	N_lenw = 32;
	_xIntgRes* Xp = DQAGS(&X_req, &R_res, &R_err, &N_eval, &N_ier, &N_limit, &N_lenw, &N_last,
		Na_iw, Ra_w);
	ASSERT_NE(Xp, nullptr);
	EXPECT_EQ(Xp->N_ier, 6);
	EXPECT_EQ(N_last, 0);
	EXPECT_EQ(N_eval, 0);
	delete Xp;
	EXPECT_STREQ(integrateMessage(4), "roundoff error is detected in the extrapolation table");
	// Codes outside the known table map to "unknown error".
	EXPECT_STREQ(integrateMessage(9), "unknown error");
}
