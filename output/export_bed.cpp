// The PLINK binary export (BED/BIM/FAM, by chromosome, family or gene) and
// the pieces every genotype export shares.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "export_common.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/exporter.h"
#include "output/plink_text.h"
#include "utils/genet.h"
#include "utils/util.h"

namespace TORVEL {

/*
 * Shared pieces
 */

namespace xport {

// Wraps the exporter that cExporter::summon returns for the suffix and type in an xWriter. Callers
// join a part prefix and an extension, e.g. "chr1." + "bed", and pass EXPORT_BINARY for genotype
// files.
xWriter open(const std::string& S_suffix, _xExportType X_type)
{
	return xWriter(cExporter::summon(S_suffix.c_str(), 0, X_type));
}

// Starts from the "2"/"1" case and control texts and switches to "1"/"0" when the form asks for
// 1/0 coding. An explicit case,control text then overrides either pair. The missing text is the
// --outmispheno value, or "-9" when that option is unset.
xPhenoText::xPhenoText(const cIO* Cp_IO)
{
	const cIO::xExportForm& X_form = Cp_IO->X_exportForm;
	S_case = "2";
	S_ctrl = "1";
	if (X_form.B_caseCtrl10) {
		S_case = "1";
		S_ctrl = "0";
	}
	if (!X_form.S_caseCtrl.empty())
		getOutCaCt(X_form.S_caseCtrl.c_str(), S_case, S_ctrl, "exportBED");
	const char* S_mis = OPTION()->S_outmispheno;
	S_missing = S_mis ? S_mis : "-9";
}

std::string xPhenoText::get(const cIO* Cp_IO, unsigned N_pheno, size_t N_samp) const
{
	// The plain "-9" covers a dataset with no phenotypes or an index past the last one, so callers
	// can always ask for phenotype 0. This early return ignores --outmispheno.
	if (!Cp_IO->N_pheno || !Cp_IO->Ra_pheno || N_pheno >= Cp_IO->N_pheno)
		return "-9";
	double R = Cp_IO->Ra_pheno[N_pheno][N_samp];
	if (R == KALDEN_NA_REAL)
		return S_missing;
	if (Cp_IO->Ba_isCont && Cp_IO->Ba_isCont[N_pheno]) {
		char S_num[64];
		snprintf(S_num, sizeof(S_num), "%g", R);
		return S_num;
	}
	// Any dichotomous value other than exactly 1.0 gets the control text, not only the control
	// code. A continuous 2.5 is printed as "2.5" by %g.
	return R == 1.0 ? S_case : S_ctrl;
}

const char* parentIID(const xSample* Xp)
{
	// A null parent pointer means an unknown parent, which PLINK-style ID columns write as "0".
	return Xp ? Xp->S_IID.c_str() : "0";
}

std::string phenoName(const cIO* Cp_IO, unsigned N_pheno)
{
	// A name set on the phenotype wins. Otherwise a single phenotype is "PHENOTYPE" and several
	// are numbered from 1, so index 0 of three becomes "PHENOTYPE1".
	if (N_pheno < Cp_IO->Xa_pheno.size() && !Cp_IO->Xa_pheno[N_pheno].S_name.empty())
		return Cp_IO->Xa_pheno[N_pheno].S_name;
	if (Cp_IO->N_pheno == 1)
		return "PHENOTYPE";
	return "PHENOTYPE" + std::to_string(N_pheno + 1);
}

std::string covName(const cIO* Cp_IO, unsigned N_cov)
{
	// Falls back to "COV" plus a 1-based number when the name pointer is null or the index is past
	// the named list; index 2 becomes "COV3".
	if (N_cov < Cp_IO->Xa_cov.size() && Cp_IO->Xa_cov[N_cov].S_name)
		return Cp_IO->Xa_cov[N_cov].S_name;
	return "COV" + std::to_string(N_cov + 1);
}

std::string allele1(const xVariant& X, bool B_indel)
{
	// B_indel picks the allele text instead of the single character. A null text and a zero
	// character both give "0".
	if (B_indel)
		return X.indel1 ? X.indel1 : "0";
	return X.al1 ? std::string(1, X.al1) : "0";
}

std::string allele2(const xVariant& X, bool B_indel)
{
	if (B_indel)
		return X.indel2 ? X.indel2 : "0";
	return X.al2 ? std::string(1, X.al2) : "0";
}

std::vector<unsigned> selected(size_t N, const char* Ba_mask)
{
	// Positions come out in ascending order. Later code relies on this order to detect contiguous
	// variant runs. A null mask lists every position from 0 to N-1.
	std::vector<unsigned> Na;
	Na.reserve(N);
	for (size_t i = 0; i < N; i++)
		if (!Ba_mask || Ba_mask[i])
			Na.push_back((unsigned)i);
	return Na;
}

std::vector<xPart> parts(cIO* Cp_IO, const std::vector<unsigned>& Na_vrt,
	const std::vector<unsigned>& Na_samp, bool B_chr, bool B_fam)
{
	std::vector<xPart> Xa;
	if (B_chr) {
		// Slots 1..m by chromosome, then the one of every other number
		const int m = OPTION()->N_chrCount;
		std::vector<std::vector<unsigned> > Na_slot((size_t)m + 1);
		for (unsigned v : Na_vrt) {
			int c = Cp_IO->Xa_vrt[v].chr;
			// Chromosome c in 1..m goes to slot c-1, and anything else goes to slot m, which is
			// named "chrUn.". With m = 24, a variant on chromosome 25 or 0 lands in "chrUn.".
			// Empty slots give no part.
			Na_slot[c >= 1 && c <= m ? (size_t)(c - 1) : (size_t)m].push_back(v);
		}
		for (int s = 0; s <= m; s++) {
			if (Na_slot[(size_t)s].empty())
				continue;
			xPart X;
			X.S_pre = std::string("chr") + (s < m ? getChrName2(s + 1) : "Un") + ".";
			X.Na_vrt.swap(Na_slot[(size_t)s]);
			X.Na_samp = Na_samp;
			Xa.push_back(std::move(X));
		}
		return Xa;
	}
	if (B_fam) {
		// Families in FID order, each with its selected samples in data order
		std::map<std::string, std::vector<unsigned> > Xm_fam;
		// std::map keeps the families sorted by FID. Because Na_samp is ascending, each family's
		// list stays in data order.
		for (unsigned i : Na_samp)
			Xm_fam[Cp_IO->Xa_sample[i]->S_FID].push_back(i);
		std::set<std::string> Xs_used;
		for (auto& X_it : Xm_fam) {
			// When a later FID yields a safe name that is already used, the suffixes _2, _3, ...
			// are tried on that safe name until one is free.
			std::string S_name = pathSafeName(X_it.first);
			// Two IDs that read alike once made safe must not share files
			for (unsigned n = 2; Xs_used.count(S_name); n++)
				S_name = pathSafeName(X_it.first) + "_" + std::to_string(n);
			Xs_used.insert(S_name);
			xPart X;
			X.S_pre = "fam." + S_name + ".";
			X.Na_vrt = Na_vrt;
			X.Na_samp.swap(X_it.second);
			Xa.push_back(std::move(X));
		}
		return Xa;
	}
	// Without a split there is a single part with an empty prefix, so the files are "<out>.bed",
	// "<out>.fam" and so on.
	xPart X;
	X.Na_vrt = Na_vrt;
	X.Na_samp = Na_samp;
	Xa.push_back(std::move(X));
	return Xa;
}

const signed char* cGenoSource::row(size_t N_samp, size_t N_from, size_t N_to)
{
	// A genotype matrix is returned in place, pointing into the sample's row at N_from, and N_to
	// is not used. Dosages are converted into Na_buf, which the next call overwrites.
	if (Cp_IO->Na_data)
		return Cp_IO->Na_data[N_samp] + N_from;
	const float* Ra = Cp_IO->Ra_dosage[N_samp];
	Na_buf.resize(N_to - N_from + 1);
	for (size_t v = N_from; v < N_to; v++) {
		float R = Ra[v];
		signed char N;
		// The missing marker is compared as a float because the dosages are stored as floats.
		if (R == (float)KALDEN_NA_REAL)
			N = -9;
		else if (!(R >= 0.0f && R <= 2.0f))
			__halt("exportBED", "Invalid genotype [%g] found", (double)R);
		else
			N = (signed char)(int)(R + 0.5f);
		Na_buf[v - N_from] = N;
	}
	return Na_buf.data();
}

void orientAlleles(cIO* Cp_IO)
{
	// Calls getMAF only when there are variants and some genotype source; otherwise the alleles
	// are left as they are.
	if (Cp_IO->N_vrt && (Cp_IO->Na_data || Cp_IO->Ra_dosage))
		Cp_IO->getMAF();
}

void checkGeno(const cIO* Cp_IO, size_t N_samp, unsigned N_vrt, int N_geno)
{
	if (N_geno == 0 || N_geno == 1 || N_geno == 2 || N_geno == -9)
		return;
	// The halt message carries the failing sample's FID and IID and the variant name, which is
	// empty when the variant is unnamed.
	const xSample* Xp = Cp_IO->Xa_sample[N_samp];
	const char* S_name = Cp_IO->Xa_vrt[N_vrt].name;
	__halt_format("exportGenotype", SYST_INVL_SNPDATA, S_name ? S_name : "",
		Xp->S_FID.c_str(), Xp->S_IID.c_str(), N_geno);
}

} // namespace xport

using namespace xport;

namespace {

// Bytes of BED blocks gathered before one write.
const size_t N_BEDCHUNK = (size_t)4 << 20;

// The 2-bit code of each genotype byte (index: the byte as unsigned): 0
// copies of allele 2 11, 1 copy 10, 2 copies 00, missing 01; 4 for any
// other value. Sample k of a block sits in bits 2(k mod 4) and up.
struct xBedCode {
	// Indexed by the genotype byte cast to unsigned char, so the missing value -9 lands at entry
	// 247.
	unsigned char N[256];
	xBedCode()
	{
		// Every entry starts at 4, a value no 2-bit code can take, so bit 2 of a looked-up code
		// flags an invalid genotype.
		memset(N, 4, sizeof(N));
		N[0] = 3;
		N[1] = 2;
		N[2] = 0;
		N[(unsigned char)(signed char)-9] = 1;
	}
};
const xBedCode X_bedCode;

[[noreturn]] void _invalidGeno(const char* S_func, int N_geno)
{
	// The gene export reports an invalid genotype without its value, while the other exports
	// include the value.
	if (!strcmp(S_func, "exportBEDgene"))
		__halt(S_func, "Invalid genotype found");
	__halt(S_func, "Invalid genotype [%d] found", N_geno);
}

// Packs four values (first in the low bits); any invalid value stops the
// run.
inline unsigned char _pack(const char* S_func, signed char a, signed char b, signed char c,
	signed char d)
{
	// Worked example: the values 0, 1, 2 and -9 map to the codes 3, 2, 0 and 1. They pack as 3 |
	// 2<<2 | 0<<4 | 1<<6, which is 75 (0x4B).
	unsigned A = X_bedCode.N[(unsigned char)a], B = X_bedCode.N[(unsigned char)b];
	unsigned C = X_bedCode.N[(unsigned char)c], D = X_bedCode.N[(unsigned char)d];
	// Reports the first invalid value of the four, checked in the order a, b, c, d.
	if ((A | B | C | D) & 4)
		_invalidGeno(S_func, A & 4 ? a : B & 4 ? b : C & 4 ? c : d);
	return (unsigned char)(A | (B << 2) | (C << 4) | (D << 6));
}

// Variant-major blocks of the listed variants over the listed samples
// (positions in the dataset), written in chunks of whole blocks. Samples
// are taken four rows at a time; the padding of a block's last byte is 0.
void _writeVariantMajor(const char* S_func, cExporter* Cp_out, cGenoSource& C_src,
	const std::vector<unsigned>& Na_vrt, const std::vector<unsigned>& Na_samp)
{
	// N_block is the number of bytes per variant, one per four samples, so 10 samples give 3. With
	// no samples or no variants, nothing is written after the header.
	const size_t S = Na_samp.size(), N_block = (S + 3) / 4;
	if (Na_vrt.empty() || !N_block)
		return;
	// With 3-byte blocks, N_per is 4194304 / 3 = 1398101 variants per chunk. It is then capped at
	// the variant count so the buffer is no larger than the whole output.
	size_t N_per = N_BEDCHUNK / N_block;
	if (N_per < 1)
		N_per = 1;
	if (N_per > Na_vrt.size())
		N_per = Na_vrt.size();
	// Na_buf holds one chunk: variant q of the chunk starts at byte q*N_block, and sample group
	// k/4 sits at offset k/4 within it. The pad row below has one more entry than there are
	// variants, so any chunk fits.
	std::vector<unsigned char> Na_buf(N_per * N_block);
	// A constant row of 2 copies gives the padding code 00
	std::vector<signed char> Na_pad(Na_vrt.size() + 1, 2);
	// The variant run of each chunk, read row by row
	for (size_t q0 = 0; q0 < Na_vrt.size(); q0 += N_per) {
		// q1 clips the last chunk. For example, 10 variants with N_per 4 give the chunks [0,4),
		// [4,8) and [8,10).
		const size_t q1 = q0 + N_per < Na_vrt.size() ? q0 + N_per : Na_vrt.size();
		// Contiguous variant numbers let the rows be read in place
		const unsigned N_first = Na_vrt[q0];
		// With ascending, distinct numbers such as selected() yields, equal spans mean the chunk's
		// variants are contiguous. Each sample row is then fetched with one call; otherwise each
		// variant is fetched singly.
		const bool B_run = Na_vrt[q1 - 1] - N_first == q1 - 1 - q0;
		for (size_t k = 0; k < S; k += 4) {
			const signed char* Np[4];
			// Each slot's Na_tmp keeps copied values alive until they are packed, because a dosage
			// result from row() is reused by the next call.
			std::vector<signed char> Na_tmp[4];
			for (size_t t = 0; t < 4; t++) {
				if (k + t >= S) {
					Np[t] = Na_pad.data();
					continue;
				}
				const size_t i = Na_samp[k + t];
				if (B_run)
					Np[t] = C_src.row(i, N_first, N_first + (q1 - q0));
				else {
					Na_tmp[t].resize(q1 - q0);
					for (size_t q = q0; q < q1; q++)
						Na_tmp[t][q - q0] = C_src.row(i, Na_vrt[q], Na_vrt[q] + 1)[0];
					Np[t] = Na_tmp[t].data();
				}
				// A dosage row lives in the source's buffer: copy it out
				if (C_src.isDosage() && B_run) {
					Na_tmp[t].assign(Np[t], Np[t] + (q1 - q0));
					Np[t] = Na_tmp[t].data();
				}
			}
			// Np_out[q * N_block] is byte k/4 of variant q's block within the chunk.
			unsigned char* Np_out = Na_buf.data() + k / 4;
			for (size_t q = 0; q < q1 - q0; q++)
				Np_out[q * N_block] = _pack(S_func, Np[0][q], Np[1][q], Np[2][q], Np[3][q]);
		}
		// A chunk is written only after all its sample groups are packed, so every write holds
		// whole variant blocks.
		Cp_out->write(Na_buf.data(), (q1 - q0) * N_block);
	}
}

// Sample-major blocks: one per listed sample over the listed variants.
void _writeSampleMajor(const char* S_func, cExporter* Cp_out, cGenoSource& C_src,
	const std::vector<unsigned>& Na_vrt, const std::vector<unsigned>& Na_samp)
{
	// Here N_block is the number of bytes per sample over the V variants, and a chunk holds N_per
	// samples.
	const size_t V = Na_vrt.size(), N_block = (V + 3) / 4;
	if (!N_block || Na_samp.empty())
		return;
	size_t N_per = N_BEDCHUNK / N_block;
	if (N_per < 1)
		N_per = 1;
	std::vector<unsigned char> Na_buf(N_per * N_block);
	// Entries past V keep the initial value 2 for every sample and so pack as 00 padding. For
	// example, V = 5 gives 2 blocks, and entries 5 to 7 stay 2.
	std::vector<signed char> Na_val(N_block * 4, 2);
	size_t N_fill = 0;
	// For ascending selected variants, a last index of V-1 means every variant from 0 to V-1 is
	// selected, so a single row call covers them all.
	const bool B_all = !V || Na_vrt[V - 1] == V - 1;
	for (unsigned i : Na_samp) {
		if (B_all) {
			const signed char* Np = C_src.row(i, 0, V);
			memcpy(Na_val.data(), Np, V);
		} else
			for (size_t q = 0; q < V; q++)
				Na_val[q] = C_src.row(i, Na_vrt[q], Na_vrt[q] + 1)[0];
		unsigned char* Np_out = Na_buf.data() + N_fill * N_block;
		for (size_t b = 0; b < N_block; b++)
			Np_out[b] = _pack(S_func, Na_val[4 * b], Na_val[4 * b + 1], Na_val[4 * b + 2],
				Na_val[4 * b + 3]);
		// A full chunk is flushed and refilled from the start; the remainder is written after the
		// loop.
		if (++N_fill == N_per) {
			Cp_out->write(Na_buf.data(), N_fill * N_block);
			N_fill = 0;
		}
	}
	if (N_fill)
		Cp_out->write(Na_buf.data(), N_fill * N_block);
}

void _writeFam(cIO* Cp_IO, cExporter* Cp_out, const xPhenoText& X_phe,
	const std::vector<unsigned>& Na_samp, bool B_fid)
{
	// Only phenotype 0 fills the last column. Without B_fid the FID column is dropped and the IID
	// comes first.
	for (unsigned i : Na_samp) {
		const xSample* Xp = Cp_IO->Xa_sample[i];
		std::string S_phe = X_phe.get(Cp_IO, 0, i);
		if (B_fid)
			Cp_out->fmt("%s %s %s %s %d %s\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(),
				parentIID(Xp->Xp_pat), parentIID(Xp->Xp_mat), (int)Xp->N_sex, S_phe.c_str());
		else
			Cp_out->fmt("%s %s %s %d %s\n", Xp->S_IID.c_str(), parentIID(Xp->Xp_pat),
				parentIID(Xp->Xp_mat), (int)Xp->N_sex, S_phe.c_str());
	}
}

// One BIM line. The distance column is "%g", or a plain 0 for the gene form.
void _writeBim(cExporter* Cp_out, const xVariant& X, bool B_indel, bool B_zeroDist)
{
	const int N_chr = plinkChrCode(X.chr);
	const char* S_name = X.name ? X.name : "";
	char S_dist[64];
	if (B_zeroDist)
		strcpy(S_dist, "0");
	else
		snprintf(S_dist, sizeof(S_dist), "%g", X.gdist);
	// An allele counts as present when its text is non-null (indel form) or its character is
	// nonzero. Allele 2 goes in the fifth column and allele 1 in the sixth. With only allele 1 the
	// fifth is "0"; without allele 1 both are "0", even when allele 2 is set.
	const bool B_has1 = B_indel ? X.indel1 != nullptr : X.al1 != 0;
	const bool B_has2 = B_indel ? X.indel2 != nullptr : X.al2 != 0;
	if (B_has1 && B_has2)
		Cp_out->fmt("%d %s %s %d %s %s\n", N_chr, S_name, S_dist, X.pos,
			allele2(X, B_indel).c_str(), allele1(X, B_indel).c_str());
	else if (B_has1)
		Cp_out->fmt("%d %s %s %d 0 %s\n", N_chr, S_name, S_dist, X.pos,
			allele1(X, B_indel).c_str());
	else
		Cp_out->fmt("%d %s %s %d 0 0\n", N_chr, S_name, S_dist, X.pos);
}

} // namespace

void cIO::getChrwiseVariantCount(unsigned* Na_counts, const char* Ba_vrtMask)
{
	// Na_counts needs N_chrCount + 1 entries, using the same slots as parts(): slot c-1 for
	// chromosome c in 1..m and slot m for the rest. Masked-out variants are skipped, and a null
	// mask counts every variant.
	const int m = OPTION()->N_chrCount;
	for (int c = 0; c <= m; c++)
		Na_counts[c] = 0;
	for (size_t v = 0; v < Xa_vrt.size(); v++) {
		if (Ba_vrtMask && !Ba_vrtMask[v])
			continue;
		int c = Xa_vrt[v].chr;
		Na_counts[c >= 1 && c <= m ? c - 1 : m]++;
	}
}

void cIO::exportBED(unsigned variantMajor, const char* Ba_vrtMask, const char* Ba_sampMask)
{
	static const char* const S_func = "exportBED";
	cOption* Cp_opt = OPTION();
	const char* S_pre = outPrefix();
	if (Cp_opt->S_outmisgeno)
		__output("WARNING", 31, 1, S_func, "BED conversion does not affected by --outmisgeno\n");
	if (X_exportForm.B_phenoOnly)
		__output("WARNING", 31, 1, S_func,
			"BED file does not support --outphenoonly, will be ignored\n");

	// The splits apply to the variant-major layout only
	const bool B_chr = variantMajor && X_exportForm.B_chrSplit;
	// A chromosome split takes precedence over a family split, and sample-major export always
	// writes a single part.
	const bool B_fam = variantMajor && !B_chr && X_exportForm.B_famSplit;
	if (B_chr)
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.bed] "
			"[%s.chr***.fam] [%s.chr***.bim]\n", S_pre, S_pre, S_pre);
	else if (B_fam)
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.fam.***.bed] "
			"[%s.fam.***.fam] [%s.fam.***.bim]\n", S_pre, S_pre, S_pre);
	else
		__output("OUTPUT", 36, 1, S_func,
			"Final dataset is exported with [%s.bed] [%s.fam] [%s.bim]\n", S_pre, S_pre, S_pre);
	// Halts when the variant count and the variant array disagree, before any file gets genotype
	// data.
	if (N_vrt != Xa_vrt.size())
		__halt(S_func, "SYSERR : Variant info array size != # variants");

	std::map<std::string, std::string> Xm_flag;
	if (Cp_opt->S_makeflag)
		loadFlags(Cp_opt->S_makeflag, Xm_flag);
	// A "nofid" entry in the --makeflag file drops the FID column from every FAM file.
	const bool B_fid = !Xm_flag.count("nofid");
	const bool B_indel = Cp_opt->B_indel == 1;
	const xPhenoText X_phe(this);
	cGenoSource C_src(this);
	// Halts only when there are both variants and samples but no source, so an empty dataset still
	// gets its header and ID files.
	if (!C_src.hasData() && N_vrt && N_sample)
		__halt(S_func, "SYSERR : No genotype data to export");

	// Runs before any part is written, so every part's BIM and BED see the dataset in the same
	// state.
	orientAlleles(this);

	const std::vector<unsigned> Na_vrt = selected(Xa_vrt.size(), Ba_vrtMask);
	const std::vector<unsigned> Na_samp = selected(Xa_sample.size(), Ba_sampMask);
	if (!variantMajor)
		__notice(1, S_func,
			"Sample-wise BED export does not support --split and --famsplit, will be ignored\n");
	// Each part gets its own BED, FAM and BIM named with its prefix, and all parts read from the
	// same C_src.
	for (const xPart& X_part : parts(this, Na_vrt, Na_samp, B_chr, B_fam)) {
		// Every genotype file is binary, whatever --gz says
		xWriter Cp_bed = xport::open(X_part.S_pre + "bed", EXPORT_BINARY);
		xWriter Cp_fam = xport::open(X_part.S_pre + "fam");
		xWriter Cp_bim = xport::open(X_part.S_pre + "bim");
		_writeFam(this, Cp_fam.get(), X_phe, X_part.Na_samp, B_fid);
		for (unsigned v : X_part.Na_vrt)
			_writeBim(Cp_bim.get(), Xa_vrt[v], B_indel, false);
		// The two fixed leading bytes are followed by the mode byte, which is 1 for variant-major
		// and 0 for sample-major.
		const unsigned char Na_hdr[3] = { 0x6C, 0x1B, (unsigned char)(variantMajor ? 1 : 0) };
		Cp_bed->write(Na_hdr, 3);
		if (variantMajor)
			_writeVariantMajor(S_func, Cp_bed.get(), C_src, X_part.Na_vrt, X_part.Na_samp);
		else
			_writeSampleMajor(S_func, Cp_bed.get(), C_src, X_part.Na_vrt, X_part.Na_samp);
	}
}

// Only the variant-major layout is written. Each gene's variant indices are taken in the listed
// order, and each gene writes "<out>.<gene>.bed/.fam/.bim" over all selected samples.
void cIO::exportBEDgene(unsigned variantMajor,
	const std::map<std::string, std::vector<int> >& Xm_geneDef, const char* Ba_sampMask)
{
	static const char* const S_func = "exportBEDgene";
	const char* S_pre = outPrefix();
	__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.***.bed] [%s.***.fam] "
		"[%s.***.bim] by gene definition\n", S_pre, S_pre, S_pre);
	if (N_vrt != Xa_vrt.size())
		__halt(S_func, "SYSERR : Variant info array size != # variants");
	if (!variantMajor)
		__halt(S_func, "Still not supported");
	const xPhenoText X_phe(this);
	cGenoSource C_src(this);
	orientAlleles(this);
	const std::vector<unsigned> Na_samp = selected(Xa_sample.size(), Ba_sampMask);

	std::set<std::string> Xs_used;
	const int N_gene = (int)Xm_geneDef.size();
	int N_done = 0;
	for (const auto& X_gene : Xm_geneDef) {
		std::vector<unsigned> Na_vrt;
		for (int v : X_gene.second) {
			// Any negative index or index past the variant array halts the run before that gene's
			// files are opened.
			if (v < 0 || (size_t)v >= Xa_vrt.size())
				__halt(S_func, "Gene [%s] refers to variant index [%d] outside the dataset "
					"[%u variants]", X_gene.first.c_str(), v, N_vrt);
			Na_vrt.push_back((unsigned)v);
		}
		std::string S_name = pathSafeName(X_gene.first);
		// Genes whose names become equal once made safe get the suffixes _2, _3, ..., just as
		// families do in parts().
		for (unsigned n = 2; Xs_used.count(S_name); n++)
			S_name = pathSafeName(X_gene.first) + "_" + std::to_string(n);
		Xs_used.insert(S_name);

		xWriter Cp_bed = xport::open(S_name + ".bed", EXPORT_BINARY);
		xWriter Cp_fam = xport::open(S_name + ".fam");
		xWriter Cp_bim = xport::open(S_name + ".bim");
		// The gene form always writes the FID column, whatever the flags say.
		_writeFam(this, Cp_fam.get(), X_phe, Na_samp, true);
		for (unsigned v : Na_vrt) {
			const xVariant& X = Xa_vrt[v];
			// Allele texts whenever the variant has an allele-1 text
			_writeBim(Cp_bim.get(), X, X.indel1 != nullptr, true);
		}
		const unsigned char Na_hdr[3] = { 0x6C, 0x1B, 0x01 };
		Cp_bed->write(Na_hdr, 3);
		_writeVariantMajor("exportBEDgene", Cp_bed.get(), C_src, Na_vrt, Na_samp);
		// The \r keeps the progress on one line, and the notice after the loop ends it with a
		// newline. With no genes it prints [0/0].
		__notice(0, S_func, "[%d/%d] genes written...\r", ++N_done, N_gene);
	}
	__notice(1, S_func, "[%d/%d] genes written...\n", N_done, N_gene);
}

} // namespace TORVEL
