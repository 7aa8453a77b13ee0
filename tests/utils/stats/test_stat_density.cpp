// Densities and distribution tails, against values computed once with R
// version 4.2.2 Patched (2022-11-10 r83330) by tests/data/ref/make_stat2_ref.R
// (the R expression heads each table).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/stats/stat_density.h"
#include "support/numcheck.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

using testutil::near;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

struct xD2 { double x, a, value, log; };
struct xD3 { double x, a, b, value, log; };
struct xD4 { double x, r, b, n, value, log; };
struct xPhyper { unsigned x, r, b, n; int lower, log; double value; };
struct xPgamma { double x, shape, scale; int lower, log; double value; };
struct xPf { double x, df1, df2; int lower; double value; };
struct xPt { double t, df, lower, twosided; };
struct xBetai { double a, b, x, value; };

// Beta density rows. Each row is checked twice, once as a density and once in log form. In row
// {0.5, 2, 2}, Beta(2, 2) has density 6x(1 - x) = 6 * 0.25 = 1.5. In row {0.999, 1.5, 400}, the
// value underflows to 0 while the log stays finite at -2747, so the log result has to be computed
// directly; taking log of the plain value would give -inf.
const xD3 X_dbeta[] = {
	// dbeta: dbeta(x, a, b) and dbeta(x, a, b, log = TRUE); columns x, a, b, value, log
	{ 0.01, 1, 25, 19.641953520180479, 2.9776677643841665 },
	{ 0.29999999999999999, 1, 25, 0.0047895307845141708, -5.3413228296613742 },
	{ 1.0000000000000001e-05, 1, 25, 24.994000689949413, 3.2186358236681931 },
	{ 0.050000000000000003, 0.5, 0.5, 1.4605059227421862, 0.37878289812137034 },
	{ 0.40000000000000002, 3, 5, 2.1772799999999997, 0.77807639134525042 },
	{ 0.90000000000000002, 30, 2.5, 5.8716223902411606, 1.7701309824054017 },
	{ 0.20000000000000001, 50, 200, 15.742005986203186, 2.7563326799897316 },
	{ 0.5, 2, 2, 1.5, 0.40546510810816438 },
	{ 0.69999999999999996, 2.5, 2.5, 1.3069765165094389, 0.26771646700510465 },
	{ 0.999, 1.5, 400, 0, -2747.0859407862595 },
	{ 0.34999999999999998, 10000, 20000, 1.3841510391642676e-06, -13.490423574379173 },
};

// Binomial rows reuse xD3, with a as n and b as p. In row {0, 10, 0.3}, the value is 0.7^10 =
// 0.0282475249. In row {0, 1000, 0.3}, 0.7^1000 is about 1.25e-155, still above underflow. Row {0,
// 0, 0.4} checks that zero trials give probability 1 with log 0.
const xD3 X_dbinom[] = {
	// dbinom: dbinom(x, n, p) and dbinom(x, n, p, log = TRUE); columns x, n, p, value, log
	{ 0, 10, 0.29999999999999999, 0.02824752489999998, -3.5667494393873245 },
	{ 10, 10, 0.29999999999999999, 5.9048999999999949e-06, -12.039728043259361 },
	{ 3, 10, 0.29999999999999999, 0.26682793199999993, -1.3211512777668888 },
	{ 50, 100, 0.5, 0.079589237387178768, -2.5308764039771048 },
	{ 0, 1000, 0.001, 0.36769542477096406, -1.0005003335835334 },
	{ 0, 1000, 0.29999999999999999, 1.2532566399656417e-155, -356.67494393873244 },
	{ 1000, 1000, 0.999, 0.36769542477096373, -1.0005003335835343 },
	{ 1000, 1000, 0.69999999999999996, 1.2532566399656417e-155, -356.67494393873244 },
	{ 7, 20, 0.050000000000000003, 3.1089279918615027e-05, -10.378647495351446 },
	{ 1, 5, 0.94999999999999996, 2.9687500000000112e-05, -10.42478447616941 },
	{ 500, 1000000, 0.001, 3.6718596659563484e-69, -157.57767316189336 },
	{ 0, 0, 0.40000000000000002, 1, 0 },
};

// Poisson rows, with a as lambda. Row {0, 2.5} is e^-2.5, so its log column is exactly -2.5. Rows
// with lambda 1e-10 and 1e-300 test that tiny means keep their accuracy in both the plain and the
// log result.
const xD2 X_dpois[] = {
	// dpois: dpois(x, lambda) and dpois(x, lambda, log = TRUE); columns x, lambda, value, log
	{ 0, 2.5, 0.0820849986238988, -2.5 },
	{ 3, 2.5, 0.21376301724973648, -1.5428872736055899 },
	{ 100, 80, 0.0039394581591992595, -5.5367120881753298 },
	{ 99990, 100000, 0.0012609976151051856, -6.6758521132737956 },
	{ 5, 1e-10, 8.3333333325000034e-53, -119.91674639258433 },
	{ 20, 0.5, 2.3775421711883457e-25, -56.698560071952386 },
	{ 1, 1e-300, 1e-300, -690.7755278982138 },
};

// Gamma rows reuse xD3, with a as shape and b as scale. The last row has x = 1e-200 with shape
// 0.5, which drives the density to about 5.6e99. That tests the shape-below-one pole close to
// zero.
const xD3 X_dgamma[] = {
	// dgamma: dgamma(x, shape, scale = scale) and log = TRUE; columns x, shape, scale, value, log
	{ 2, 0.5, 1, 0.05399096651318807, -2.9189385332046727 },
	{ 0.10000000000000001, 0.29999999999999999, 2, 1.294426080853524, 0.25806741610977257 },
	{ 5, 3, 2, 0.12825781034984188, -2.0537128973715806 },
	{ 100, 120, 1, 0.0066732778638156007, -5.0096441059132619 },
	{ 0.001, 2.5, 0.10000000000000001, 0.0074476773785929111, -4.8998530564610103 },
	{ 7.5, 1, 3, 0.027361666207966266, -3.59861228866811 },
	{ 9.9999999999999998e-201, 0.5, 1, 5.6418958354775629e+99, 229.68614435647987 },
};

const xD2 X_dchisq[] = {
	// dchisq: dchisq(x, df) and log = TRUE; columns x, df, value, log
	{ 0.5, 1, 0.43939128946772243, -0.82236494292470019 },
	{ 3, 4, 0.1673476201113224, -1.7876820724517808 },
	{ 50, 30, 0.0029672881765394209, -5.8201068151438164 },
	{ 0.01, 0.5, 7.2977663337404159, 1.9875683196530047 },
};

// Normal rows reuse xD3, with a as mean and b as sd. At x = 40 the density underflows to 0 but the
// log is about -800.9. So the log path must not go through the plain value.
const xD3 X_dnorm[] = {
	// dnorm: dnorm(x, mean, sd) and log = TRUE; columns x, mean, sd, value, log
	{ 0, 0, 1, 0.3989422804014327, -0.91893853320467278 },
	{ 1.5, 0.29999999999999999, 2, 0.16661230144589984, -1.7920857137646182 },
	{ 40, 0, 1, 0, -800.91893853320471 },
	{ -3, 1, 0.5, 1.0104542167073785e-14, -32.225791352644727 },
	{ 0.001, 0, 0.0001, 7.6945986267064193e-19, -41.708598161228494 },
};

// Hypergeometric density rows with fields x, r, b, n. In row {5, 5, 5, 5}, all five of one colour
// are drawn from ten: 1/C(10,5) = 1/252 = 0.003968. In row {1, 1, 1000, 300}, the single red ball
// is among the 300 drawn with chance 300/1001 = 0.2997.
const xD4 X_dhyper[] = {
	// dhyper: dhyper(x, r, b, n) and log = TRUE; columns x, r, b, n, value, log
	{ 2, 10, 7, 8, 0.01295763060468943, -4.346070428484536 },
	{ 0, 5, 50, 10, 0.35120521358035234, -1.0463845722848006 },
	{ 30, 100, 200, 90, 0.10623257466988432, -2.2421244877345621 },
	{ 5, 5, 5, 5, 0.003968253968253968, -5.5294290875114234 },
	{ 1, 1, 1000, 300, 0.29970029970029954, -1.2049723046590204 },
};

// Each parameter set appears four times, covering the lower and upper tail, each plain and in log
// form. Row {1, 1, 1000, 300} with x equal to r gives a lower tail of exactly 1, an upper tail of
// 0 and an upper log of -inf. Row {24, 30, 40, 25} needs the upper tail of about 2.2e-14 computed
// directly, not as 1 minus a value near one.
const xPhyper X_phyper[] = {
	// phyper: phyper(x, r, b, n, lower.tail, log.p); columns x, r, b, n, lower, log, value
	{ 2, 10, 7, 8, 1, 0, 0.013368983957219251 },
	{ 2, 10, 7, 8, 1, 1, -4.3148178849804317 },
	{ 2, 10, 7, 8, 0, 0, 0.9866310160427807 },
	{ 2, 10, 7, 8, 0, 1, -0.013459153374004745 },
	{ 6, 10, 7, 8, 1, 0, 0.96359522830111066 },
	{ 6, 10, 7, 8, 1, 1, -0.037083960203546096 },
	{ 6, 10, 7, 8, 0, 0, 0.036404771698889352 },
	{ 6, 10, 7, 8, 0, 1, -3.3130554223022397 },
	{ 0, 5, 50, 10, 1, 0, 0.35120521358035234 },
	{ 0, 5, 50, 10, 1, 1, -1.0463845722848006 },
	{ 0, 5, 50, 10, 0, 0, 0.64879478641964772 },
	{ 0, 5, 50, 10, 0, 1, -0.43263881194126058 },
	{ 3, 5, 50, 10, 1, 0, 0.99721107601240788 },
	{ 3, 5, 50, 10, 1, 1, -0.0027928202820953832 },
	{ 3, 5, 50, 10, 0, 0, 0.0027889239875921366 },
	{ 3, 5, 50, 10, 0, 1, -5.8820994250674117 },
	{ 30, 100, 200, 90, 1, 0, 0.55544036386112072 },
	{ 30, 100, 200, 90, 1, 1, -0.58799403145105855 },
	{ 30, 100, 200, 90, 0, 0, 0.44455963613887928 },
	{ 30, 100, 200, 90, 0, 1, -0.81067106848552428 },
	{ 45, 100, 200, 90, 1, 0, 0.99997818989800291 },
	{ 45, 100, 200, 90, 1, 1, -2.1810339840806141e-05 },
	{ 45, 100, 200, 90, 0, 0, 2.1810101997073303e-05 },
	{ 45, 100, 200, 90, 0, 1, -10.733137301142079 },
	{ 1, 1, 1000, 300, 1, 0, 1 },
	{ 1, 1, 1000, 300, 1, 1, 0 },
	{ 1, 1, 1000, 300, 0, 0, 0 },
	{ 1, 1, 1000, 300, 0, 1, -kInf },
	{ 10, 30, 40, 25, 1, 0, 0.45845307715749434 },
	{ 10, 30, 40, 25, 1, 1, -0.77989733241911607 },
	{ 10, 30, 40, 25, 0, 0, 0.54154692284250561 },
	{ 10, 30, 40, 25, 0, 1, -0.61332556284652073 },
	{ 0, 30, 40, 25, 1, 0, 6.2309215375679886e-09 },
	{ 0, 30, 40, 25, 1, 1, -18.893741595733228 },
	{ 0, 30, 40, 25, 0, 0, 0.99999999376907844 },
	{ 0, 30, 40, 25, 0, 1, -6.2309215569801962e-09 },
	{ 24, 30, 40, 25, 1, 0, 0.99999999999997791 },
	{ 24, 30, 40, 25, 1, 1, -2.2074234624874367e-14 },
	{ 24, 30, 40, 25, 0, 0, 2.2074234624874105e-14 },
	{ 24, 30, 40, 25, 0, 1, -31.444365320601616 },
};

// Gamma distribution rows in groups of four, like the hypergeometric table. Rows at x = 1000 and x
// = 0.001 with shape 150 push one tail to exactly 0 or 1 while the log form stays finite. The "-0"
// entries are logs of exactly 1. Large-shape rows such as 30000 against 29900 exercise the range
// near the mean.
const xPgamma X_pgamma[] = {
	// pgamma: pgamma(x, shape, scale = scale, lower.tail, log.p); columns x, shape, scale, lower, log, value
	{ 0.5, 0.29999999999999999, 1, 1, 0, 0.81381180467439274 },
	{ 0.5, 0.29999999999999999, 1, 1, 1, -0.20602613789872487 },
	{ 0.5, 0.29999999999999999, 1, 0, 0, 0.18618819532560735 },
	{ 0.5, 0.29999999999999999, 1, 0, 1, -1.680997313970555 },
	{ 0.5, 2.5, 1, 1, 0, 0.03743422675270363 },
	{ 0.5, 2.5, 1, 1, 1, -3.2851698392439914 },
	{ 0.5, 2.5, 1, 0, 0, 0.96256577324729642 },
	{ 0.5, 2.5, 1, 0, 1, -0.03815287931363813 },
	{ 0.02, 7, 1, 1, 0, 2.495630797331145e-16 },
	{ 0.02, 7, 1, 1, 1, -35.926819966074369 },
	{ 0.02, 7, 1, 0, 0, 0.99999999999999967 },
	{ 0.02, 7, 1, 0, 1, -2.4956307973311642e-16 },
	{ 10, 30, 1, 1, 0, 2.5099512015279071e-07 },
	{ 10, 30, 1, 1, 1, -15.197832339625966 },
	{ 10, 30, 1, 0, 0, 0.99999974900487987 },
	{ 10, 30, 1, 0, 1, -2.50995151652071e-07 },
	{ 3, 10, 1, 1, 0, 0.0011024881301154794 },
	{ 3, 10, 1, 1, 1, -6.8101857170363953 },
	{ 3, 10, 1, 0, 0, 0.99889751186988451 },
	{ 3, 10, 1, 0, 1, -0.0011030963172077965 },
	{ 20, 5, 1, 1, 0, 0.9999830552560699 },
	{ 20, 5, 1, 1, 1, -1.6944887493862582e-05 },
	{ 20, 5, 1, 0, 0, 1.6944743930067385e-05 },
	{ 20, 5, 1, 0, 1, -10.985552864847866 },
	{ 30, 0.5, 1, 1, 0, 0.99999999999999056 },
	{ 30, 0.5, 1, 1, 1, -9.4857375710738525e-15 },
	{ 30, 0.5, 1, 0, 0, 9.4857375710738494e-15 },
	{ 30, 0.5, 1, 0, 1, -32.288987032704746 },
	{ 1000, 0.69999999999999996, 1, 1, 0, 1 },
	{ 1000, 0.69999999999999996, 1, 1, 1, -0 },
	{ 1000, 0.69999999999999996, 1, 0, 0, 0 },
	{ 1000, 0.69999999999999996, 1, 0, 1, -1002.3334934860127 },
	{ 310, 300, 1, 1, 0, 0.72248875417186109 },
	{ 310, 300, 1, 1, 1, -0.32505342427674205 },
	{ 310, 300, 1, 0, 0, 0.27751124582813891 },
	{ 310, 300, 1, 0, 1, -1.2818938211099771 },
	{ 1010, 1000, 1, 1, 0, 0.6276789447369947 },
	{ 1010, 1000, 1, 1, 1, -0.46572647773408027 },
	{ 1010, 1000, 1, 0, 0, 0.3723210552630053 },
	{ 1010, 1000, 1, 0, 1, -0.98799874514176245 },
	{ 200, 20, 1, 1, 0, 1 },
	{ 200, 20, 1, 1, 1, -6.5869073114407121e-61 },
	{ 200, 20, 1, 0, 0, 6.5869073114407301e-61 },
	{ 200, 20, 1, 0, 1, -138.57260673451481 },
	{ 0.001, 150, 1, 1, 0, 0 },
	{ 0.001, 150, 1, 1, 1, -1641.1843910742061 },
	{ 0.001, 150, 1, 0, 0, 1 },
	{ 0.001, 150, 1, 0, 1, -0 },
	{ 40, 35, 2.5, 1, 0, 2.6903108273874705e-05 },
	{ 40, 35, 2.5, 1, 1, -10.523268728817104 },
	{ 40, 35, 2.5, 0, 0, 0.99997309689172609 },
	{ 40, 35, 2.5, 0, 1, -2.6903470168982845e-05 },
	{ 30000, 29900, 1, 1, 0, 0.71890734714821469 },
	{ 30000, 29900, 1, 1, 1, -0.33002279305814641 },
	{ 30000, 29900, 1, 0, 0, 0.28109265285178531 },
	{ 30000, 29900, 1, 0, 1, -1.2690709385446883 },
	{ 0.90000000000000002, 0.001, 1, 1, 0, 0.99973957030017813 },
	{ 0.90000000000000002, 0.001, 1, 1, 1, -0.00026046361752500515 },
	{ 0.90000000000000002, 0.001, 1, 0, 0, 0.00026042969982181786 },
	{ 0.90000000000000002, 0.001, 1, 0, 1, -8.2531775995183168 },
	{ 5, 4.5, 1, 1, 0, 0.64951478767663862 },
	{ 5, 4.5, 1, 1, 1, -0.43152967534523212 },
	{ 5, 4.5, 1, 0, 0, 0.35048521232336138 },
	{ 5, 4.5, 1, 0, 1, -1.0484367636304457 },
	{ 60, 80, 1, 1, 0, 0.0078179181390452997 },
	{ 60, 80, 1, 1, 1, -4.8513369824969308 },
	{ 60, 80, 1, 0, 0, 0.99218208186095469 },
	{ 60, 80, 1, 0, 1, -0.0078486382774935887 },
};

// The xPgamma layout is reused here, so the x field holds the probability p, or log p when the log
// flag is 1. Row {-50, 5, 1, 1, 1} asks for the quantile at log p = -50. Row {1e-20, 2, 1, 0, 0}
// asks for an upper tail of 1e-20, giving x of about 50.
const xPgamma X_qgamma[] = {
	// qgamma: qgamma(p, shape, scale = scale, lower.tail, log.p); columns p, shape, scale, lower, log, value
	{ 0.5, 2, 1, 1, 0, 1.678346990016661 },
	{ 0.01, 0.5, 3, 1, 0, 0.0002356317868645531 },
	{ 1.0000000000000001e-05, 10, 1, 1, 0, 1.6643376631140121 },
	{ 0.999, 3, 1, 1, 0, 11.228872242412661 },
	{ 0.29999999999999999, 0.001, 1, 1, 0, 0 },
	{ -50, 5, 1, 1, 1, 0.00011827691580972145 },
	{ 9.9999999999999995e-21, 2, 1, 0, 0, 49.983197987090755 },
	{ 0.90000000000000002, 200, 2, 1, 0, 436.64898505457734 },
	{ 0.20000000000000001, 0.10000000000000001, 1, 0, 0, 0.069389883239973082 },
	{ -0.001, 0.050000000000000003, 1, 1, 1, 2.7368494988074183 },
	{ 0.5, 9.9999999999999998e-13, 1, 1, 0, 0 },
	{ 0.999999999999999, 4, 1, 1, 0, 44.181360584747765 },
};

// F distribution rows take no log flag. kInf in df2 or df1 checks the limiting chi-square cases.
// Row {0.001, 2, 2} equals x/(1 + x) = 0.001/1.001, because F(2, 2) has that distribution
// function.
const xPf X_pf[] = {
	// pf: pf(x, df1, df2, lower.tail); columns x, df1, df2, lower, value
	{ 1.5, 3, 10, 1, 0.72622344402140326 },
	{ 1.5, 3, 10, 0, 0.27377655597859668 },
	{ 0.20000000000000001, 5, 5, 1, 0.050969739414929174 },
	{ 0.20000000000000001, 5, 5, 0, 0.9490302605850709 },
	{ 4, 1, 30, 1, 0.94537495503701696 },
	{ 4, 1, 30, 0, 0.054625044962983101 },
	{ 2, 10, kInf, 1, 0.97074731192303887 },
	{ 2, 10, kInf, 0, 0.029252688076961079 },
	{ 0.80000000000000004, kInf, 12, 1, 0.24143645097027558 },
	{ 0.80000000000000004, kInf, 12, 0, 0.75856354902972445 },
	{ 0.001, 2, 2, 1, 0.00099900099900099922 },
	{ 0.001, 2, 2, 0, 0.99900099900099892 },
	{ 50, 20, 3, 1, 0.99602949306509392 },
	{ 50, 20, 3, 0, 0.0039705069349061225 },
	{ 1.2, 400, 500, 1, 0.97316295868427649 },
	{ 1.2, 400, 500, 0, 0.026837041315723564 },
};

// Here xPt's lower and twosided fields both hold expected values, not flags. Row {0, 7} gives
// exactly 0.5 one-sided and 1 two-sided, since t = 0 is the centre.
const xPt X_pt[] = {
	// pt: pt(t, df) and 2 * pt(-abs(t), df); columns t, df, lower, twosided
	{ 1.5, 5, 0.90304815987876341, 0.19390368024247315 },
	{ -2.2999999999999998, 12, 0.020098786856730274, 0.040197573713460548 },
	{ 0.10000000000000001, 1, 0.53172551743055352, 0.93654896513889285 },
	{ 4, 300, 0.99996007997758141, 7.9840044837194593e-05 },
	{ -8, 3, 0.0020382887938927333, 0.0040765775877854666 },
	{ 0, 7, 0.5, 1 },
};

// Fields are ordered a, b, x to match the argument order of betai, unlike the x-first density
// tables. In row {2, 3, 0.3}, the regularised incomplete beta is 0.3483.
const xBetai X_betai[] = {
	// betai: pbeta(x, a, b); columns a, b, x, value
	{ 2, 3, 0.29999999999999999, 0.34829999999999989 },
	{ 0.5, 0.5, 0.5, 0.49999999999999956 },
	{ 5, 20, 0.90000000000000002, 1 },
	{ 30, 35, 0.10000000000000001, 5.1261229812973165e-14 },
	{ 1, 25, 0.25, 0.999247456541835 },
	{ 0.29999999999999999, 50, 0.02, 0.91605335808900312 },
	{ 3, 3, 1e-10, 9.9999999985000468e-30 },
};
} // namespace

// Every density is compared with the R reference table at tolerance 1e-12, with non-log flag 0 and
// log flag 1. The streamed parameters identify the failing row.
TEST(StatDensity, DensitiesAgainstR)
{
	for (const xD3& R : X_dbeta) {
		EXPECT_TRUE(near(dbeta(R.x, R.a, R.b, 0), R.value, 1e-12)) << "dbeta " << R.x << " " << R.a << " " << R.b;
		EXPECT_TRUE(near(dbeta(R.x, R.a, R.b, 1), R.log, 1e-12)) << "dbeta log " << R.x << " " << R.a << " " << R.b;
	}
	for (const xD3& R : X_dbinom) {
		EXPECT_TRUE(near(dbinom(R.x, R.a, R.b, 0), R.value, 1e-12)) << "dbinom " << R.x << " " << R.a << " " << R.b;
		EXPECT_TRUE(near(dbinom(R.x, R.a, R.b, 1), R.log, 1e-12)) << "dbinom log " << R.x << " " << R.a << " " << R.b;
	}
	for (const xD2& R : X_dpois) {
		EXPECT_TRUE(near(dpois_raw(R.x, R.a, 0), R.value, 1e-12)) << "dpois " << R.x << " " << R.a;
		EXPECT_TRUE(near(dpois_raw(R.x, R.a, 1), R.log, 1e-12)) << "dpois log " << R.x << " " << R.a;
		// This pins the shift between the two Poisson entry points: dpois_wrap takes x + 1 and
		// must return exactly what dpois_raw gives for x.
		EXPECT_EQ(dpois_wrap(R.x + 1.0, R.a, 0), dpois_raw(R.x, R.a, 0));
	}
	for (const xD3& R : X_dgamma) {
		EXPECT_TRUE(near(dgamma(R.x, R.a, R.b, 0), R.value, 1e-12)) << "dgamma " << R.x << " " << R.a << " " << R.b;
		EXPECT_TRUE(near(dgamma(R.x, R.a, R.b, 1), R.log, 1e-12)) << "dgamma log " << R.x << " " << R.a << " " << R.b;
	}
	for (const xD2& R : X_dchisq) {
		EXPECT_TRUE(near(dchisq(R.x, R.a, 0), R.value, 1e-12)) << "dchisq " << R.x << " " << R.a;
		EXPECT_TRUE(near(dchisq(R.x, R.a, 1), R.log, 1e-12)) << "dchisq log " << R.x << " " << R.a;
	}
	for (const xD3& R : X_dnorm) {
		EXPECT_TRUE(near(dnorm(R.x, R.a, R.b, 0), R.value, 1e-12)) << "dnorm " << R.x << " " << R.a << " " << R.b;
		EXPECT_TRUE(near(dnorm(R.x, R.a, R.b, 1), R.log, 1e-12)) << "dnorm log " << R.x << " " << R.a << " " << R.b;
	}
	for (const xD4& R : X_dhyper) {
		EXPECT_TRUE(near(dhyper(R.x, R.r, R.b, R.n, 0), R.value, 1e-12)) << "dhyper " << R.x << " " << R.r << " " << R.b << " " << R.n;
		EXPECT_TRUE(near(dhyper(R.x, R.r, R.b, R.n, 1), R.log, 1e-12)) << "dhyper log " << R.x << " " << R.r << " " << R.b << " " << R.n;
	}
}

// These cases cover support edges, point masses and invalid parameters. They expect 0 or -inf
// outside the support, inf at poles and NaN for bad parameters.
TEST(StatDensity, DensityBoundaries)
{
	for (double x : { 0.01, 0.5, 0.99 })
		EXPECT_DOUBLE_EQ(dbeta(x, 1, 1, 0), 1.0);
	EXPECT_EQ(dbeta(0, 1, 25, 0), 25.0);
	EXPECT_DOUBLE_EQ(dbeta(0, 1, 25, 1), std::log(25.0));
	EXPECT_EQ(dbeta(1, 1, 25, 0), 0.0);
	EXPECT_EQ(dbeta(1, 25, 1, 0), 25.0);
	// A shape a below 1 gives a pole at x = 0, so the result is inf, not a large finite number.
	EXPECT_EQ(dbeta(0, 0.5, 3, 0), kInf);
	EXPECT_EQ(dbeta(-0.1, 1, 25, 0), 0.0);
	EXPECT_EQ(dbeta(-0.1, 1, 25, 1), -kInf);
	EXPECT_TRUE(std::isnan(dbeta(0.3, 0, 25, 0)));
	EXPECT_TRUE(std::isnan(dbeta(0.3, 1, -1, 0)));

	// With two degrees of freedom, chi-square is exponential with rate 1/2, so its density at 0 is
	// 0.5. With df = 1 there is a pole at 0, and with df = 3 the density is 0 there.
	EXPECT_EQ(dchisq(0, 2, 0), 0.5);
	EXPECT_DOUBLE_EQ(dchisq(0, 2, 1), -std::log(2.0));
	EXPECT_EQ(dchisq(0, 1, 0), kInf);
	EXPECT_EQ(dchisq(0, 3, 0), 0.0);
	EXPECT_DOUBLE_EQ(dgamma(0, 1, 4, 0), 0.25);
	EXPECT_EQ(dgamma(-1, 2, 1, 0), 0.0);
	EXPECT_EQ(dgamma(-1, 2, 1, 1), -kInf);
	// Shape 0 is treated as a point mass at 0: inf at x = 0 and 0 anywhere else. A scale of 0 is
	// rejected as NaN.
	EXPECT_EQ(dgamma(0, 0, 1, 0), kInf);
	EXPECT_EQ(dgamma(3, 0, 1, 0), 0.0);
	EXPECT_TRUE(std::isnan(dgamma(1, -1, 1, 0)));
	EXPECT_TRUE(std::isnan(dgamma(1, 1, 0, 0)));

	// A zero sd behaves as a point mass at the mean. An infinite sd flattens the density to 0.
	// Infinite x with infinite mean is NaN, since inf minus inf has no value.
	EXPECT_EQ(dnorm(2, 2, 0, 0), kInf);
	EXPECT_EQ(dnorm(2.5, 2, 0, 0), 0.0);
	EXPECT_TRUE(std::isnan(dnorm(1, 0, -1, 0)));
	EXPECT_EQ(dnorm(1, 0, kInf, 0), 0.0);
	EXPECT_TRUE(std::isnan(dnorm(kInf, kInf, 1, 0)));

	// Non-integer x is taken to the nearest integer, so 2.4 gives the value at 2 and 2.6 the value
	// at 3. A non-integer n or a p outside [0, 1] gives NaN.
	EXPECT_EQ(dbinom(2.4, 5, 0.5, 0), dbinom(2, 5, 0.5, 0));
	EXPECT_EQ(dbinom(2.6, 5, 0.5, 0), dbinom(3, 5, 0.5, 0));
	EXPECT_TRUE(std::isnan(dbinom(2, 5.5, 0.5, 0)));
	EXPECT_TRUE(std::isnan(dbinom(2, 5, 1.5, 0)));
	EXPECT_EQ(dbinom(-1, 5, 0.5, 0), 0.0);
	EXPECT_EQ(dbinom(kInf, 5, 0.5, 1), -kInf);
	EXPECT_EQ(dbinom(0, 5, 0, 0), 1.0);
	EXPECT_EQ(dbinom(5, 5, 1, 0), 1.0);

	// Lambda 0 puts all mass at 0, which gives 1 with log 0 there and 0 with log -inf at x = 3.
	EXPECT_EQ(dpois_raw(0, 0, 0), 1.0);
	EXPECT_EQ(dpois_raw(0, 0, 1), 0.0);
	EXPECT_EQ(dpois_raw(3, 0, 0), 0.0);
	EXPECT_EQ(dpois_raw(3, 0, 1), -kInf);
	EXPECT_EQ(dpois_raw(-1, 2, 0), 0.0);
	// Below 1 the Poisson term continues as e^-l l^x / Gamma(x + 1).
	EXPECT_TRUE(near(dpois_wrap(0.5, 2.0, 0), std::exp(-2.0) * std::pow(2.0, -0.5) / std::tgamma(0.5), 1e-13));
	// The same continuation for x + 1 = 0.5, in log form: -lambda - 0.5 ln lambda - lgamma(0.5).
	EXPECT_TRUE(near(dpois_wrap(0.5, 2.0, 1), -2.0 - 0.5 * std::log(2.0) - std::lgamma(0.5), 1e-13));

	EXPECT_TRUE(std::isnan(dhyper(1, 3, 2, 6, 0)));    // n > r + b
	EXPECT_TRUE(std::isnan(dhyper(1, 3.5, 2, 2, 0)));  // r not whole
	EXPECT_EQ(dhyper(4, 3, 2, 4, 0), 0.0);              // x > r
	// Drawing no balls makes x = 0 certain.
	EXPECT_EQ(dhyper(0, 3, 2, 0, 0), 1.0);
}

// These cover helper functions used by the densities and tails, each checked against a closed form
// or a known series.
TEST(StatDensity, SaddlePointAndLogHelpers)
{
	// bd0 against the plain formula in long double, near and far from np.
	for (double x : { 3.0, 99.0, 100.5, 1e5 + 7.0, 0.25 })
		for (double np : { 2.0, 100.0, 1e5 }) {
			// The reference is computed in long double from the direct formula. The tolerance
			// 1e-12 * (1 + |want|) acts as absolute near zero and relative for large deviances,
			// such as x = 1e5 + 7 against np = 2.
			const long double want = (long double)x * std::log((long double)x / np) + np - x;
			EXPECT_NEAR(bd0(x, np), (double)want, 1e-12 * (1.0 + std::fabs((double)want))) << x << " " << np;
		}
	// Equal x and np give exactly 0. Infinite x or a zero np gives NaN.
	EXPECT_EQ(bd0(10, 10), 0.0);
	EXPECT_TRUE(std::isnan(bd0(kInf, 1)));
	EXPECT_TRUE(std::isnan(bd0(1, 0)));

	// logspace_add returns ln(e^a + e^b): ln 2 and ln 3 give ln 5. With -1000 and 0, e^-1000
	// vanishes, so the result is 0.
	EXPECT_DOUBLE_EQ(logspace_add(std::log(2.0), std::log(3.0)), std::log(5.0));
	EXPECT_DOUBLE_EQ(logspace_add(-1000.0, 0.0), 0.0);
	// logspace_sub returns ln(e^a - e^b). The second case needs ln(1 - e^-1e-20), which is about
	// ln(1e-20) and only reachable without forming 1 - e^-1e-20 in plain arithmetic.
	EXPECT_DOUBLE_EQ(logspace_sub(std::log(5.0), std::log(3.0)), std::log(2.0));
	EXPECT_DOUBLE_EQ(logspace_sub(0.0, -1e-20), std::log(1e-20));
	// sum_k x^k / (1 + k) = -ln(1 - x) / x
	EXPECT_NEAR(logcf(0.1, 1, 1), -std::log(0.9) / 0.1, 1e-14);
	// With x = -0.6 the same identity gives -ln(1.6)/(-0.6) = ln(1.6)/0.6, which tests a negative
	// argument.
	EXPECT_NEAR(logcf(-0.6, 1, 1), std::log(1.6) / 0.6, 1e-14);
	// The range runs from near -1, where the log diverges, up to 30. The tolerance scales with 1 +
	// |x|.
	for (double x : { -0.9, -0.5, -0.05, 0.2, 0.9, 2.0, 30.0 })
		EXPECT_NEAR(__log1pmx(x), std::log1p(x) - x, 1e-15 * (1.0 + std::fabs(x))) << x;
	// Close to 0 the difference cancels; the series ln(1+x) - x = -x^2/2 + x^3/3 - ...
	EXPECT_TRUE(near(__log1pmx(1e-3), -5e-7 + 1e-9 / 3 - 2.5e-13 + 2e-16, 1e-12));
	// The range includes negative a down to -0.45 and values past 1, all against std::lgamma(1 +
	// a) at an absolute 1e-15.
	for (double a : { -0.45, -0.2, 0.05, 0.3, 0.49, 0.5, 3.0 })
		EXPECT_NEAR(lgamma1p(a), std::lgamma(1.0 + a), 1e-15) << a;
	// ln Gamma(1 + a) = -gamma a + zeta(2) a^2 / 2 - ...
	EXPECT_TRUE(near(lgamma1p(1e-8), -0.5772156649015329e-8 + 0.8224670334241132e-16, 1e-12));
}

// The hypergeometric tails are checked against the R table, then x at the top of the range,
// invalid n, and pdhyper's relation to the density.
TEST(StatDensity, HypergeometricTailAgainstR)
{
	for (const xPhyper& R : X_phyper)
		EXPECT_TRUE(near(phyper(R.x, R.r, R.b, R.n, R.lower, R.log), R.value, 1e-12))
			<< R.x << " " << R.r << " " << R.b << " " << R.n << " " << R.lower << R.log;
	// x >= n is certain for the lower tail, also when the colours are swapped.
	EXPECT_EQ(phyper(5, 10, 3, 5, 1, 0), 1.0);
	EXPECT_EQ(phyper(5, 10, 3, 5, 0, 0), 0.0);
	EXPECT_EQ(phyper(5, 10, 3, 5, 1, 1), 0.0);
	// Drawing six from five balls gives NaN, as the density does.
	EXPECT_TRUE(std::isnan(phyper(1, 3, 2, 6, 1, 0)));
	// pdhyper is the lower tail over the density.
	EXPECT_TRUE(near(pdhyper(2, 10, 7, 8, 0) * dhyper(2, 10, 7, 8, 0), X_phyper[0].value, 1e-13));
}

TEST(StatDensity, HypergeometricTailWithCountsBeyond32Bits)
{
	// Fault prevented: r + b formed in 32 bits wraps (6e9 -> 1.7e9), so a
	// valid draw of 2e9 was refused as larger than the urn.
	const double lo = phyper(1000000000u, 3000000000u, 3000000000u, 2000000000u, 1, 0);
	// The urn is symmetric, so the mean count n*r/(r+b) is exactly 1e9 = x. The lower tail
	// therefore sits just above one half, and the two tails must sum to one. Unsigned literals
	// keep each count inside 32 bits while r + b = 6e9 does not fit.
	const double up = phyper(1000000000u, 3000000000u, 3000000000u, 2000000000u, 0, 0);
	ASSERT_FALSE(std::isnan(lo));
	EXPECT_GT(lo, 0.5);
	EXPECT_LT(lo, 0.51);
	EXPECT_NEAR(lo + up, 1.0, 1e-12);
}

// The gamma tails are checked against the R table, then the support edges and invalid shape or
// scale.
TEST(StatDensity, GammaDistributionAgainstR)
{
	for (const xPgamma& R : X_pgamma)
		EXPECT_TRUE(near(pgamma(R.x, R.shape, R.scale, R.lower, R.log), R.value, 1e-12))
			<< R.x << " " << R.shape << " " << R.scale << " " << R.lower << R.log;
	// Tails at the support edges: x = 0 has lower tail 0, negative x has upper tail 1, and
	// infinite x has lower log 0.
	EXPECT_EQ(pgamma(0, 2, 1, 1, 0), 0.0);
	EXPECT_EQ(pgamma(-1, 2, 1, 0, 0), 1.0);
	EXPECT_EQ(pgamma(kInf, 2, 1, 1, 1), 0.0);
	EXPECT_EQ(pgamma(1, 0, 1, 1, 0), 1.0);  // all mass at 0
	EXPECT_EQ(pgamma(0, 0, 1, 1, 0), 0.0);
	EXPECT_TRUE(std::isnan(pgamma(1, -1, 1, 1, 0)));
	EXPECT_TRUE(std::isnan(pgamma(1, 1, 0, 1, 0)));
	// pgamma_raw works on x already divided by the scale, so 6 with scale 2 maps to 3 with scale
	// 1. It takes no scale argument.
	EXPECT_EQ(pgamma_raw(3, 2, 1, 0), pgamma(6, 2, 2, 1, 0));
}

// The quantile table uses the looser tolerance 1e-10. After it come edge probabilities, invalid
// inputs and round trips through pgamma.
TEST(StatDensity, GammaQuantileAgainstR)
{
	for (const xPgamma& R : X_qgamma)
		EXPECT_TRUE(near(qgamma(R.x, R.shape, R.scale, R.lower, R.log), R.value, 1e-10))
			<< R.x << " " << R.shape << " " << R.scale << " " << R.lower << R.log;
	// Probability 0 maps to 0 in the lower tail and to inf in the upper tail. Log p = 0 means p =
	// 1, so it gives inf, and log p = -inf means p = 0, so it gives 0.
	EXPECT_EQ(qgamma(0, 2, 1, 1, 0), 0.0);
	EXPECT_EQ(qgamma(0, 2, 1, 0, 0), kInf);
	EXPECT_EQ(qgamma(1, 2, 1, 1, 0), kInf);
	EXPECT_EQ(qgamma(0, 2, 1, 1, 1), kInf);
	EXPECT_EQ(qgamma(-kInf, 2, 1, 1, 1), 0.0);
	EXPECT_TRUE(std::isnan(qgamma(1.5, 2, 1, 1, 0)));
	EXPECT_TRUE(std::isnan(qgamma(0.1, 2, 1, 1, 1)));
	EXPECT_TRUE(std::isnan(qgamma(0.5, -1, 1, 1, 0)));
	EXPECT_EQ(qgamma(0.5, 0, 1, 1, 0), 0.0);
	// Round trips through the distribution function.
	for (double shape : { 0.2, 1.0, 3.5, 40.0 })
		for (double p : { 1e-8, 0.01, 0.3, 0.9, 0.999 })
			EXPECT_TRUE(near(pgamma(qgamma(p, shape, 2.0, 1, 0), shape, 2.0, 1, 0), p, 1e-10)) << shape << " " << p;
	// The starting value alone is already near the chi-square quantile.
	EXPECT_TRUE(near(qchisq_appr(0.5, 4, std::lgamma(2.0), 1, 0, 1e-2), 2 * qgamma(0.5, 2, 1, 1, 0), 0.02));
	// Zero degrees of freedom gives NaN from the approximation itself. Chi-square with 4 df equals
	// twice a gamma with shape 2, and the third argument there is lgamma(4/2).
	EXPECT_TRUE(std::isnan(qchisq_appr(0.5, 0, 0, 1, 0, 1e-2)));
}

// The F table is checked at 1e-10, then the edge cases, then each t row through both pT and
// ptdist.
TEST(StatDensity, FAndTAgainstR)
{
	for (const xPf& R : X_pf)
		EXPECT_TRUE(near(pf(R.x, R.df1, R.df2, R.lower), R.value, 1e-10))
			<< R.x << " " << R.df1 << " " << R.df2 << " " << R.lower;
	EXPECT_EQ(pf(0, 3, 4, 1), 0.0);
	EXPECT_EQ(pf(0, 3, 4, 0), 1.0);
	EXPECT_EQ(pf(kInf, 3, 4, 1), 1.0);
	// With both degrees of freedom infinite, F is a point mass at 1. The code expects 0.5 exactly
	// at 1, 0 below it, and an upper tail of 0 above it.
	EXPECT_EQ(pf(1, kInf, kInf, 1), 0.5);
	EXPECT_EQ(pf(0.5, kInf, kInf, 1), 0.0);
	EXPECT_EQ(pf(2, kInf, kInf, 0), 0.0);
	EXPECT_TRUE(std::isnan(pf(1, 0, 3, 1)));

	for (const xPt& R : X_pt) {
		// pT gives the lower tail. ptdist takes its arguments by pointer, returns the two-sided
		// tail, and is held to the looser 1e-8.
		EXPECT_TRUE(near(pT(R.t, R.df), R.lower, 1e-10)) << R.t << " " << R.df;
		double t = R.t, df = R.df;
		EXPECT_TRUE(near(ptdist(&t, &df), R.twosided, 1e-8)) << R.t << " " << R.df;
	}
}

// betai is checked against the R table at 1e-8, then its endpoints and the process exit on bad
// input.
TEST(StatDensity, IncompleteBetaByContinuedFraction)
{
	for (const xBetai& R : X_betai)
		EXPECT_TRUE(near(betai(R.a, R.b, R.x), R.value, 1e-8)) << R.a << " " << R.b << " " << R.x;
	// The endpoints are exact: x = 0 gives 0 and x = 1 gives 1.
	EXPECT_EQ(betai(2, 3, 0), 0.0);
	EXPECT_EQ(betai(2, 3, 1), 1.0);
	// An x outside [0, 1] ends the process with status 1. The text is matched against what the
	// process prints before it exits.
	EXPECT_EXIT(betai(2, 3, 1.5), ExitedWithCode(1), "Bad x in routine betai");
	EXPECT_EXIT(betai(2, 3, -0.1), ExitedWithCode(1), "Bad x in routine betai");
	// Large a and b with x near a/(a + b) keep the continued fraction from settling within its
	// iteration limit, so betacf exits with status 1.
	EXPECT_EXIT(betacf(200, 300, 0.4, 2), ExitedWithCode(1),
		"a or b too big, or MAXIT too small in betacf");
	double t = 2, df = -1;  // df / (df + t^2) = -1/3
	// The negative df makes ptdist hand betai an x below 0, so the exit comes from betai's own
	// range check.
	EXPECT_EXIT(ptdist(&t, &df), ExitedWithCode(1), "Bad x in routine betai");
}
