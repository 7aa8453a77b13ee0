// Adaptive numerical integration of a real function of one variable over a
// finite, half-infinite or infinite interval: adaptive Gauss-Kronrod
// bisection with Wynn's epsilon extrapolation (21-point rule on finite
// intervals; infinite ranges mapped onto (0, 1] with the 15-point rule).
//
// The request (_xIntgInp) carries the integrand, the bounds, the subinterval
// limit and the tolerances. The integrand receives a batch of abscissae and
// replaces each by the function value there; a caller that needs parameters
// derives its own record from _xIntgInp and casts the request pointer back
// inside the integrand. The request owns its evaluation buffer (replaced at
// every batch, released by the request's destructor), so a request is not
// copyable and each thread integrates with its own request; apart from that
// everything here is reentrant.
//
// Results are new records owned (and deleted) by the caller. Error codes:
// 0 "OK", 1 "maximum number of subdivisions reached", 2 "roundoff error was
// detected", 3 "extremely bad integrand behavior", 4 "roundoff error is
// detected in the extrapolation table", 5 "the integral is probably
// divergent", 6 "the input is invalid". A non-finite integrand value stops
// the run ("non-finite function value").
#ifndef __KALDEN_UTILS_INTEGRATE_H__
#define __KALDEN_UTILS_INTEGRATE_H__

namespace TORVEL {

struct _xIntgInp;

// Replaces x[0..n-1] by the function values at those abscissae.
typedef void (*xIntgFunc)(double* x, int n, _xIntgInp* Xp_req);

// Integration request.
struct _xIntgInp {
	xIntgFunc H_fn = nullptr;
	double R_lower = 0.0;
	double R_upper = 0.0;
	// Largest number of subintervals (at least 1).
	int N_limit = 100;
	double R_absTol = 1.220703125e-4;
	double R_relTol = 1.220703125e-4;
	// Evaluation buffer of the last batch (null before the first).
	double* Ra_eval = nullptr;

	_xIntgInp() = default;
	_xIntgInp(const _xIntgInp&) = delete;
	_xIntgInp& operator=(const _xIntgInp&) = delete;
	~_xIntgInp() { delete[] Ra_eval; }
};

// Result of one integration.
struct _xIntgRes {
	double R_value;  // estimate of the integral
	double R_absErr; // estimate of its absolute error
	int N_limit;     // the subinterval limit used
	int N_ier;       // error code (see above)
};

// Text of an error code (0..6); "unknown error" otherwise.
const char* integrateMessage(int N_ier);

// Integrates over [R_lower, R_upper]; an infinite bound stands for the
// infinity of its side. Stops the run ("invalid parameter values") when the
// limit is below 1 or the absolute tolerance is <= 0 with a relative
// tolerance below 1.1102230246251565e-14; stops ("Integration failed : %s")
// on code 6, or on any non-zero code when stopOnError is set. Otherwise
// returns the record, codes 1 to 5 with the best estimate found.
_xIntgRes* integrate(_xIntgInp* Xp_req, char stopOnError);

// The finite-interval and the infinite-range drivers: allocate the work
// arrays for the request's limit and run DQAGS / DQAGI. inf = 1 integrates
// over (bound, +inf), -1 over (-inf, bound), 2 over the whole line.
_xIntgRes* call_dqags(_xIntgInp* Xp_req);
_xIntgRes* call_dqagi(_xIntgInp* Xp_req, int inf, double bound);

// The drivers with caller-supplied work arrays: iwork of *limit ints, work
// of *lenw doubles. They set *ier = 6 and the outputs to 0 and return null
// when *limit < 1 or *lenw < 4 *limit; otherwise they run the adaptive
// scheme on the request's function with the request's tolerances and return
// a new record (the outputs are stored through the pointers too).
_xIntgRes* DQAGS(_xIntgInp* Xp_req, double* result, double* abserr, int* neval, int* ier,
	int* limit, int* lenw, int* last, int* iwork, double* work);
_xIntgRes* DQAGI(_xIntgInp* Xp_req, double* bound, int* inf, double* result, double* abserr,
	int* neval, int* ier, int* limit, int* lenw, int* last, int* iwork, double* work);

// Adaptive bisection over [a, b] with extrapolation (finite interval).
void DQAGSE(_xIntgInp* Xp_req, double* a, double* b, double* epsabs, double* epsrel,
	int* limit, double* result, double* abserr, int* neval, int* ier, double* alist,
	double* blist, double* rlist, double* elist, int* iord, int* last);
// The same over an infinite range mapped onto (0, 1].
void DQAGIE(_xIntgInp* Xp_req, double* bound, int* inf, double* epsabs, double* epsrel,
	int* limit, double* result, double* abserr, int* neval, int* ier, double* alist,
	double* blist, double* rlist, double* elist, int* iord, int* last);

// 21-point Gauss-Kronrod rule on [a, b]: the integral, its error estimate,
// the integral of |f| and of |f - mean| over the interval.
void DQK21(_xIntgInp* Xp_req, double* a, double* b, double* result, double* abserr,
	double* resabs, double* resasc);
// 15-point Kronrod rule on (a, b] within (0, 1] for the transformed
// integrand: t maps to bound + (1 - t)/t (inf = 1), bound - (1 - t)/t
// (inf = -1), or both +-(1 - t)/t (inf = 2).
void DQK15I(_xIntgInp* Xp_req, double* boun, int* inf, double* a, double* b,
	double* result, double* abserr, double* resabs, double* resasc);
// One step of Wynn's epsilon algorithm on epstab[0..*n-1] (room for 52).
void DQELG(int* n, double* epstab, double* result, double* abserr, double* res3la,
	int* nres);
// Keeps iord in descending order of the error estimates elist.
void DQPSRT(int* limit, int* last, int* maxerr, double* ermax, double* elist, int* iord,
	int* nrmax);

// Evaluates the request's integrand at x[0..n-1] through its evaluation
// buffer and writes the values back into x; a value that is not finite
// stops the run.
void Rintfn(double* x, int n, _xIntgInp* Xp_req);

} // namespace TORVEL

#endif
