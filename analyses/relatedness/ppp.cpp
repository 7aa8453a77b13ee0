// Founder allele frequencies (PPP coefficients), the masks of the variants
// used for relationship estimation, the standardised genotypes and the
// dataset's access to them.
#include "analyses/relatedness/ppp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "analyses/family/fam.h"
#include "core/common.h"
#include "dataset/io_dist.h"
#include "dataset/io.h"
#include "core/option.h"
#include "core/worker.h"
#include "core/exporter.h"
#include "dataset/table.h"
#include "utils/genet.h"
#include "utils/linalg/matrix_export.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

const char* const S_pppSrc = "analyses/relatedness/ppp.cpp";

// X is known by its name; Y by a name beginning with "Y".
bool _isX(int N_chr)
{
	return N_chr >= 1 && !strcmp(getChrName2(N_chr), "X");
}

bool _isY(int N_chr)
{
	return N_chr >= 1 && getChrName2(N_chr)[0] == 'Y';
}

// Per chromosome code from 0 to the last code: 1 for X, 2 for Y, else 0
// (codes beyond the table are neither).
std::vector<char> _chrClassTable()
{
	int N_last = OPTION()->N_chrCount;
	std::vector<char> Ba_cls(N_last >= 0 ? (size_t)N_last + 1 : 1, 0);
	for (int c = 0; c <= N_last; c++)
		Ba_cls[(size_t)c] = _isX(c) ? 1 : _isY(c) ? 2 : 0;
	return Ba_cls;
}

char _chrClass(const std::vector<char>& Ba_tab, int N_chr)
{
	return N_chr >= 0 && (size_t)N_chr < Ba_tab.size() ? Ba_tab[(size_t)N_chr] : 0;
}

// The allele-2 count, the allele count and the ploidy of one variant from
// its sums per sex class (S, N at 3 x variant), by its chromosome class.
void _pppTerms(const double* S, const uint32_t* N, char B_cls, double& R_a, double& R_b,
	double& R_t)
{
	if (B_cls == 1) {
		R_a = S[0] + S[1];
		R_b = 2.0 * N[1] + (double)N[0];
		R_t = 1.0;
	} else if (B_cls == 2) {
		R_a = S[0];
		R_b = (double)N[0];
		R_t = 1.0;
	} else {
		R_a = S[0] + S[1] + S[2];
		R_b = 2.0 * ((double)N[0] + (double)N[1] + (double)N[2]);
		R_t = 2.0;
	}
}

void _pppSet(double R_a, double R_b, double R_t, double* Rp_ppp, double* Rp_scale)
{
	double R_p = (R_a + 0.5) / (R_b + 1.0);
	*Rp_ppp = R_p;
	*Rp_scale = std::sqrt(R_t * R_p * (1.0 - R_p));
}

int _sexClass(const xSample* Xp)
{
	return Xp->N_sex == 1 ? 0 : Xp->N_sex == 2 ? 1 : 2;
}

// Rows ahead of the one summed whose piece is asked for, and the longest
// piece so asked for (longer rows stream on their own)
const unsigned N_sumAhead = 8;
const unsigned N_sumAheadMax = 8192;

template <typename T>
T* _alignedArray(size_t N, const char* S_func, int N_line)
{
	return (T*)_sseAlloc(N ? N : 1, sizeof(T), S_func, S_pppSrc, N_line);
}

} // namespace

cPPPAnalysisV2::cPPPAnalysisV2(cIO* Cp_inpIO, cFamStrAnalysis* Cp_inpFamStr, char B_inpMode)
	: cAnalysis(Cp_inpIO), B_mode(B_inpMode), Cp_famStr(Cp_inpFamStr)
{
	cOption* Cp_opt = OPTION();
	B_useMF = Cp_opt->isAssigned("usemf") ? 1 : 0;
	if (Cp_opt->B_founderonly == 1 && B_useMF)
		__halt_format("cPPPAnalysisV2", CANT_EXCL_OPT, "--founderonly", "--usemf");
	if (Cp_IO->Ra_dosage && Cp_opt->isAssigned("dosage") && Cp_opt->isAssigned("corpearson")) {
		__notice(1, "cPPPAnalysisV2", "--dosage with --corpearson, PPP does not required so "
			"pass\n");
		return;
	}
	// Not cleared here: the estimates set every value (first touched by the
	// threads that make them), and run() clears both when it makes none
	unsigned N_vrt = Cp_IO->N_vrt;
	Ra_ppp = new double[N_vrt ? N_vrt : 1];
	Ra_scale = _alignedArray<double>(N_vrt, "cPPPAnalysisV2", __LINE__);
}

cPPPAnalysisV2::~cPPPAnalysisV2()
{
	deallocMatrix(Ra_missFounderGeno, Xm_missFounder.size(), (void*)1);
	delete[] Ra_ppp;
	free(Ra_scale);
	free(Fa_corMask);
	free(Ba_corMask);
}

void cPPPAnalysisV2::run()
{
	const char* S_func = "cPPPAnalysisV2::run";
	cOption* Cp_opt = OPTION();
	if (Cp_opt->isAssigned("expression")) {
		__output("WARNING", 31, 1, S_func, "Skip PPP calculation for expression dataset\n");
		if (Ra_ppp) {
			memset(Ra_ppp, 0, sizeof(double) * (Cp_IO->N_vrt ? Cp_IO->N_vrt : 1));
			memset(Ra_scale, 0, sizeof(double) * Cp_IO->N_vrt);
		}
		return;
	}
	if (!Ra_ppp)
		return;  // dosage with --corpearson: nothing to estimate

	// 1. Default range of the relationship variants
	if (!Cp_opt->isAssigned("cormaf")) {
		Cp_opt->assign("cormaf", nullptr, 1);
		Cp_opt->refreshMember("cormaf");
	}

	// The estimates refer to allele 2, so the orientation of every variant
	// (allele 2 = the founders' minor allele) is settled first; it is cached
	// when finalisation already made it.
	if (Cp_IO->N_vrt)
		Cp_IO->getMAF();

	// 2. Founders without data, each once
	for (auto& X_fam : Cp_IO->Xm_family)
		for (xSample* Xp : X_fam.second.Xp_founders)
			if (Xp && Xp->B_isMissing && !Xm_missFounder.count(Xp->S_IID))
				Xm_missFounder[Xp->S_IID] = Xp;
	__notice(1, S_func, "%d missing founders were found\n", (int)Xm_missFounder.size());

	// 3. (off in this program) imputation of the missing founders
	if (B_useMF && !Xm_missFounder.empty()) {
		size_t N_miss = Xm_missFounder.size();
		__notice(1, S_func, "--usemf assigned, performing imputation of missing founders...\n");
		Ra_missFounderGeno = new double*[N_miss]();
		unsigned N_row = 0;
		for (auto& X_it : Xm_missFounder) {
			Ra_missFounderGeno[N_row] = _alignedArray<double>(Cp_IO->N_vrt, S_func, __LINE__);
			memset(Ra_missFounderGeno[N_row], 0, sizeof(double) * Cp_IO->N_vrt);
			_doImpute(X_it.second, N_row);
			Xm_missFounderIdx[X_it.first] = N_row;
			N_row++;
			__notice(0, S_func, "%d/%d missing founders imputed\r", (int)N_row, (int)N_miss);
		}
		__output("NOTE", 32, 1, S_func, "[%d] missing founders imputed\n", (int)N_row);
		if (N_row != Xm_missFounder.size())
			__halt_format(S_func, SYST_INVL_EXPCOUNT, "# of imputed samples", (int)N_row,
				"# of missing founders", (int)N_miss);
	}

	// 4. Estimates
	_doCalcPPP();

	// 5. Table of the estimates
	if (Cp_opt->B_verbose) {
		cTableExporter C_tab("ppp", "r", "PPP coefficient", 1, 1, "PPP");
		for (unsigned j = 0; j < Cp_IO->N_vrt; j++)
			C_tab.writeVariant(&Cp_IO->Xa_vrt[j], Ra_ppp[j]);
	}

	// 6. Masks
	unsigned N_vrt = Cp_IO->N_vrt;
	Fa_corMask = _alignedArray<uint32_t>(N_vrt, S_func, __LINE__);
	Ba_corMask = _alignedArray<char>(N_vrt, S_func, __LINE__);
	N_exclVariant = N_exclSexVariant = 0;
	if (N_vrt)
		Cp_IO->getMAF();
	int N_auto = Cp_opt->N_autoCount;
	for (unsigned j = 0; j < N_vrt; j++) {
		bool B_sex = Cp_IO->Xa_vrt[j].chr > N_auto;
		if (!isInRange(Cp_opt->X_cormaf, Ra_ppp[j]) || B_sex) {
			Fa_corMask[j] = 0;
			Ba_corMask[j] = 0;
			N_exclVariant++;
			if (B_sex)
				N_exclSexVariant++;
		} else {
			Fa_corMask[j] = 0xFFFFFFFFu;
			Ba_corMask[j] = (char)0xFF;
		}
	}
}

void cPPPAnalysisV2::_getSampWiseSum(double* Ra_sum, uint32_t* Na_cnt, char B_full,
	unsigned N_samp, unsigned N_vrt, const char* Ba_count, const std::vector<xSample*>& Xa_samp,
	signed char** Na_data, const char* Ba_hap)
{
	// The rows taken whole are summed per class in integers, which the
	// sums of whole numbers in double equal in any order; small enough
	// datasets only, so that no integer sum can overflow.
	const bool B_int = B_full && N_samp <= (1u << 24);
	std::vector<int32_t> Na_int(B_int ? 3 * (size_t)N_vrt : 0, 0);
	uint32_t Na_rows[3] = { 0, 0, 0 };
	// A short piece of every row (the pool's pieces of variants): the piece
	// of the row N_sumAhead places further is asked for as a row is summed,
	// as the processor does not see it coming across the rows
	const bool B_ahead = N_vrt <= N_sumAheadMax;
	for (unsigned i = 0; i < N_samp; i++) {
		if (B_ahead && i + N_sumAhead < N_samp)
			for (unsigned j = 0; j < N_vrt; j += 64)
				__builtin_prefetch(Na_data[i + N_sumAhead] + j);
		if (Ba_count && !Ba_count[i])
			continue;
		int N_cls = _sexClass(Xa_samp[i]);
		const signed char* Na_row = Na_data[i];
		bool B_hemi = Ba_hap && N_cls == 0;
		if (B_int && !B_hemi) {
			int32_t* Np_sum = Na_int.data() + (size_t)N_cls * N_vrt;
			for (unsigned j = 0; j < N_vrt; j++)
				Np_sum[j] += Na_row[j];
			Na_rows[N_cls]++;
			continue;
		}
		if (B_full && !B_hemi) {
			for (unsigned j = 0; j < N_vrt; j++) {
				Ra_sum[3 * (size_t)j + N_cls] += (double)Na_row[j];
				Na_cnt[3 * (size_t)j + N_cls]++;
			}
			continue;
		}
		for (unsigned j = 0; j < N_vrt; j++) {
			int N_g = Na_row[j];
			if (N_g < 0)
				continue;
			if (B_hemi && Ba_hap[j]) {
				if (N_g == 1)
					continue;  // a heterozygous call of a single allele
				N_g >>= 1;
			}
			Ra_sum[3 * (size_t)j + N_cls] += (double)N_g;
			Na_cnt[3 * (size_t)j + N_cls]++;
		}
	}
	for (int N_cls = 0; N_cls < 3 && B_int; N_cls++) {
		if (!Na_rows[N_cls])
			continue;
		const int32_t* Np_sum = Na_int.data() + (size_t)N_cls * N_vrt;
		for (unsigned j = 0; j < N_vrt; j++) {
			Ra_sum[3 * (size_t)j + N_cls] += (double)Np_sum[j];
			Na_cnt[3 * (size_t)j + N_cls] += Na_rows[N_cls];
		}
	}
}

void cPPPAnalysisV2::_getSampWiseSum(double* Ra_sum, uint32_t* Na_cnt, char B_full,
	unsigned N_samp, unsigned N_vrt, const char* Ba_count, const std::vector<xSample*>&,
	float** Ra_data)
{
	for (unsigned i = 0; i < N_samp; i++) {
		if (Ba_count && !Ba_count[i])
			continue;
		for (unsigned j = 0; j < N_vrt; j++) {
			float R_d = Ra_data[i][j];
			if (!B_full && R_d == (float)KALDEN_NA_REAL)
				continue;
			Ra_sum[3 * (size_t)j + 2] += (double)R_d;
			Na_cnt[3 * (size_t)j + 2]++;
		}
	}
}

namespace {

// The sample-wise sums of the genotype bytes in pieces of variants on the
// pool threads: each variant's sums still run over the samples in order.
// With Ra_ppp set, each piece's estimates are made from its sums on the
// thread that summed them (the sums stay in the thread's own buffers);
// otherwise the sums go to Ra_sum and Na_cnt. Pieces of about N_sumPiece
// variants, as many for every thread (so that no thread is left alone with
// the last piece), a multiple of 64 each.
const unsigned N_sumPiece = 1024;

unsigned _pieceLength(unsigned N_vrt, unsigned N_thread)
{
	const uint64_t N_per = (uint64_t)(N_thread ? N_thread : 1) * N_sumPiece;
	const uint64_t N_pieces = ((uint64_t)N_vrt + N_per - 1) / N_per * (N_thread ? N_thread : 1);
	const uint64_t N_len = ((uint64_t)N_vrt + N_pieces - 1) / N_pieces;
	return (unsigned)((N_len + 63) / 64 * 64);
}

struct xSumJob {
	double* Ra_sum = nullptr;
	uint32_t* Na_cnt = nullptr;
	double* Ra_ppp = nullptr;
	double* Ra_scale = nullptr;
	char B_full = 0;
	unsigned N_samp = 0, N_vrt = 0;
	unsigned N_piece = N_sumPiece;    // variants of a piece
	const char* Ba_count = nullptr;
	const std::vector<xSample*>* Xa_samp = nullptr;
	signed char** Na_data = nullptr;
	const char* Ba_hap = nullptr;     // per variant its chromosome class
	std::atomic<unsigned> N_next{0};
	bool B_given = false;
};

int thr_sampWiseSum(int, void* Vp_shared, void*, void*)
{
	xSumJob* Xp = (xSumJob*)Vp_shared;
	std::vector<signed char*> Na_rows(Xp->N_samp ? Xp->N_samp : 1);
	const unsigned N_piece = Xp->N_piece;
	std::vector<double> Ra_sum(Xp->Ra_ppp ? 3 * (size_t)N_piece : 0);
	std::vector<uint32_t> Na_cnt(Xp->Ra_ppp ? 3 * (size_t)N_piece : 0);
	unsigned N_pieces = (unsigned)(((uint64_t)Xp->N_vrt + N_piece - 1) / N_piece);
	for (unsigned k; (k = Xp->N_next.fetch_add(1)) < N_pieces;) {
		unsigned j0 = k * N_piece;
		unsigned N_len = Xp->N_vrt - j0 < N_piece ? Xp->N_vrt - j0 : N_piece;
		for (unsigned i = 0; i < Xp->N_samp; i++)
			Na_rows[i] = Xp->Na_data[i] + j0;
		double* Rp_sum = Xp->Ra_sum + 3 * (size_t)j0;
		uint32_t* Np_cnt = Xp->Na_cnt + 3 * (size_t)j0;
		if (Xp->Ra_ppp) {
			std::fill(Ra_sum.begin(), Ra_sum.end(), 0.0);
			std::fill(Na_cnt.begin(), Na_cnt.end(), 0u);
			Rp_sum = Ra_sum.data();
			Np_cnt = Na_cnt.data();
		}
		cPPPAnalysisV2::_getSampWiseSum(Rp_sum, Np_cnt, Xp->B_full, Xp->N_samp, N_len,
			Xp->Ba_count, *Xp->Xa_samp, Na_rows.data(), Xp->Ba_hap + j0);
		if (!Xp->Ra_ppp)
			continue;
		for (unsigned j = 0; j < N_len; j++) {
			double R_a, R_b, R_t;
			_pppTerms(Rp_sum + 3 * (size_t)j, Np_cnt + 3 * (size_t)j, Xp->Ba_hap[j0 + j], R_a,
				R_b, R_t);
			_pppSet(R_a, R_b, R_t, Xp->Ra_ppp + j0 + j, Xp->Ra_scale + j0 + j);
		}
	}
	return 0;
}

// Every thread once, in one batch.
int dist_sampWiseSum(int N_cmd, int N_thread, void*, unsigned, void* Vp_shared, unsigned*)
{
	return distEveryThreadOnce(N_cmd, N_thread, ((xSumJob*)Vp_shared)->B_given, "dist_sampWiseSum");
}

// With every genotype present and every variant on an autosome, the
// frequency pass has already counted what the sample-wise sums give: the
// copies of allele 2 in the founders (all samples with Ba_count null), in
// the orientation that pass left, out of two per counted sample. Both are
// whole numbers, as the sums are, so the estimates are the same bits and the
// genotype bytes are not read again. False (nothing set) when any of this
// does not hold: a missing genotype, a sex chromosome, no settled pass.
bool _pppFromCounts(const cIO* Cp_IO, const char* Ba_count, const std::vector<char>& Ba_cls,
	double* Ra_ppp, double* Ra_scale)
{
	const unsigned N_vrt = Cp_IO->N_vrt, N_samp = Cp_IO->N_sample;
	if (!Cp_IO->Na_data || !Cp_IO->B_fullGeno || !Cp_IO->B_mafFinal || !Cp_IO->Xa_maf ||
			Cp_IO->Na_mafTyped.size() != N_vrt || N_samp > (1u << 30))
		return false;
	for (unsigned j = 0; j < N_vrt; j++)
		if (Ba_cls[j] || Cp_IO->Na_mafTyped[j] != N_samp)
			return false;
	uint64_t N_rows = N_samp;
	if (Ba_count) {
		N_rows = 0;
		for (unsigned i = 0; i < N_samp; i++)
			N_rows += Ba_count[i] ? 1 : 0;
	}
	const double R_b = 2.0 * (double)N_rows;
	for (unsigned j = 0; j < N_vrt; j++) {
		const _xMaf& X = Cp_IO->Xa_maf[j];
		if (!Ba_count && X.N_allele != 2 * N_samp)
			return false;
		_pppSet((double)(Ba_count ? X.N_minor : X.N_allMinor), R_b, 2.0, Ra_ppp + j,
			Ra_scale + j);
	}
	return true;
}

} // namespace

void cPPPAnalysisV2::_doCalcPPP()
{
	const char* S_func = "_doCalcPPP";
	unsigned N_vrt = Cp_IO->N_vrt;
	const char* Ba_count = OPTION()->B_empiall == 1 ? nullptr : Cp_IO->Ba_isFounder;
	const bool B_extra = B_useMF && Cp_famStr && Cp_IO->Na_data;

	// Chromosome class of every variant: 1 X, 2 Y, 0 other
	std::vector<char> Ba_cls(N_vrt ? N_vrt : 1, 0);
	{
		std::vector<char> Ba_tab = _chrClassTable();
		for (unsigned j = 0; j < N_vrt; j++)
			Ba_cls[j] = _chrClass(Ba_tab, Cp_IO->Xa_vrt[j].chr);
	}

	// The pool job over the genotype bytes, its outputs left to the caller
	auto fillJob = [&](xSumJob& X) {
		X.B_full = Cp_IO->B_fullGeno;
		X.N_samp = Cp_IO->N_sample;
		X.N_vrt = N_vrt;
		X.Ba_count = Ba_count;
		X.Xa_samp = &Cp_IO->Xa_sample;
		X.Na_data = Cp_IO->Na_data;
		X.Ba_hap = Ba_cls.data();
		X.N_piece = _pieceLength(N_vrt, (unsigned)WORKER()->getThreadCount());
	};

	if (!B_extra && _pppFromCounts(Cp_IO, Ba_count, Ba_cls, Ra_ppp, Ra_scale)) {
		__notice(1, S_func, "Sample-wise sum calculated\n");
		__notice(1, S_func, "%d/%d PPPs were processed\n", (int)N_vrt, (int)N_vrt);
		return;
	}

	// The genotype bytes on the pool: the estimates made beside the sums
	if (Cp_IO->Na_data && !B_extra && OPTION()->N_thread >= 2 && WORKER()->getThreadCount() >= 1
			&& N_vrt > N_sumPiece) {
		xSumJob X;
		fillJob(X);
		X.Ra_ppp = Ra_ppp;
		X.Ra_scale = Ra_scale;
		WORKER()->run(thr_sampWiseSum, dist_sampWiseSum, &X, nullptr, sizeof(unsigned));
		__notice(1, S_func, "Sample-wise sum calculated\n");
		__notice(1, S_func, "%d/%d PPPs were processed\n", (int)N_vrt, (int)N_vrt);
		return;
	}

	size_t N_cell = 3 * (size_t)N_vrt;
	std::vector<double> Ra_sum(N_cell ? N_cell : 1, 0.0);
	std::vector<uint32_t> Na_cnt(N_cell ? N_cell : 1, 0);
	if (Cp_IO->Na_data) {
		if (OPTION()->N_thread >= 2 && WORKER()->getThreadCount() >= 1 && N_vrt > N_sumPiece) {
			xSumJob X;
			fillJob(X);
			X.Ra_sum = Ra_sum.data();
			X.Na_cnt = Na_cnt.data();
			WORKER()->run(thr_sampWiseSum, dist_sampWiseSum, &X, nullptr, sizeof(unsigned));
		} else
			_getSampWiseSum(Ra_sum.data(), Na_cnt.data(), Cp_IO->B_fullGeno, Cp_IO->N_sample, N_vrt,
				Ba_count, Cp_IO->Xa_sample, Cp_IO->Na_data, Ba_cls.data());
	} else if (Cp_IO->Ra_dosage)
		_getSampWiseSum(Ra_sum.data(), Na_cnt.data(), Cp_IO->B_fullGeno, Cp_IO->N_sample, N_vrt,
			Ba_count, Cp_IO->Xa_sample, Cp_IO->Ra_dosage);
	__notice(1, S_func, "Sample-wise sum calculated\n");

	for (unsigned j = 0; j < N_vrt; j++) {
		double R_a, R_b, R_t;
		_pppTerms(&Ra_sum[3 * (size_t)j], &Na_cnt[3 * (size_t)j], Ba_cls[j], R_a, R_b, R_t);
		if (B_extra)
			for (auto& X_it : Cp_famStr->getNucFamData()) {
				double R_cnt = 0.0, R_sum = 0.0;
				_calcPPPcontribution(j, X_it.second, &R_cnt, &R_sum);
				R_a += R_sum;
				R_b += R_cnt;
			}
		_pppSet(R_a, R_b, R_t, &Ra_ppp[j], &Ra_scale[j]);
		if (j % 1000 == 0)
			__notice(0, S_func, "%d/%d PPPs were processed\r", (int)j, (int)N_vrt);
	}
	__notice(1, S_func, "%d/%d PPPs were processed\n", (int)N_vrt, (int)N_vrt);
}

template <typename T>
void _nrmComplete(float** Ra_out, T** Na_data, unsigned N_row, unsigned N_vrt,
	const std::vector<xVariant>&, const double* Ra_ppp, const double* Ra_scale,
	const char* Ba_mask)
{
	const T* Na_in = Na_data[N_row];
	float* Ra_row = Ra_out[N_row];
	for (unsigned j = 0; j < N_vrt; j++)
		if (Ba_mask[j])
			Ra_row[j] = (float)(((double)Na_in[j] - 2.0 * Ra_ppp[j]) / Ra_scale[j]);
}

template <typename T>
void _nrmIncomplete(float** Ra_out, T** Na_data, unsigned N_row, unsigned N_vrt,
	const std::vector<xVariant>&, const double* Ra_ppp, const double* Ra_scale,
	const char* Ba_mask)
{
	const T* Na_in = Na_data[N_row];
	float* Ra_row = Ra_out[N_row];
	for (unsigned j = 0; j < N_vrt; j++) {
		if (!Ba_mask[j])
			continue;
		if ((double)Na_in[j] == KALDEN_NA_REAL)
			Ra_row[j] = 0.0f;
		else
			Ra_row[j] = (float)(((double)Na_in[j] - 2.0 * Ra_ppp[j]) / Ra_scale[j]);
	}
}

template void _nrmComplete<signed char>(float**, signed char**, unsigned, unsigned,
	const std::vector<xVariant>&, const double*, const double*, const char*);
template void _nrmIncomplete<signed char>(float**, signed char**, unsigned, unsigned,
	const std::vector<xVariant>&, const double*, const double*, const char*);
template void _nrmComplete<float>(float**, float**, unsigned, unsigned,
	const std::vector<xVariant>&, const double*, const double*, const char*);
template void _nrmIncomplete<float>(float**, float**, unsigned, unsigned,
	const std::vector<xVariant>&, const double*, const double*, const char*);

namespace {

// One sample row of the normalisation. The row is cleared here first, so
// its pages are first touched by the thread that fills it.
void _normalizeRow(cIO* Cp_IO, cPPPAnalysisV2* Cp_ppp, float** Ra_out, unsigned N_row)
{
	memset(Ra_out[N_row], 0, _sseSize(Cp_IO->N_vrt, sizeof(float), "normalize", S_pppSrc,
		__LINE__));
	if (!Cp_IO->Na_data) {
		if (Cp_IO->B_fullGeno)
			_nrmComplete<float>(Ra_out, Cp_IO->Ra_dosage, N_row, Cp_IO->N_vrt, Cp_IO->Xa_vrt,
				Cp_ppp->Ra_ppp, Cp_ppp->Ra_scale, Cp_ppp->Ba_corMask);
		else
			_nrmIncomplete<float>(Ra_out, Cp_IO->Ra_dosage, N_row, Cp_IO->N_vrt, Cp_IO->Xa_vrt,
				Cp_ppp->Ra_ppp, Cp_ppp->Ra_scale, Cp_ppp->Ba_corMask);
	} else if (Cp_IO->B_fullGeno)
		_nrmComplete<signed char>(Ra_out, Cp_IO->Na_data, N_row, Cp_IO->N_vrt, Cp_IO->Xa_vrt,
			Cp_ppp->Ra_ppp, Cp_ppp->Ra_scale, Cp_ppp->Ba_corMask);
	else
		_nrmIncomplete<signed char>(Ra_out, Cp_IO->Na_data, N_row, Cp_IO->N_vrt, Cp_IO->Xa_vrt,
			Cp_ppp->Ra_ppp, Cp_ppp->Ra_scale, Cp_ppp->Ba_corMask);
}

} // namespace

int thr_normalize(int, void* Vp_shared, void* Vp_slot, void*)
{
	xNormalizeShared* Xp = (xNormalizeShared*)Vp_shared;
	unsigned N_row = *(unsigned*)Vp_slot;
	if (N_row < Xp->Cp_IO->N_sample)
		_normalizeRow(Xp->Cp_IO, Xp->Cp_ppp, Xp->Ra_out, N_row);
	return 0;
}

void cPPPAnalysisV2::normalize(float** Ra_rows)
{
	const char* S_func = "normalize";
	if (!Ba_corMask)
		__halt(S_func, "SYSERR: PPP analysis was not performed before normalization");
	unsigned N_sample = Cp_IO->N_sample;
	cOption* Cp_opt = OPTION();
	if (Cp_opt->N_thread < 2 || WORKER()->getThreadCount() < 1) {
		for (unsigned i = 0; i < N_sample; i++) {
			_normalizeRow(Cp_IO, this, Ra_rows, i);
			if (i % 100 == 0)
				__notice(0, S_func, "%d/%d samples were normalized\r", (int)i, (int)N_sample);
		}
	} else {
		xNormalizeShared X_shared = { Cp_IO, this, Ra_rows, Cp_IO->Na_data };
		WORKER()->run(thr_normalize, forAllSample_anaXthr, &X_shared, nullptr, sizeof(unsigned));
	}
	__notice(1, S_func, "%d/%d samples were normalized\n", (int)N_sample, (int)N_sample);

	if (Cp_opt->B_makenrm == 1)
		exportMatrix("nrm", (const float* const*)Ra_rows, N_sample, Cp_IO->N_vrt, nullptr,
			nullptr, 20, nullptr);
}

// ---- Dormant imputation of missing founders ----

void cPPPAnalysisV2::_doImpute(xSample* Xp_founder, unsigned N_row)
{
	const char* S_func = "_doImpute";
	if (!Xp_founder->B_isMissing)
		__halt_format(S_func, SYST_INVL_MISSFOUNDER, Xp_founder->S_FID.c_str(),
			Xp_founder->S_IID.c_str());
	std::vector<xNucFamily*> Xa_fam;
	if (Cp_famStr)
		for (auto& X_it : Cp_famStr->getNucFamData())
			if (X_it.second.Xp_pat == Xp_founder || X_it.second.Xp_mat == Xp_founder)
				Xa_fam.push_back(&X_it.second);
	double* Ra_row = Ra_missFounderGeno[N_row];
	for (unsigned j = 0; j < Cp_IO->N_vrt; j++) {
		unsigned N_count = 0;
		double R_sum = Cp_IO->Na_data ?
			_inferGeno(Cp_IO->Xa_vrt[j], Xp_founder, Xa_fam, Cp_IO->Na_data, N_count, j) :
			_inferGeno(Cp_IO->Xa_vrt[j], Xp_founder, Xa_fam, Cp_IO->Ra_dosage, N_count, j);
		Ra_row[j] = N_count ? R_sum / (double)N_count : KALDEN_NA_REAL;
	}
}

namespace {

// Inference over either genotype bytes or dosages.
template <typename T>
double _inferFrom(const xVariant& X_vrt, xSample* Xp_founder,
	std::vector<xNucFamily*>& Xa_fam, T** Na_data, unsigned& N_count, unsigned N_vrtIdx)
{
	const char* S_func = "_inferGeno";
	bool B_x = _isX(X_vrt.chr), B_y = _isY(X_vrt.chr);
	bool B_male = Xp_founder->N_sex == 1;
	double R_sum = 0.0;
	N_count = 0;
	if (B_y && !B_male)
		return 0.0;
	for (xNucFamily* Xp_fam : Xa_fam) {
		xSample* Xp_mate = Xp_fam->Xp_pat == Xp_founder ? Xp_fam->Xp_mat : Xp_fam->Xp_pat;
		// The mother's row when she has data, else the father's
		double R_mate = KALDEN_NA_REAL;
		bool B_mate = false;
		if (Xp_mate && Xp_mate->N_idx >= 0) {
			R_mate = (double)Na_data[Xp_mate->N_idx][N_vrtIdx];
			B_mate = R_mate != KALDEN_NA_REAL;
		}
		for (xSample* Xp_child : Xp_fam->Xa_childs) {
			if (Xp_child->B_isMissing)
				continue;
			if (Xp_child->N_idx < 0)
				__halt_format(S_func, SYST_NULL_CHILDGENO, Xp_child->S_FID.c_str(),
					Xp_child->S_IID.c_str(), Xp_founder->S_FID.c_str(), Xp_founder->S_IID.c_str());
			if (B_x && B_male && Xp_child->N_sex == 1)
				continue;
			if (B_y && Xp_child->N_sex != 1)
				continue;
			double R_child = (double)Na_data[Xp_child->N_idx][N_vrtIdx];
			if (R_child == KALDEN_NA_REAL)
				continue;
			if (B_y)
				R_sum += R_child;
			else if (B_mate)
				R_sum += 2.0 * R_child - R_mate;
			else
				R_sum += B_x && B_male ? R_child / 2.0 : R_child;
			N_count++;
		}
	}
	return R_sum;
}

} // namespace

double cPPPAnalysisV2::_inferGeno(xVariant& X_vrt, xSample* Xp_founder,
	std::vector<xNucFamily*>& Xa_fam, signed char** Na_data, unsigned& N_count, unsigned N_vrtIdx)
{
	return _inferFrom(X_vrt, Xp_founder, Xa_fam, Na_data, N_count, N_vrtIdx);
}

double cPPPAnalysisV2::_inferGeno(xVariant& X_vrt, xSample* Xp_founder,
	std::vector<xNucFamily*>& Xa_fam, float** Ra_data, unsigned& N_count, unsigned N_vrtIdx)
{
	return _inferFrom(X_vrt, Xp_founder, Xa_fam, Ra_data, N_count, N_vrtIdx);
}

void cPPPAnalysisV2::_calcPPPcontribution(unsigned N_vrtIdx, xNucFamily& X_fam,
	double* Rp_extraCount, double* Rp_extraSum)
{
	xSample* Xa_par[2] = { X_fam.Xp_pat, X_fam.Xp_mat };
	bool B_bothFounders = true, B_anyMissing = false;
	for (xSample* Xp : Xa_par) {
		if (!Xp || Xp->Xp_pat || Xp->Xp_mat)
			B_bothFounders = false;
		else if (Xp->B_isMissing)
			B_anyMissing = true;
	}
	if (!B_bothFounders || !B_anyMissing)
		return;
	// Available members: parents with data and children kept in the data
	std::vector<xSample*> Xa_avail;
	for (xSample* Xp : Xa_par)
		if (!Xp->B_isMissing && Xp->N_idx >= 0)
			Xa_avail.push_back(Xp);
	for (xSample* Xp : X_fam.Xa_childs)
		if (!Xp->B_isMissing && Xp->N_idx >= 0)
			Xa_avail.push_back(Xp);
	unsigned N_c = (unsigned)Xa_avail.size();
	if (!N_c)
		return;
	double R_d;
	if (N_c % 2) {
		double R_k = (double)(N_c / 2);
		R_d = R_k / (1.0 + R_k);
	} else
		R_d = (double)(N_c - 1) / (double)(N_c + 1);
	*Rp_extraCount += R_d + 1.0;
	for (xSample* Xp : Xa_avail) {
		int N_g = Cp_IO->Na_data[Xp->N_idx][N_vrtIdx];
		if (N_g >= 0)
			*Rp_extraSum += (1.0 - R_d) * (double)N_g;
	}
}

// ---- The dataset's standardised genotypes ----

float** cIO::getData(char B_noBuild)
{
	if (Ra_stdGeno || B_noBuild)
		return Ra_stdGeno;
	cPPPAnalysisV2* Cp_ppp = dynamic_cast<cPPPAnalysisV2*>(Cp_anaPPP);
	if (!Cp_ppp)
		__halt("getData", "SYSERR: PPP analysis required priorly!");
	float** Ra_rows = new float*[N_sample ? N_sample : 1]();
	// Allocated here, cleared and filled row by row by normalize()
	for (unsigned i = 0; i < N_sample; i++)
		Ra_rows[i] = (float*)_sseAlloc(N_vrt, sizeof(float), "getData", S_pppSrc, __LINE__);
	Cp_ppp->normalize(Ra_rows);
	Ra_stdGeno = Ra_rows;
	return Ra_stdGeno;
}

} // namespace TORVEL
