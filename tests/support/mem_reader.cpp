/*
 * Builds a test dataset reader from FAM, BIM and genotype text held in strings, using the
 * dataset's own registration and filtering steps. The constructor makes three passes. FAM lines
 * are registered and their phenotypes collected, BIM lines are filtered by position, and then each
 * kept sample's genotype line is decoded into its data row for the kept variants. setMemData
 * stores the texts in file-level strings, and makeMemReader passes them to each reader it makes,
 * so setMemData must run before the maker is invoked. ReaderMaker swaps in a maker for a reader
 * kind for its scope.
 */
#include "support/mem_reader.h"

#include <cstring>
#include <sstream>

#include "core/common.h"
#include "core/option.h"
#include "utils/genet.h"
#include "utils/util.h"

using namespace TORVEL;

namespace testutil {

namespace {

// These texts stay in place until the next setMemData call, so every reader made in between reads
// the same texts.
std::string S_nextFam, S_nextBim, S_nextGeno;

std::vector<std::string> _lines(const std::string& S_text)
{
	std::vector<std::string> Sa;
	std::istringstream X_in(S_text);
	std::string S;
	while (std::getline(X_in, S))
		Sa.push_back(S);
	return Sa;
}

// Next token of a mutable line; halts on a missing column like the readers.
std::string _next(char*& Sp_cur)
{
	char* Sp_next = nullptr;
	// After the call the token starts at Sp_cur and Sp_next points past it; moving the cursor lets
	// repeated calls walk the columns.
	_getString(&Sp_cur, &Sp_next, "");
	std::string S = Sp_cur;
	Sp_cur = Sp_next;
	return S;
}

// The phenotype column: the token after the sample columns that the
// options leave in the line; -9 when the line has none.
double _phenotype(const std::string& S_line)
{
	cOption* Cp_opt = OPTION();
	// Counts the columns that come before the phenotype. By default FID, IID, father, mother and
	// sex give 5, so the loop reads 6 tokens and parses the sixth.
	size_t N_col = (Cp_opt->S_sepid || Cp_opt->B_nofid == 1) ? 1 : 2;
	if (Cp_opt->B_noparent != 1)
		N_col += 2;
	if (Cp_opt->B_nosex != 1)
		N_col++;
	std::istringstream X_in(S_line);
	std::string S_tok;
	// The loop reads N_col + 1 tokens, and a line that runs out before then has no phenotype.
	for (size_t i = 0; i <= N_col; i++)
		if (!(X_in >> S_tok))
			return KALDEN_NA_REAL;
	return kd_str2dbl(S_tok.c_str());
}

} // namespace

cMemReader::cMemReader(const std::string& S_fam, const std::string& S_bim,
	const std::string& S_geno, _xFileType X_inpType)
	: X_type(X_inpType)
{
	// Samples: registered by the dataset, then the missing founders
	std::vector<double> Ra_pheLine;
	N_sample = N_sampOrig = 0;
	S_sampPath = "mem.fam";
	for (std::string S_line : _lines(S_fam)) {
		// The line is passed to registration as a writable buffer, so the phenotype is parsed from
		// a copy taken first.
		std::string S_copy = S_line;
		_loadRealTimeFamData(&S_line[0], N_sampOrig);
		// Phenotypes are indexed by FAM line, including the lines that are dropped later.
		Ra_pheLine.push_back(_phenotype(S_copy));
		N_sampOrig++;
	}
	_registMissingFounder();
	// The record of each line (null when --filmf erased it)
	std::vector<xSample*> Xa_byLine(N_sampOrig, nullptr);
	// Each registered sample is mapped back to its line through N_oidx. Indices outside the line
	// range are ignored, and lines with no record stay null.
	for (auto& X_it : Xm_sample)
		if (X_it.second.N_oidx >= 0 && (unsigned)X_it.second.N_oidx < N_sampOrig)
			Xa_byLine[(size_t)X_it.second.N_oidx] = &X_it.second;

	// Variants
	N_vrt = N_vrtOrig = 0;
	for (std::string S_line : _lines(S_bim)) {
		char* Sp = &S_line[0];
		std::string S_chr = _next(Sp), S_name = _next(Sp);
		std::string S_gdist = _next(Sp), S_pos = _next(Sp);
		xVariant X;
		X.chr = getChr(S_chr.c_str());
		X.name = new char[S_name.size() + 1];
		memcpy(X.name, S_name.c_str(), S_name.size() + 1);
		X.gdist = kd_str2dbl(S_gdist.c_str());
		X.pos = atoi(S_pos.c_str());
		// A nonzero result excludes the variant, so its name buffer is freed here; a kept
		// variant's name passes to Xa_vrt.
		char B_excl = _filterVariantPosition(X);
		Ba_vrtMark.push_back(B_excl ? 1 : 0);
		if (B_excl)
			delete[] X.name;
		else {
			Xa_vrt.push_back(X);
			N_vrt++;
		}
		N_vrtOrig++;
	}

	// Called once the sample and variant counts are final, and before the founder, phenotype and
	// genotype arrays below are written.
	_initMemories(0);

	// Founders, data order, phenotype
	N_founder = 0;
	for (unsigned j = 0; j < N_sampOrig; j++) {
		xSample* Xp = Xa_byLine[j];
		// Lines marked in the sample pass get N_idx -1 and no data position; any other line must
		// have a registered sample or the run halts.
		if (Ba_sampMark[j]) {
			if (Xp)
				Xp->N_idx = -1;
			continue;
		}
		if (!Xp)
			__halt("cMemReader", "No sample registered for line [%d]", (int)j + 1);
		// The position in data order equals the number of samples kept so far.
		unsigned N_pos = (unsigned)Xa_sample.size();
		// A sample with neither father nor mother counts as a founder.
		if (!Xp->Xp_pat && !Xp->Xp_mat) {
			Ba_isFounder[N_pos] = 1;
			N_founder++;
		}
		Xp->N_idx = (int)N_pos;
		Xa_sample.push_back(Xp);
		Ra_pheno[0][N_pos] = Ra_pheLine[j];
	}

	// Keeps the per-line masks before the marks are resized to the kept counts and cleared.
	Ba_sampLine = Ba_sampMark;
	Ba_vrtLine = Ba_vrtMark;
	Ba_sampMark.assign(N_sample, 0);
	Ba_vrtMark.assign(N_vrt, 0);

	// Genotypes
	std::vector<std::string> Sa_geno = _lines(S_geno);
	for (unsigned j = 0; j < N_sampOrig; j++) {
		if (Ba_sampLine[j])
			continue;
		// Genotype lines match FAM lines by index; lines of dropped samples are skipped, and extra
		// lines are never read.
		if (j >= Sa_geno.size())
			__halt("cMemReader", "No genotype line for sample line [%d]", (int)j + 1);
		xSample* Xp_s = Xa_byLine[j];
		signed char* Na_row = Na_data[Xp_s->N_idx];
		char* Sp = &Sa_geno[j][0];
		unsigned N_kept = 0;
		for (unsigned v = 0; v < N_vrtOrig; v++) {
			xVariant X_skip;
			// Excluded variants are still parsed so that the cursor moves past their two tokens.
			// They decode into the scratch X_skip, whose indel strings are freed after each call.
			xVariant& X_vrt = Ba_vrtLine[v] ? X_skip : Xa_vrt[N_kept];
			char* Sp_rest = nullptr;
			int N_geno = getDiploid(X_vrt, Sp, &Sp_rest);
			free(X_skip.indel1);
			free(X_skip.indel2);
			// -9 is the only negative value accepted, and it stands for a missing genotype; any
			// other negative value halts.
			if (N_geno < 0 && N_geno != -9)
				__halt("cMemReader", "Invalid genotype [%d] at line [%d] variant [%d]", N_geno,
					(int)j + 1, (int)v + 1);
			Sp = Sp_rest;
			if (Ba_vrtLine[v])
				continue;
			Na_row[N_kept] = (signed char)N_geno;
			if (N_geno == -9) {
				X_vrt.nmis++;
				N_missGeno++;
				Xp_s->N_missGeno++;
				// A missing genotype is counted in the variant, the reader and the sample, and the
				// sample is marked -1 as incomplete.
				Xp_s->B_isComplete = -1;
			}
			N_kept++;
		}
	}
}

void setMemData(const std::string& S_fam, const std::string& S_bim, const std::string& S_geno)
{
	S_nextFam = S_fam;
	S_nextBim = S_bim;
	S_nextGeno = S_geno;
}

cIO* makeMemReader(const char*, _xFileType X_type, char)
{
	// The path and flag arguments are ignored, and the reader is built from whatever setMemData
	// last stored.
	return new cMemReader(S_nextFam, S_nextBim, S_nextGeno, X_type);
}

ReaderMaker::ReaderMaker(xReaderKind X_inpKind, fnReaderMaker fn_maker)
	: X_kind(X_inpKind), fn_prev(cIO::setReaderMaker(X_inpKind, fn_maker))
{
}

ReaderMaker::~ReaderMaker()
{
	cIO::setReaderMaker(X_kind, fn_prev);
}


std::vector<std::string> iids(const TORVEL::cIO& C)
{
	std::vector<std::string> Sa;
	// Samples are listed in data order, so dropped samples are absent.
	for (const TORVEL::xSample* Xp : C.Xa_sample)
		Sa.push_back(Xp->S_IID);
	return Sa;
}

std::vector<std::string> names(const TORVEL::cIO& C)
{
	std::vector<std::string> Sa;
	for (const TORVEL::xVariant& X : C.Xa_vrt)
		Sa.push_back(X.name);
	return Sa;
}

} // namespace testutil
