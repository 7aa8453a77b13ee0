// VCF export with the optional reference check.
#include "output/vcf_export.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "core/common.h"
#include "dataset/io.h"
#include "core/option.h"
#include "input/vcf.h"
#include "core/exporter.h"
#include "output/plink_text.h"
#include "utils/genet.h"
#include "utils/refseq.h"
#include "core/timer.h"

namespace TORVEL {

namespace {

// Reference state of one variant.
enum xAnnoState : char {
	AN_NONE = 0,      // not compared (no sequence for its chromosome)
	AN_MATCH = 1,     // allele 1 or allele 2 is the reference base
	AN_MISMATCH = 2,  // neither allele is the reference base
	AN_INVALID = 3,   // the position lies outside the sequence
};

// A default xAnno is also used for every variant when no reference is given, so AN_NONE covers
// that case.
struct xAnno {
	xAnnoState X_state = AN_NONE;
	char C_base = 0;        // the reference base ('N' for an invalid position)
	char B_al2Ref = 0;      // allele 2 is the reference base
};

// Returns null when allele 2 is absent, meaning an empty indel text or a zero character. A
// single-character allele is written into the caller's two-byte buffer, so the pointer is valid
// only while that buffer lives.
const char* _allele2Text(const xVariant& X, bool B_indel, char* Sa_buf)
{
	if (B_indel)
		return X.indel2 && X.indel2[0] ? X.indel2 : nullptr;
	if (!X.al2)
		return nullptr;
	Sa_buf[0] = X.al2;
	Sa_buf[1] = 0;
	return Sa_buf;
}

// Unlike allele 2, this never returns null. A missing indel becomes "", and a zero al1 gives an
// empty string.
const char* _allele1Text(const xVariant& X, bool B_indel, char* Sa_buf)
{
	if (B_indel)
		return X.indel1 ? X.indel1 : "";
	Sa_buf[0] = X.al1;
	Sa_buf[1] = 0;
	return Sa_buf;
}

// Compares every variant with the reference; writes "anno.error.lst".
std::vector<xAnno> _annotate(cIO* io, const std::string& S_ref, bool B_annogene)
{
	static const char* const S_func = "exportVCF";
	cOption* Cp_opt = OPTION();
	const bool B_indel = Cp_opt->B_indel == 1;
	// The timer covers the whole annotation, including loading each chromosome's sequence.
	cTimer C_timer;
	C_timer.start();
	std::vector<xAnno> Xa(io->N_vrt);
	__notice(1, S_func, "Reference sequence assigned, VCF annotation now based on this....\n");
	cSeqFa C_seq(S_ref.c_str());
	std::unique_ptr<cExporter> Cp_err;
	unsigned N_err = 0;
	// Each chromosome's sequence is loaded, scanned against all variants, then unloaded before the
	// next. Variants outside 1 to N_chrCount, or on chromosomes with no sequence, keep AN_NONE.
	for (int c = 1; c <= Cp_opt->N_chrCount; c++) {
		xSeq* Xp_seq = C_seq.getSeq(c);
		if (!Xp_seq) {
			__notice(1, S_func, "Chromosome [%s] does not have sequence, skip...\n",
				getChrName2(c));
			continue;
		}
		Xp_seq->load();
		const std::string& S_bases = Xp_seq->S_seq;
		__notice(0, S_func, "Annotating chromosome [%s] (ref. size %llu)...\r", getChrName2(c),
			(unsigned long long)S_bases.size());
		for (unsigned v = 0; v < io->N_vrt; v++) {
			const xVariant& X = io->Xa_vrt[v];
			if (X.chr != c)
				continue;
			xAnno& A = Xa[v];
			const char* S_reason = nullptr;
			// Positions are 1-based. Position 1 reads S_bases[0], and a position past the sequence
			// end is invalid.
			if (X.pos < 1 || (size_t)X.pos > S_bases.size()) {
				A.X_state = AN_INVALID;
				A.C_base = 'N';
				S_reason = "INVALID_POSITION";
			} else {
				char b = S_bases[(size_t)X.pos - 1];
				bool B_m1, B_m2;
				if (B_indel) {
					// An indel allele matches only when it is a single base equal to the
					// reference. Against reference 'A', "A" matches and "AT" does not.
					B_m1 = X.indel1 && X.indel1[0] == b && !X.indel1[1];
					B_m2 = X.indel2 && X.indel2[0] == b && !X.indel2[1];
				} else {
					B_m1 = X.al1 == b;
					B_m2 = X.al2 && X.al2 == b;
				}
				A.C_base = b;
				if (B_m1 || B_m2) {
					A.X_state = AN_MATCH;
					// Allele 2 is marked as the reference only when allele 1 does not match. When
					// both match, allele 1 stays the reference.
					A.B_al2Ref = B_m2 && !B_m1;
				} else {
					A.X_state = AN_MISMATCH;
					S_reason = "REFALLELE_NOTEXIST";
				}
			}
			if (!S_reason)
				continue;
			N_err++;
			// The error list is opened only when the first problem is found, so a clean run
			// creates no file. Its header gains an ANNOT column when gene annotation is requested.
			if (!Cp_err) {
				Cp_err.reset(cExporter::summon("anno.error.lst", 0, EXPORT_DEFAULT));
				Cp_err->put(B_annogene ? "CHR\tVARIANT\tPOS\tALT\tANNOT" : "CHR\tVARIANT\tPOS\tALT");
				Cp_err->put("\tREASON\n");
			}
			char Sa_buf[2];
			const char* S_al2 = _allele2Text(X, B_indel, Sa_buf);
			// A missing allele 2 is listed as "<NA>".
			Cp_err->fmt("%s\t%s\t%d\t%s", getChrName2(X.chr), X.name, X.pos,
				S_al2 ? S_al2 : "<NA>");
			if (B_annogene)
				Cp_err->fmt("\t%s", X.anno ? X.anno : "");
			Cp_err->fmt("\t%s\n", S_reason);
		}
		Xp_seq->unload();
	}
	__notice(1, S_func, "Annotation took [%s]\n", C_timer.getReadable());
	if (N_err)
		__output("WARNING", 31, 1, S_func, "[%d] errornous variant found during annotation\n",
			(int)N_err);
	return Xa;
}

// Phenotype text of the FAM line of kept sample i.
std::string _phenoText(cIO* io, unsigned i, const std::string& S_case, const std::string& S_ctrl)
{
	cOption* Cp_opt = OPTION();
	if (!io->N_pheno || !io->Ra_pheno)
		return "-9";
	double R = io->Ra_pheno[0][i];
	if (R == KALDEN_NA_REAL)
		return Cp_opt->isAssigned("outmispheno") && Cp_opt->S_outmispheno ? Cp_opt->S_outmispheno
																		: "-9";
	if (io->Ba_isCont && io->Ba_isCont[0]) {
		char Sa[64];
		snprintf(Sa, sizeof(Sa), "%g", R);
		return Sa;
	}
	return R == 1.0 ? S_case : S_ctrl;
}

} // namespace

xVcfExportSet& VCFEXPORT()
{
	// The settings are a function-local static, so every call returns the same object.
	static xVcfExportSet X_set;
	return X_set;
}

void exportVCF(cIO* io, char B_bcfNamed)
{
	static const char* const S_func = "exportVCF";
	cOption* Cp_opt = OPTION();
	const xVcfExportSet& X_set = VCFEXPORT();
	const bool B_indel = Cp_opt->B_indel == 1;
	const int N_chr = Cp_opt->N_chrCount;
	const char* S_ext = B_bcfNamed ? "bcf" : "vcf";
	const char* S_out = Cp_opt->S_out ? Cp_opt->S_out : "res";
	// Genotype codes are required unless the dataset has no variants or no samples.
	if (io->N_vrt && io->N_sample && !io->Na_data)
		__halt(S_func, "VCF export requires genotypes, but the dataset holds none (dosage input?)");

	// Case and control texts
	std::string S_case = "2", S_ctrl = "1";
	// Case and control texts are chosen in this order: the explicit text, then 1/0 when
	// B_caseCtrl10 is set, else 2/1.
	if (!io->X_exportForm.S_caseCtrl.empty()) {
		getOutCaCt(io->X_exportForm.S_caseCtrl.c_str(), S_case, S_ctrl, S_func);
	} else if (io->X_exportForm.B_caseCtrl10) {
		S_case = "1";
		S_ctrl = "0";
	}

	// 1. Reference annotation
	std::vector<xAnno> Xa_anno;
	if (!X_set.S_ref.empty())
		Xa_anno = _annotate(io, X_set.S_ref, X_set.B_annogene != 0);

	// 2. Writers: slot c - 1 for chromosome c, slot N for the unplaced ones
	const bool B_split = io->X_exportForm.B_chrSplit != 0;
	// The writer arrays have N_chr+1 slots. With N_chr = 22, chromosome 1 uses slot 0, chromosome
	// 22 uses slot 21, and every other chromosome shares slot 22.
	std::vector<std::unique_ptr<cExporter> > Xa_vcf((size_t)N_chr + 1), Xa_fam((size_t)N_chr + 1);
	if (B_split) {
		std::vector<char> Ba_present((size_t)N_chr + 1, 0);
		// Files are created only for slots that hold at least one variant.
		for (const xVariant& X : io->Xa_vrt)
			Ba_present[X.chr >= 1 && X.chr <= N_chr ? (size_t)X.chr - 1 : (size_t)N_chr] = 1;
		for (int s = 0; s <= N_chr; s++) {
			if (!Ba_present[(size_t)s])
				continue;
			std::string S_base = std::string("chr") + (s < N_chr ? getChrName2(s + 1) : "Un");
			Xa_vcf[(size_t)s].reset(cExporter::summon(S_base + "." + S_ext, 0,
				B_bcfNamed ? EXPORT_TEXT : (Cp_opt->B_gz == 1 ? EXPORT_GZIP : EXPORT_TEXT)));
			Xa_fam[(size_t)s].reset(cExporter::summon(S_base + ".fam", 0, EXPORT_DEFAULT));
		}
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.chr***.%s] "
			"[%s.chr***.fam]\n", S_out, S_ext, S_out);
	} else {
		Xa_vcf[0].reset(cExporter::summon(S_ext, 0, B_bcfNamed ? EXPORT_TEXT : EXPORT_DEFAULT));
		Xa_fam[0].reset(cExporter::summon("fam", 0, EXPORT_DEFAULT));
		__output("OUTPUT", 36, 1, S_func, "Final dataset is exported with [%s.%s] [%s.fam]\n",
			S_out, S_ext, S_out);
	}

	// 3. FAM lines
	for (size_t s = 0; s < Xa_fam.size(); s++) {
		if (!Xa_fam[s])
			continue;
		// Every FAM file repeats all samples, because each VCF file has a column for every sample.
		// A sex other than 1 or 2 is written as 0.
		for (unsigned i = 0; i < io->N_sample; i++) {
			const xSample* Xp = io->Xa_sample[i];
			int N_sex = Xp->N_sex == 1 || Xp->N_sex == 2 ? Xp->N_sex : 0;
			Xa_fam[s]->fmt("%s %s %s %s %d %s\n", Xp->S_FID.c_str(), Xp->S_IID.c_str(),
				Xp->Xp_pat ? Xp->Xp_pat->S_IID.c_str() : "0",
				Xp->Xp_mat ? Xp->Xp_mat->S_IID.c_str() : "0", N_sex,
				_phenoText(io, i, S_case, S_ctrl).c_str());
		}
	}

	// 4-6. Magic bytes and meta lines; "##fileformat" always first
	std::vector<std::string> Sa_meta;
	bool B_fixed = true;
	if (cVcfIO* Cp_vcf = dynamic_cast<cVcfIO*>(io)) {
		// A copy: a second export (the BCF-named one after the VCF) writes the
		// same meta lines as the first
		std::vector<std::string> Sa = Cp_vcf->Sa_meta;
		int N_src = -1;
		// The search runs from the end, so the last "source=" line is the one checked.
		for (int k = (int)Sa.size() - 1; k >= 0; k--)
			if (!Sa[(size_t)k].compare(0, 7, "source=")) {
				N_src = k;
				break;
			}
		// If the last source line does not name KALDEN, a KALDEN source line is added right after
		// it, and B_fixed is cleared so the fixed block below is left out. If there is no source
		// line, B_fixed stays true.
		if (N_src >= 0 && Sa[(size_t)N_src].compare(7, 6, "KALDEN")) {
			Sa.insert(Sa.begin() + N_src + 1, "source=KALDEN");
			B_fixed = false;
		}
		// Builds one token per INFO entry, for example "dictionary=s0,s1,s2" for three entries.
		if (B_bcfNamed) {
			std::string S_dict = "dictionary=";
			for (size_t k = 0; k < Cp_vcf->Xm_info.size(); k++)
				S_dict += (k ? ",s" : "s") + std::to_string(k);
			Sa.push_back(S_dict);
		}
		Sa_meta = Sa;
	}
	// The source's own "fileformat" line, else ours, goes first
	std::string S_head = "##fileformat=VCFv4.1\n";
	for (const std::string& S : Sa_meta)
		if (!S.compare(0, 11, "fileformat=")) {
			S_head = "##" + S + "\n";
			break;
		}
	// All other meta lines follow in source order, with each fileformat line skipped.
	for (const std::string& S : Sa_meta)
		if (S.compare(0, 11, "fileformat="))
			S_head += "##" + S + "\n";
	// The date, source, version, command and GT FORMAT lines are added for non-VCF input, for VCF
	// input with no source line, and for VCF input whose last source line already names KALDEN.
	if (B_fixed) {
		time_t N_now = time(nullptr);
		struct tm X_tm;
		localtime_r(&N_now, &X_tm);
		char Sa_date[64];
		snprintf(Sa_date, sizeof(Sa_date), "##fileDate=%04d%02d%02d\n", X_tm.tm_year + 1900,
			X_tm.tm_mon + 1, X_tm.tm_mday);
		S_head += Sa_date;
		S_head += "##source=KALDEN\n##KALDENversion=\"1.3.4\"\n";
		S_head += std::string("##KALDENcommand=\"") + Cp_opt->getCmdLine() + "\"\n";
		S_head += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n";
	}
	S_head += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
	for (unsigned i = 0; i < io->N_sample; i++)
		S_head += "\t" + io->Xa_sample[i]->S_IID;
	S_head += "\n";
	// For BCF-named output these five bytes are written raw before the header. Everything after
	// them is the same text as a VCF.
	static const unsigned char Ba_magic[5] = { 'B', 'C', 'F', 2, 1 };
	for (std::unique_ptr<cExporter>& Cp : Xa_vcf) {
		if (!Cp)
			continue;
		if (B_bcfNamed)
			Cp->write(Ba_magic, 5);
		Cp->put(S_head.c_str());
	}

	// 8. Variant lines
	std::string S_line;
	for (unsigned v = 0; v < io->N_vrt; v++) {
		const xVariant& X = io->Xa_vrt[v];
		// This uses the same slot mapping used when the writers were created, so the writer for
		// every variant exists.
		cExporter* Cp = B_split
			? Xa_vcf[X.chr >= 1 && X.chr <= N_chr ? (size_t)X.chr - 1 : (size_t)N_chr].get()
			: Xa_vcf[0].get();
		// Without annotation the default state is AN_NONE. That is not a mismatch, so allele 1 is
		// written as REF.
		xAnno A = Xa_anno.empty() ? xAnno() : Xa_anno[v];
		char Sa_b1[2], Sa_b2[2];
		const char* S_a1 = _allele1Text(X, B_indel, Sa_b1);
		const char* S_a2 = _allele2Text(X, B_indel, Sa_b2);
		S_line = std::string(getChrName2(X.chr)) + "\t" + std::to_string(X.pos) + "\t" + X.name +
			"\t";
		const bool B_mismatch = A.X_state == AN_MISMATCH || A.X_state == AN_INVALID;
		bool B_refIs2 = false;
		if (!B_mismatch) {
			B_refIs2 = A.X_state == AN_MATCH && A.B_al2Ref;
			const char* S_refT = B_refIs2 ? S_a2 : S_a1;
			const char* S_altT = B_refIs2 ? S_a1 : S_a2;
			// A missing allele 2 gives "." as ALT.
			S_line += std::string(S_refT) + "\t" + (S_altT ? S_altT : ".");
		} else {
			// On a mismatch or invalid position, REF is the reference base ('N' when invalid) and
			// ALT lists allele 1, then allele 2 if present. Genotype index 1 then means allele 1
			// and index 2 means allele 2.
			S_line += std::string(1, A.C_base) + "\t" + S_a1;
			if (S_a2)
				S_line += std::string(",") + S_a2;
		}
		S_line += "\t.\tPASS\t.\tGT";
		for (unsigned i = 0; i < io->N_sample; i++) {
			int g = io->Na_data[i][v];
			if (g == -9) {
				S_line += "\t./.";
				continue;
			}
			if (B_mismatch) {
				S_line += "\t";
				// g counts copies of allele 2, so g = 0, 1, 2 gives "1/1", "1/2" and "2/2".
				S_line += (char)('1' + (g > 1));
				S_line += '/';
				S_line += (char)('1' + (g > 0));
			} else {
				// c counts ALT copies. With allele 2 as REF, g = 0 gives c = 2, written "1/1", and
				// g = 2 gives "0/0". Otherwise g = 1 gives "0/1".
				int c = B_refIs2 ? 2 - g : g;
				S_line += "\t";
				S_line += (char)('0' + (c > 1));
				S_line += '/';
				S_line += (char)('0' + (c > 0));
			}
		}
		S_line += "\n";
		Cp->put(S_line.c_str());
		// Progress is shown every 100 variants, starting with the first.
		if (v % 100 == 0)
			__notice(0, S_func, "[%d/%d] variants exported...\r", (int)v, (int)io->N_vrt);
	}
	__notice(1, S_func, "[%d/%d] variants exported\n", (int)io->N_vrt, (int)io->N_vrt);
}

} // namespace TORVEL
