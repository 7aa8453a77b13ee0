// Dosage value distribution files: histograms of the loaded dosage values in
// bins of 0.001, one line per sample ("<--out>.sample.dist.dsg") and one for
// the whole dataset ("<--out>.entire.dist.dsg").
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "input/dosage.h"
#include "core/exporter.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_dsgSrc = "input/dosage_dist";

// Bin of a value: v x 1000 + 0.5 truncated toward zero, kept as a double
// (an integer value) so that it can be range-checked before conversion.
inline double _binOf(double R_v)
{
	return std::trunc(R_v * 1000.0 + 0.5);
}

// A value as the 32-bit float that would hold it (one too large for a float
// stays as it is and fails the bin limit).
inline double _asFloat(double R_v)
{
	return std::fabs(R_v) <= (double)FLT_MAX ? (double)(float)R_v : R_v;
}

// Appends the printf output of one value to a line.
template <typename T>
void _append(std::string& S_line, const char* S_fmt, T X_v)
{
	char S_buf[48];
	int N = snprintf(S_buf, sizeof(S_buf), S_fmt, X_v);
	if (N > 0) S_line.append(S_buf, (size_t)N < sizeof(S_buf) ? (size_t)N : sizeof(S_buf) - 1);
}

} // namespace

void exportDosageDist(cIO* Cp_io, double R_smallest, double R_largest)
{
	static const char S_func[] = "exportDosageDist";

	// Expression data keeps no range and a dataset without any value leaves
	// the initial 999999 / -999999: there is no bin to count
	if (!(R_smallest <= R_largest)) {
		__output("NOTE", 32, 1, S_func, "No dosage value range (expression values, or every "
			"value is missing), dosage distribution files are not written\n");
		return;
	}

	// Bins must stay exact integers in a double and in 64 bits
	const double R_binLimit = 9007199254740992.0;  // 2^53
	// The ends in the precision of the matrix: a value and its float can
	// fall in different bins (0.0025 in bin 3, 0.0025f in bin 2)
	double R_first = _binOf(_asFloat(R_smallest));
	double R_last = _binOf(_asFloat(R_largest));
	if (!(std::fabs(R_first) <= R_binLimit && std::fabs(R_last) <= R_binLimit))
		__halt_format(S_func, FAIL_MEMALLOC, INT_MAX, S_dsgSrc, __LINE__);
	int64_t N_first = (int64_t)R_first;
	size_t N_bin = (size_t)((int64_t)R_last - N_first + 1);

	const char* S_out = outPrefix();
	__notice(1, S_func, "Dosage distribution info will be exported to\n");
	__notice(1, S_func, "   [%s.entire.dist.dsg] that contains entire distribution\n", S_out);
	__notice(1, S_func, "   [%s.sample.dist.dsg] that contains sample-wise distribution\n", S_out);

	// Whole-dataset counts in 64 bits; a sample's counts never exceed N_vrt
	uint64_t* Na_entire = (uint64_t*)_sseAlloc(N_bin, sizeof(uint64_t), S_func, S_dsgSrc,
		__LINE__);
	memset(Na_entire, 0x00, N_bin * sizeof(uint64_t));
	uint32_t* Na_sample = (uint32_t*)_sseAlloc(N_bin, sizeof(uint32_t), S_func, S_dsgSrc,
		__LINE__);

	xWriter C_samp(cExporter::summon("sample.dist.dsg", 0, EXPORT_DEFAULT));
	__output("OUTPUT", 36, 1, S_func,
		"Sample-wise dosage value distribution is exported to [%s.sample.dist.dsg]\n", S_out);

	// Header: the lower value of every bin
	std::string S_line;
	for (size_t j = 0; j < N_bin; j++)
		_append(S_line, j + 1 < N_bin ? "%g\t" : "%g\n", (double)(N_first + (int64_t)j) / 1000.0);
	C_samp->put(S_line.c_str());

	const unsigned N_sample = Cp_io->N_sample;
	const unsigned N_vrt = Cp_io->N_vrt;
	const bool B_skipMissing = !Cp_io->B_fullGeno;
	for (unsigned i = 0; i < N_sample; i++) {
		memset(Na_sample, 0x00, N_bin * sizeof(uint32_t));
		const float* Rp_row = Cp_io->Ra_dosage[i];
		const xSample* Xp_samp = Cp_io->Xa_sample[i];
		for (unsigned j = 0; j < N_vrt; j++) {
			float R_v = Rp_row[j];
			if (B_skipMissing && R_v == (float)KALDEN_NA_REAL) continue;
			double R_bin = _binOf(R_v) - R_first;
			// A value outside the given range would count past the arrays
			if (!(R_bin >= 0.0 && R_bin < (double)N_bin))
				__halt(S_func, "Dosage value [%g] of sample [%s:%s] is outside the range [%g ~ %g]",
					(double)R_v, Xp_samp->S_FID.c_str(), Xp_samp->S_IID.c_str(), R_smallest,
					R_largest);
			size_t N_idx = (size_t)R_bin;
			Na_sample[N_idx]++;
			Na_entire[N_idx]++;
		}
		S_line = Xp_samp->S_FID;
		S_line += ':';
		S_line += Xp_samp->S_IID;
		for (size_t k = 0; k < N_bin; k++)
			_append(S_line, "\t%u", (unsigned)Na_sample[k]);
		S_line += '\n';
		C_samp->put(S_line.c_str());
		if ((i + 1) % 10 == 0)
			__notice(0, S_func, "%u/%u samples computed...\r", i + 1, N_sample);
	}
	__notice(1, S_func, "Dosage distribution has successfully calculated!\n");

	__output("OUTPUT", 36, 1, S_func,
		"Entire dosage value distribution is exported to [%s.entire.dist.dsg]\n", S_out);
	xWriter C_entire(cExporter::summon("entire.dist.dsg", 0, EXPORT_DEFAULT));
	for (size_t k = 0; k < N_bin; k++)
		C_entire->fmt("%g\t%llu\n", (double)(N_first + (int64_t)k) / 1000.0,
			(unsigned long long)Na_entire[k]);

	free(Na_entire);
	free(Na_sample);
	C_samp.reset();
	C_entire.reset();
}

} // namespace TORVEL
