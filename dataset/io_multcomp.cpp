// The multiple-testing table of a statistic per variant of the dataset.
#include "dataset/io_multcomp.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/common.h"
#include "core/exporter.h"
#include "core/memmgr.h"
#include "core/option.h"
#include "dataset/io.h"
#include "utils/genet.h"
#include "utils/stats/new_stat.h"
#include "utils/stats/stat_combine.h"
#include "utils/stats/stat_normal.h"

namespace TORVEL {

namespace {

// Turns one chi-square statistic per variant, converted with P_chiSquare(s, 1), into a table of
// corrected p-values. multcomp keeps each non-NaN, non-negative statistic whose p-value is valid,
// sorts the p-values with their variant indices and, separately, the statistics, derives a
// genomic-control lambda from the median statistic, and fills Bonferroni, Holm, Šidák single-step
// and step-down, Benjamini-Hochberg and Benjamini-Yekutieli columns from the sorted p-values. One
// row per kept test goes to the exporter named by the suffix. xMcWork owns both sort arrays, made
// by _allocSort, which halts rather than return null, and frees them on every return; the vector
// overload checks the size, then calls the pointer one.
xRealSort* _allocSort(unsigned n)
{
	xRealSort* Xa = new (std::nothrow) xRealSort[n ? n : 1];
	if (Xa == nullptr) {
		// The byte count in the message is capped at INT_MAX to fit the int argument.
		const size_t N_bytes = (size_t)n * sizeof(xRealSort);
		__halt_format("multcomp", FAIL_MEMALLOC_W_SYSMSG,
			N_bytes > (size_t)INT_MAX ? INT_MAX : (int)N_bytes, "dataset/io_multcomp", __LINE__,
			strerror(ENOMEM));
	}
	return Xa;
}

// Owner of the work arrays of one multcomp call.
struct xMcWork {
	xRealSort* Xa_p;
	xRealSort* Xa_s;
	std::vector<double> Ra_gc, Ra_holm, Ra_sidakSS, Ra_sidakSD, Ra_bh, Ra_by;
	explicit xMcWork(unsigned n) : Xa_p(_allocSort(n)), Xa_s(_allocSort(n)) {}
	~xMcWork() { delete[] Xa_p; delete[] Xa_s; }
	xMcWork(const xMcWork&) = delete;
	xMcWork& operator=(const xMcWork&) = delete;
};

} // namespace

void multcomp(cIO* Cp_IO, const double* Ra_stat, unsigned n, const std::string& S_suffix)
{
	static const char* const S_func = "multcomp";
	if (Cp_IO->N_vrt == 0)
		return;
	// The statistics must line up with Xa_vrt, since each kept test's index later fetches its
	// variant row.
	if (n != Cp_IO->N_vrt)
		__halt(S_func, "SYSERR: Internal problem in multiple comparison routine");
	__notice(1, S_func, "Computing corrected significance values (fdr, Sidak, etc)\n");

	xMcWork X(n);
	unsigned t = 0;
	for (unsigned i = 0; i < n; i++) {
		const double R_s = Ra_stat[i];
		// NaN or negative statistics, and any whose p-value comes back at or below -1, stay out of
		// the test count t and out of the output.
		if (std::isnan(R_s) || R_s < 0.0)
			continue;
		const double R_p = P_chiSquare(R_s, 1);
		if (R_p > -1.0) {
			X.Xa_p[t].i = i;
			X.Xa_p[t].V = R_p;
			// Only the values of Xa_s are read later, for the median and the GC column, so its
			// index is not needed.
			X.Xa_s[t].i = 0;
			X.Xa_s[t].V = R_s;
			t++;
		}
	}
	if (t == 0) {
		__notice(1, S_func, "Zero valid tests computed -- no adjusted values calculated\n");
		return;
	}
	// Neither array holds a NaN.
	qsort(X.Xa_p, t, sizeof(xRealSort), sort_real);
	qsort(X.Xa_s, t, sizeof(xRealSort), sort_real);

	// With t=4 statistics 0.2, 0.4, 0.6 and 1.0 the median is 0.5 and lambda 0.5/0.456≈1.096; a
	// lambda below 1 is raised to 1, so the GC step only shrinks statistics.
	const double R_median = (t % 2) ? X.Xa_s[t / 2].V
		: (X.Xa_s[t / 2 - 1].V + X.Xa_s[t / 2].V) / 2.0;
	double R_gc = R_median / 0.456;
	if (R_gc < 1.0)
		R_gc = 1.0;
	double R_sum = 0.0;
	for (unsigned i = 0; i < t; i++)
		R_sum += X.Xa_s[i].V;
	__notice(1, S_func, "Genomic control 'lambda' is [%g] (%s)\n", R_gc,
		"Computed from median of chi-squared statistics");
	__notice(1, S_func, "Mean chi-squared statistic is %g\n", R_sum / t);
	__notice(1, S_func, "Correcting for %d tests\n", (int)t);

	const double T = (double)t;
	X.Ra_gc.resize(t);
	X.Ra_holm.resize(t);
	X.Ra_sidakSS.resize(t);
	X.Ra_sidakSD.resize(t);
	X.Ra_bh.resize(t);
	X.Ra_by.resize(t);
	for (unsigned i = 0; i < t; i++) {
		const double p = X.Xa_p[i].V;
		// Reading Xa_s from its end pairs the i-th smallest p-value with the i-th largest
		// statistic, given that sort_real sorts ascending as the Holm and step-down factors also
		// need.
		X.Ra_gc[i] = P_chiSquare(X.Xa_s[t - 1 - i].V / R_gc, 1);
		const double R_holm = std::fmin(1.0, (T - i) * p);
		// The running maximum keeps Holm values non-decreasing: p = 0.01, 0.02, 0.04 with T=3 give
		// 0.03, 0.04, 0.04.
		X.Ra_holm[i] = i == 0 ? R_holm : std::fmax(X.Ra_holm[i - 1], R_holm);
		X.Ra_sidakSS[i] = 1.0 - std::pow(1.0 - p, T);
		const double R_sd = 1.0 - std::pow(1.0 - p, T - i);
		// Step-down Šidák uses the same running maximum over the shrinking exponent T-i.
		X.Ra_sidakSD[i] = i == 0 ? R_sd : std::fmax(X.Ra_sidakSD[i - 1], R_sd);
	}
	double R_a = 0.0;
	// R_a is the harmonic sum 1+1/2+...+1/t used by Benjamini-Yekutieli; t=3 gives 1.8333.
	for (unsigned k = 1; k <= t; k++)
		R_a += 1.0 / k;
	X.Ra_bh[t - 1] = X.Xa_p[t - 1].V;
	X.Ra_by[t - 1] = std::fmin(1.0, R_a * X.Xa_p[t - 1].V);
	// Walks from the second largest p-value down to the smallest, taking running minima so BH and
	// BY never rise as p falls: p = 0.01, 0.02, 0.04 with T=3 give BH 0.03, 0.03, 0.04. With t=1
	// the body never runs.
	for (unsigned i = t - 1; i-- > 0;) {
		const double p = X.Xa_p[i].V;
		X.Ra_bh[i] = std::fmin(X.Ra_bh[i + 1], std::fmin(1.0, (T / (i + 1)) * p));
		X.Ra_by[i] = std::fmin(X.Ra_by[i + 1], std::fmin(1.0, (T * R_a / (i + 1)) * p));
	}

	cExporter* Cp_out = cExporter::summon(S_suffix.c_str(), 0, EXPORT_DEFAULT);
	__output("OUTPUT", 36, 1, S_func, "Multiple-test corrected p-values are exported to [%s.%s]\n",
		outPrefix(), S_suffix.c_str());
	Cp_out->put("CHR\tVARIANT\tPOS\tALT\tP_ORIG\tGC\tP_BON\tP_HOLM\tP_SIDAKSS\tP_SIDAKSD\t"
		"P_FDRBH\tP_FDRBY\n");
	const bool B_indel = OPTION()->B_indel == 1;
	// Rows follow ascending p-value rather than variant order; Bonferroni, min(1, T·p), is
	// computed inline.
	for (unsigned i = 0; i < t; i++) {
		const xVariant& V = Cp_IO->Xa_vrt[X.Xa_p[i].i];
		const char* S_chr = getChrName2(V.chr);
		const char* S_name = V.name ? V.name : "";
		// The ALT column is the second indel text with --indel, otherwise the second allele
		// character, and <NA> when that is absent.
		if (B_indel) {
			if (V.indel2)
				Cp_out->fmt("%s\t%s\t%d\t%s", S_chr, S_name, V.pos, V.indel2);
			else
				Cp_out->fmt("%s\t%s\t%d\t<NA>", S_chr, S_name, V.pos);
		} else if (V.al2)
			Cp_out->fmt("%s\t%s\t%d\t%c", S_chr, S_name, V.pos, V.al2);
		else
			Cp_out->fmt("%s\t%s\t%d\t<NA>", S_chr, S_name, V.pos);
		const double p = X.Xa_p[i].V;
		Cp_out->fmt("\t%g\t%g\t%g\t%g\t%g\t%g\t%g\t%g\n", p, X.Ra_gc[i], std::fmin(1.0, T * p),
			X.Ra_holm[i], X.Ra_sidakSS[i], X.Ra_sidakSD[i], X.Ra_bh[i], X.Ra_by[i]);
	}
	delete Cp_out;
}

void multcomp(cIO* Cp_IO, const std::vector<double>& Ra_stat, const std::string& S_suffix)
{
	if (Cp_IO->N_vrt == 0)
		return;
	// A size beyond the unsigned range must not wrap onto the variant count.
	if (Ra_stat.size() != Cp_IO->N_vrt)
		__halt("multcomp", "SYSERR: Internal problem in multiple comparison routine");
	multcomp(Cp_IO, Ra_stat.data(), Cp_IO->N_vrt, S_suffix);
}

} // namespace TORVEL
