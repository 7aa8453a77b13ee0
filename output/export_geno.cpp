// Genotype exports in the layouts of other tools: PLINK long format, GEN
// and BGEN with their sample files, Beagle and Merlin.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>
#include <zlib.h>

#include "export_common.h"
#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/plink.h"
#include "core/exporter.h"
#include "utils/genet.h"

namespace TORVEL {

using namespace xport;

namespace {

// What every layout needs: the parts (one, or one per chromosome slot), the
// sample positions, the allele texts and the missing-genotype text.
struct xGenoExport {
	cIO* Cp_IO;
	bool B_indel;
	std::string S_mis;
	std::vector<unsigned> Na_samp;
	std::vector<xPart> Xa_part;

	// Reads only the genotype matrix, so a dosage-only dataset with variants and samples halts.
	// Every sample and variant is taken, split by chromosome with --split but never by family.
	// S_mis, the text for a missing allele, is --outmisgeno or "0".
	xGenoExport(cIO* Cp, const char* S_func)
		: Cp_IO(Cp), B_indel(OPTION()->B_indel == 1)
	{
		const char* S_out = OPTION()->S_outmisgeno;
		S_mis = S_out ? S_out : "0";
		if (!Cp->Na_data && Cp->N_vrt && Cp->N_sample)
			__halt(S_func, "SYSERR : No genotype data to export");
		orientAlleles(Cp);
		Na_samp = selected(Cp->Xa_sample.size(), nullptr);
		Xa_part = parts(Cp, selected(Cp->Xa_vrt.size(), nullptr), Na_samp,
			Cp->X_exportForm.B_chrSplit != 0, false);
	}
	bool split() const { return Cp_IO->X_exportForm.B_chrSplit != 0; }
	// The checked genotype of sample position i at variant v.
	int geno(size_t i, unsigned v) const
	{
		// Reads Na_data directly, which the constructor requires. An invalid value halts through
		// checkGeno.
		int g = Cp_IO->Na_data[i][v];
		checkGeno(Cp_IO, i, v, g);
		return g;
	}
	// The two allele texts of a genotype; a heterozygote as allele 1, allele
	// 2, or the other way round with B_het21.
	std::string pair(int g, unsigned v, bool B_het21) const
	{
		// g counts copies of allele 2: 0 gives allele 1 twice, 2 gives allele 2 twice and -9 gives
		// the missing text twice. A heterozygote on A/G is "A G", or "G A" with B_het21.
		const xVariant& X = Cp_IO->Xa_vrt[v];
		if (g == -9)
			return S_mis + " " + S_mis;
		std::string S1 = allele1(X, B_indel), S2 = allele2(X, B_indel);
		if (g == 0)
			return S1 + " " + S1;
		if (g == 2)
			return S2 + " " + S2;
		return B_het21 ? S2 + " " + S1 : S1 + " " + S2;
	}
};

// The sample line start shared by the PLINK-style files: FID, IID, parents,
// sex.
std::string _sampleIds(const xSample* Xp)
{
	// Gives five space-separated columns, e.g. "F1 I1 0 0 2" for a sample with unknown parents.
	return Xp->S_FID + " " + Xp->S_IID + " " + parentIID(Xp->Xp_pat) + " " +
		parentIID(Xp->Xp_mat) + " " + std::to_string((int)Xp->N_sex);
}

std::string _num(const char* S_fmt, double R)
{
	char S[64];
	// Formats a single number into a 64-byte buffer with the given format.
	snprintf(S, sizeof(S), S_fmt, R);
	return S;
}

// The GEN/BGEN sample file: identifiers, the missing proportion 0, the sex
// column for GEN only, every phenotype by its own kind and every covariate.
void _writeSampleFile(cIO* Cp_IO, const std::string& S_suffix, bool B_sex)
{
	// The second header line types each column: "0 0 0" for the ID and missing columns, D for sex,
	// P for a continuous phenotype, B for a dichotomous one and C for a covariate. Phenotype and
	// covariate columns appear only when their arrays are loaded.
	xWriter Cp_out = xport::open(S_suffix);
	const xPhenoText X_phe(Cp_IO);
	const unsigned N_phe = Cp_IO->Ra_pheno ? Cp_IO->N_pheno : 0;
	const unsigned N_cov = Cp_IO->Ra_cov ? Cp_IO->N_cov : 0;
	std::string S = B_sex ? "ID_1 ID_2 missing sex" : "ID_1 ID_2 missing";
	for (unsigned p = 0; p < N_phe; p++)
		S += " " + phenoName(Cp_IO, p);
	for (unsigned c = 0; c < N_cov; c++)
		S += " " + covName(Cp_IO, c);
	S += B_sex ? "\n0 0 0 D" : "\n0 0 0";
	for (unsigned p = 0; p < N_phe; p++)
		S += Cp_IO->Ba_isCont && Cp_IO->Ba_isCont[p] ? " P" : " B";
	for (unsigned c = 0; c < N_cov; c++)
		S += " C";
	S += "\n";
	Cp_out->put(S.c_str());
	// Every sample of the dataset is written, identically for each part. The missing column is
	// _num("%g", 0.0), which is "0".
	for (size_t i = 0; i < Cp_IO->Xa_sample.size(); i++) {
		const xSample* Xp = Cp_IO->Xa_sample[i];
		S = Xp->S_FID + " " + Xp->S_IID + " " + _num("%g", 0.0);
		if (B_sex)
			S += " " + std::to_string((int)Xp->N_sex);
		for (unsigned p = 0; p < N_phe; p++)
			S += " " + X_phe.get(Cp_IO, p, i);
		for (unsigned c = 0; c < N_cov; c++)
			S += " " + _num("%g", Cp_IO->Ra_cov[c][i]);
		S += "\n";
		Cp_out->put(S.c_str());
	}
}

void _put32(std::string& S, uint32_t N)
{
	// Appends N as four bytes, least significant first, so 20 becomes the bytes 14 00 00 00 in
	// hex.
	for (int k = 0; k < 4; k++)
		S += (char)((N >> (8 * k)) & 0xFF);
}
void _put16(std::string& S, uint32_t N)
{
	// Appends the low two bytes of N, least significant first, so 10000 becomes 10 27 in hex.
	S += (char)(N & 0xFF);
	S += (char)((N >> 8) & 0xFF);
}

} // namespace

void cIO::exportLGEN()
{
	static const char* const S_func = "exportLGEN";
	const char* S_pre = outPrefix();
	if (X_exportForm.B_phenoOnly)
		__output("WARNING", 31, 1, S_func,
			"BED file does not support --outphenoonly, will be ignored\n");
	xGenoExport X(this, S_func);
	if (X.split())
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.lgen] "
			"[%s.chr***.map] [%s.chr***.fam]\n", S_pre, S_pre, S_pre);
	else
		__output("OUTPUT", 36, 1, S_func,
			"Final dataset is exported with [%s.lgen] [%s.map] [%s.fam]\n", S_pre, S_pre, S_pre);
	const xPhenoText X_phe(this);
	for (const xPart& X_part : X.Xa_part) {
		xWriter Cp_lgen = xport::open(X_part.S_pre + "lgen");
		xWriter Cp_map = xport::open(X_part.S_pre + "map");
		xWriter Cp_fam = xport::open(X_part.S_pre + "fam");
		// For each sample, its FAM line and its LGEN lines are written together, so the LGEN file
		// is sample-major. Heterozygotes are written in allele 1, allele 2 order.
		for (unsigned i : X.Na_samp) {
			const xSample* Xp = Xa_sample[i];
			Cp_fam->fmt("%s %s\n", _sampleIds(Xp).c_str(), X_phe.get(this, 0, i).c_str());
			std::string S_lines;
			// The sample's lines are gathered in S_lines and written with one put per sample.
			for (unsigned v : X_part.Na_vrt)
				S_lines += Xp->S_FID + "\t" + Xp->S_IID + "\t" + Xa_vrt[v].name + "\t" +
					X.pair(X.geno(i, v), v, false) + "\n";
			Cp_lgen->put(S_lines.c_str());
		}
		// The MAP lines follow in the part's variant order, with chromosome code, name, genetic
		// distance and position.
		for (unsigned v : X_part.Na_vrt)
			Cp_map->fmt("%d %s %g %d\n", plinkChrCode(Xa_vrt[v].chr), Xa_vrt[v].name,
				Xa_vrt[v].gdist, Xa_vrt[v].pos);
	}
}

void cIO::exportGEN()
{
	static const char* const S_func = "exportGEN";
	const char* S_pre = outPrefix();
	if (X_exportForm.B_phenoOnly)
		__output("WARNING", 31, 1, S_func,
			"GEN file does not support --outphenoonly, will be ignored\n");
	if (OPTION()->S_outmisgeno)
		__output("WARNING", 31, 1, S_func, "GEN conversion does not affected by --outmisgeno\n");
	xGenoExport X(this, S_func);
	if (X.split())
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.gen] "
			"[%s.chr***.sample]\n", S_pre, S_pre);
	else
		__output("OUTPUT", 36, 1, S_func,
			"Final dataset is exported with [%s.gen] [%s.sample]\n", S_pre, S_pre);
	// Indexed by the genotype g, the number of allele 2 copies.
	static const char* const Sa_prob[3] = { " 1 0 0", " 0 1 0", " 0 0 1" };
	for (const xPart& X_part : X.Xa_part) {
		xWriter Cp_gen = xport::open(X_part.S_pre + "gen");
		for (unsigned v : X_part.Na_vrt) {
			const xVariant& X_v = Xa_vrt[v];
			std::string S_al;
			// The indel form writes "<NA>" for a missing second text. The character form repeats
			// allele 1 when allele 2 is absent.
			if (X.B_indel)
				S_al = allele1(X_v, true) + " " + (X_v.indel2 ? X_v.indel2 : "<NA>");
			else
				S_al = allele1(X_v, false) + " " + (X_v.al2 ? allele2(X_v, false) :
					allele1(X_v, false));
			std::string S = "0 " + std::string(X_v.name) + " " + std::to_string(X_v.pos) + " " +
				S_al;
			for (unsigned i : X.Na_samp) {
				int g = X.geno(i, v);
				// A missing genotype (-9) gives all-zero probabilities. The values 0, 1 and 2 pick
				// Sa_prob[g], so g = 1 gives " 0 1 0".
				S += g < 0 ? " 0 0 0" : Sa_prob[g];
			}
			S += "\n";
			Cp_gen->put(S.c_str());
		}
		// Each part gets its own sample file, written after its GEN data and including the sex
		// column.
		_writeSampleFile(this, X_part.S_pre + "sample", true);
	}
}

void cIO::exportBGEN(char B_compressed)
{
	static const char* const S_func = "exportBGEN";
	const char* S_pre = outPrefix();
	if (X_exportForm.B_phenoOnly)
		__output("WARNING", 31, 1, S_func,
			"BED file does not support --outphenoonly, will be ignored\n");
	xGenoExport X(this, S_func);
	if (X.split())
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.bgen] "
			"[%s.chr***.sample]\n", S_pre, S_pre);
	else
		__output("OUTPUT", 36, 1, S_func,
			"Final dataset is exported with [%s.bgen] [%s.sample]\n", S_pre, S_pre);
	const cOption* Cp_opt = OPTION();
	// The character form is layout 0 (probabilities x 10000); the allele
	// texts need layout 1, whose probabilities are x 32768
	const bool B_text = X.B_indel;
	const uint32_t N_one = B_text ? 32768 : 10000;
	const size_t N = X.Na_samp.size();
	std::vector<uint16_t> Na_prob(3 * N);
	std::vector<unsigned char> Na_zip;
	// A compressed probability block of N samples fits in compressBound(6N) bytes, since each
	// sample has three 16-bit values. For 1000 samples that is 6000 input bytes. Na_zip is sized
	// once and reused for every variant.
	uLongf N_bound = 0;
	if (B_compressed) {
		N_bound = compressBound((uLong)(6 * N));
		Na_zip.resize(N_bound ? N_bound : 1);
	}
	for (const xPart& X_part : X.Xa_part) {
		// The genotype file is binary, whatever --gz says
		xWriter Cp_bgen = xport::open(X_part.S_pre + "bgen", EXPORT_BINARY);
		std::string S;
		// The header holds two fixed 20s, this part's variant count, the sample count and a zero.
		// The flags word follows, with bit 0 for compression and bit 2 for the text layout.
		_put32(S, 20);
		_put32(S, 20);
		_put32(S, (uint32_t)X_part.Na_vrt.size());
		_put32(S, (uint32_t)N);
		_put32(S, 0);
		_put32(S, (B_compressed ? 1u : 0u) | (B_text ? 1u << 2 : 0u));
		Cp_bgen->write(S.data(), S.size());
		for (unsigned v : X_part.Na_vrt) {
			const xVariant& X_v = Xa_vrt[v];
			const std::string S_id = "VARIANT" + std::to_string(v + 1);
			const std::string S_name = X_v.name ? X_v.name : "";
			S.clear();
			_put32(S, (uint32_t)N);
			if (!B_text) {
				// Layout 0 writes one width byte, then the ID and the name, each padded with NULs
				// to that width. "VARIANT7" (8 characters) and "rs12" (4 characters) give width 8,
				// with four NULs after "rs12".
				size_t N_w = S_id.size() > S_name.size() ? S_id.size() : S_name.size();
				if (N_w > 255)
					__halt(S_func, "Variant name [%s] is longer than the 255 characters a BGEN "
						"variant block can hold", S_name.c_str());
				S += (char)N_w;
				S += S_id + std::string(N_w - S_id.size(), '\0');
				S += S_name + std::string(N_w - S_name.size(), '\0');
				int c = X_v.chr;
				const int N_auto = Cp_opt->N_autoCount;
				// Autosomes 1 to N_autoCount keep their number, the next chromosome becomes 23, a
				// chromosome whose name starts with 'Y' becomes 24, and everything else becomes
				// 255.
				unsigned N_chr = 255;
				if (c >= 1 && c <= N_auto)
					N_chr = (unsigned)c;
				else if (c == N_auto + 1)
					N_chr = 23;
				else if (getChrName2(c)[0] == 'Y')
					N_chr = 24;
				S += (char)N_chr;
				_put32(S, (uint32_t)X_v.pos);
				S += X_v.al1;
				S += X_v.al2;
			} else {
				// Layout 1 writes the ID, the name and the chromosome name with 16-bit length
				// prefixes, then the allele texts with 32-bit length prefixes. A null indel text
				// becomes an empty allele.
				const std::string S_chr = getChrName2(X_v.chr);
				for (const std::string* Sp : { &S_id, &S_name, &S_chr })
					if (Sp->size() > 65535)
						__halt(S_func, "Variant name [%s] is longer than the 65535 characters "
							"a BGEN variant block can hold", Sp->c_str());
				_put16(S, (uint32_t)S_id.size());
				S += S_id;
				_put16(S, (uint32_t)S_name.size());
				S += S_name;
				_put16(S, (uint32_t)S_chr.size());
				S += S_chr;
				_put32(S, (uint32_t)X_v.pos);
				const std::string S_a1 = X_v.indel1 ? X_v.indel1 : "";
				const std::string S_a2 = X_v.indel2 ? X_v.indel2 : "";
				_put32(S, (uint32_t)S_a1.size());
				S += S_a1;
				_put32(S, (uint32_t)S_a2.size());
				S += S_a2;
			}
			// Probabilities of 0, 1 and 2 copies, little-endian
			std::string S_prob;
			S_prob.reserve(6 * N);
			for (size_t k = 0; k < N; k++) {
				// Only the column matching g gets N_one. In layout 0, g = 1 gives 0, 10000, 0, and
				// a missing -9 gives 0, 0, 0.
				int g = X.geno(X.Na_samp[k], v);
				for (int c = 0; c < 3; c++)
					_put16(S_prob, g == c ? N_one : 0);
			}
			if (B_compressed) {
				// N_len goes in as the buffer size and comes back as the compressed length, which
				// is written just before the compressed bytes.
				uLongf N_len = N_bound;
				if (compress(Na_zip.data(), &N_len, (const Bytef*)S_prob.data(),
					(uLong)S_prob.size()) != Z_OK)
					__halt(S_func, "Failed to compress the probabilities of variant [%s]",
						S_name.c_str());
				_put32(S, (uint32_t)N_len);
				S.append((const char*)Na_zip.data(), N_len);
			} else
				S += S_prob;
			Cp_bgen->write(S.data(), S.size());
		}
		// The BGEN sample file has no sex column.
		_writeSampleFile(this, X_part.S_pre + "sample", false);
	}
}

void cIO::exportBeagle()
{
	static const char* const S_func = "exportBeagle";
	const char* S_pre = outPrefix();
	if (X_exportForm.B_phenoOnly)
		__output("WARNING", 31, 1, S_func,
			"Beagle file does not support --outphenoonly, will be ignored\n");
	xGenoExport X(this, S_func);
	if (X.split())
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.bgl] "
			"[%s.chr***.markers]\n", S_pre, S_pre);
	else
		__output("OUTPUT", 36, 1, S_func,
			"Final dataset is exported with [%s.bgl] [%s.markers]\n", S_pre, S_pre);
	const xPhenoText X_phe(this);
	for (const xPart& X_part : X.Xa_part) {
		xWriter Cp_bgl = xport::open(X_part.S_pre + "bgl");
		xWriter Cp_mrk = xport::open(X_part.S_pre + "markers");
		std::string S = "I id";
		for (unsigned i : X.Na_samp)
			S += " " + Xa_sample[i]->S_IID;
		S += "\nA phenotype";
		for (unsigned i : X.Na_samp)
			S += " " + X_phe.get(this, 0, i);
		S += "\n";
		Cp_bgl->put(S.c_str());
		for (unsigned v : X_part.Na_vrt) {
			const xVariant& X_v = Xa_vrt[v];
			S = std::string("M ") + X_v.name;
			for (unsigned i : X.Na_samp)
				S += " " + X.pair(X.geno(i, v), v, false);
			S += "\n";
			Cp_bgl->put(S.c_str());
			// The markers file lists name, position, allele 1 and allele 2 in the same variant
			// order as the BGL lines.
			Cp_mrk->fmt("%s %d %s %s\n", X_v.name, X_v.pos, allele1(X_v, X.B_indel).c_str(),
				allele2(X_v, X.B_indel).c_str());
		}
	}
}

void cIO::exportMerlin()
{
	static const char* const S_func = "exportMerlin";
	const char* S_pre = outPrefix();
	if (X_exportForm.B_phenoOnly)
		__output("WARNING", 31, 1, S_func,
			"Merlin file does not support --outphenoonly, will be ignored\n");
	xGenoExport X(this, S_func);
	if (X.split())
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.ped] "
			"[%s.chr***.map] [%s.chr***.dat]\n", S_pre, S_pre, S_pre);
	else
		__output("OUTPUT", 36, 1, S_func,
			"Final dataset is exported with [%s.ped] [%s.map] [%s.dat]\n", S_pre, S_pre, S_pre);
	const xPhenoText X_phe(this);
	// Phenotype and covariate columns are counted only when their arrays are loaded, so the DAT
	// entries and the PED columns agree.
	const unsigned N_phe = Ra_pheno ? N_pheno : 0;
	const unsigned N_cv = Ra_cov ? N_cov : 0;
	for (const xPart& X_part : X.Xa_part) {
		xWriter Cp_ped = xport::open(X_part.S_pre + "ped");
		xWriter Cp_map = xport::open(X_part.S_pre + "map");
		xWriter Cp_dat = xport::open(X_part.S_pre + "dat");
		// DAT order is phenotypes (T for continuous, A otherwise), then covariates, then one M
		// line per variant. This is the same order as the PED columns after the sample IDs.
		for (unsigned p = 0; p < N_phe; p++)
			Cp_dat->fmt("%c\t%s\n", Ba_isCont && Ba_isCont[p] ? 'T' : 'A',
				phenoName(this, p).c_str());
		for (unsigned c = 0; c < N_cv; c++)
			Cp_dat->fmt("C\t%s\n", covName(this, c).c_str());
		Cp_map->put("CHROMOSOME\tMARKER\tPOSITION\n");
		for (unsigned v : X_part.Na_vrt) {
			Cp_dat->fmt("M\t%s\n", Xa_vrt[v].name);
			Cp_map->fmt("%d\t%s\t%d\n", plinkChrCode(Xa_vrt[v].chr), Xa_vrt[v].name,
				Xa_vrt[v].pos);
		}
		for (unsigned i : X.Na_samp) {
			std::string S = _sampleIds(Xa_sample[i]);
			for (unsigned p = 0; p < N_phe; p++)
				S += " " + X_phe.get(this, p, i);
			for (unsigned c = 0; c < N_cv; c++)
				S += " " + _num("%g", Ra_cov[c][i]);
			// Each genotype is preceded by two spaces, and heterozygotes are written as allele 2
			// then allele 1.
			for (unsigned v : X_part.Na_vrt)
				S += "  " + X.pair(X.geno(i, v), v, true);
			S += "\n";
			Cp_ped->put(S.c_str());
		}
	}
}

} // namespace TORVEL
