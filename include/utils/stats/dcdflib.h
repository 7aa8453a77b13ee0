// Cumulative distribution functions with parameter search (DCDFLIB form),
// the reverse-communication root search behind them, and the special-function
// kernels they use (incomplete beta ratio of ACM TOMS 708, incomplete gamma
// ratio and its inverse after Didonato and Morris, Cody's normal tails, the
// log-gamma, Stirling-remainder and error-function helpers).
//
// Entries. Each cdf* entry relates P (lower tail), Q (upper tail) and the
// distribution's parameters; `which` names the quantity to compute from the
// others: 1 computes P and Q directly, every other selector searches for a
// parameter. All arguments are pointers (x_cdfnor takes `which` by value);
// the sought quantity is written back, the others are only read. On return
// `status` is 0 (computed), -1 (`which` out of range; bound 1 or the highest
// selector), -k (the k-th argument, counting `which`, is out of range; bound
// the violated limit), 1 / 2 (the search answer lies below / above the
// searched range; bound that limit; also when the bracket found by the
// search does not hold when the zero finder re-evaluates it, so a failed
// search never reads as success), 3 (P + Q differs from 1), 4 (the two
// complementary arguments differ from 1) or 10 (the incomplete gamma routine
// failed). Nothing is printed.
//
// Threads. Selector 1, x_cdfnor and every kernel are pure and may run on any
// number of threads at once. A search (any other selector, and cdfgam's
// selector 2) uses the solver's process-wide state and therefore holds the
// control mutex H_ctrl for its whole duration; H_ctrl is not recursive, so a
// function evaluated inside a search must never start another search.
// dinvr/dzror themselves take no lock: direct callers must hold H_ctrl.
//
// Halts: a start value outside the range given to dinvr (" SMALL, X, BIG not
// monotone in INVR"; no entry does this: cdfbin selector 2 starts at
// min(5, xn)), x_dlanor with |x| < 5 and x_dstrem with z <= 0 stop the run.
#ifndef __KALDEN_UTILS_DCDFLIB_H__
#define __KALDEN_UTILS_DCDFLIB_H__

namespace TORVEL {

// ---- Distribution entries ----
void cdfbet(int* which, double* p, double* q, double* x, double* y, double* a, double* b,
	int* status, double* bound);
void cdfbin(int* which, double* p, double* q, double* s, double* xn, double* pr,
	double* ompr, int* status, double* bound);
void cdfchi(int* which, double* p, double* q, double* x, double* df, int* status,
	double* bound);
void cdfchn(int* which, double* p, double* q, double* x, double* df, double* pnonc,
	int* status, double* bound);
void cdff(int* which, double* p, double* q, double* f, double* dfn, double* dfd,
	int* status, double* bound);
void cdffnc(int* which, double* p, double* q, double* f, double* dfn, double* dfd,
	double* phonc, int* status, double* bound);
void cdfgam(int* which, double* p, double* q, double* x, double* shape, double* scale,
	int* status, double* bound);
void cdfnbn(int* which, double* p, double* q, double* s, double* xn, double* pr,
	double* ompr, int* status, double* bound);
void cdfpoi(int* which, double* p, double* q, double* s, double* xlam, int* status,
	double* bound);
void cdft(int* which, double* p, double* q, double* t, double* df, int* status,
	double* bound);
void x_cdfnor(int which, double* p, double* q, double* x, double* mean, double* sd,
	int* status, double* bound);

// ---- Cumulative routines: lower tail to cum, upper tail to ccum ----
void x_cumbet(double x, double y, double a, double b, double* cum, double* ccum);
void x_cumbin(double s, double xn, double pr, double ompr, double* cum, double* ccum);
void x_cumchi(double x, double df, double* cum, double* ccum);
void cumchn(double x, double df, double pnonc, double* cum, double* ccum);
void x_cumf(double f, double dfn, double dfd, double* cum, double* ccum);
void cumfnc(double* f, double* dfn, double* dfd, double* pnonc, double* cum, double* ccum);
void x_cumgam(double* x, double* a, double* cum, double* ccum);
void x_cumnbn(double s, double xn, double pr, double ompr, double* cum, double* ccum);
void x_cumnor(double* x, double* cum, double* ccum);
void x_cumpoi(double s, double xlam, double* cum, double* ccum);
void x_cumt(double* t, double* df, double* cum, double* ccum);

// Newton inverse of the normal distribution (min(p, q) drives it).
double x_dblNormalDistInv(double* p, double* q);
// Starting value for the normal inverse.
double x_stvaln(double* p);
// Starting value of the t search (Cornish-Fisher expansion).
double x_dt1(double* p, double* q, double* df);

// ---- Reverse-communication solvers (state is process-wide: hold H_ctrl) ----
void dstinv(double sm, double big, double absstp, double relstp, double stpmul,
	double abstol, double reltol);
void dinvr(int* status, double* x, double fx, unsigned long* qleft, unsigned long* qhi);
void dstzr(double xlo, double xhi, double abstol, double reltol);
void dzror(int* status, double* x, double fx, double* xlo, double* xhi,
	unsigned long* qleft, unsigned long* qhi);

// ---- Incomplete beta (TOMS 708) ----
void x_bratio(double a, double b, double x, double y, double* w, double* w1, int* ierr);
double x_bpser(double a, double b, double x, double eps);
double x_bup(double* a, double* b, double* x, double* y, int* n, double* eps);
double x_bfrac(double* a, double* b, double* x, double* y, double* lambda, double* eps);
void x_bgrat(double* a, double* b, double* x, double* y, double* w, double* eps, int* ierr);
double x_basym(double* a, double* b, double* lambda, double* eps);
double x_apser(double a, double b, double x, double eps);
double x_fpser(double a, double b, double x, double eps);
double x_brcomp(double* a, double* b, double* x, double* y);
double x_brcmp1(int* mu, double* a, double* b, double* x, double* y);
double x_betaln(double a0, double b0);
double x_dlnbet(double a0, double b0);
double x_algdiv(double a, double b);
double x_bcorr(double a0, double b0);
double x_gsumln(double* a, double* b);
double x_esum(int mu, double x);
double x_rlog1(double* x);

// ---- Incomplete gamma (Didonato and Morris) ----
void x_gratio(double* a, double* x, double* ans, double* qans, int* ind);
void x_gaminv(double* a, double* x, double* x0, double* p, double* q, int* ierr);
void x_grat1(double* a, double* x, double* r, double* p, double* q, double* eps);
double x_rcomp(double* a, double* x);
double x_Xgamm(double* a);
double x_rlog(double* x);

// ---- Gamma, digamma, error and elementary functions ----
double x_gamln(double a);
double x_dlngam(double a);
double x_gamln1(double a);
double x_gam1(double a);
double x_psi(double x);
double x_erf1(double* x);
double x_erfc1(int* ind, double* x);
double x_alnrel(double a);
double x_rexp(double* x);
double x_dblEvalExpXminus1(double x);
double x_alngam(double* x);
double x_dstrem(double z);
double x_dblSterlingRmder4CompBetaFun(double a, double b);
double x_dlanor(double* x);
double x_dln1px(double a);
double x_dln1mx(double x);
double x_dblEvalPolyX(const double* a, int n, double x);
// Stirling error ln Gamma(n+1) - ((n + 1/2) ln n - n + ln sqrt(2 pi)), n >= 0.
double x_stirlerr(double n);

// ---- Machine constants and numeric utilities ----
double x_spmpar(int i);
double x_exparg(int* l);
double x_fifdint(double a);
double x_fifdmax1(double a, double b);
double x_fifdmin1(double a, double b);
double x_fifdsign(double mag, double sign);
long x_fifidint(double a);
long x_fifmod(long a, long b);

} // namespace TORVEL

#endif
