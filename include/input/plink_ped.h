// What the text PLINK readers with allele characters share: the PED reader
// (input/plink_ped.cpp) defines these, the LGEN reader
// (input/plink_lgen.cpp) uses them too.
#ifndef __KALDEN_INPUT_PLINK_PED_H__
#define __KALDEN_INPUT_PLINK_PED_H__

#include <cstdint>
#include <string>
#include <vector>

#include "input/plink.h"

namespace TORVEL {

class cExporter;

// State of one text read.
struct cPlinkIO::xPedRun {
	char B_raw = 0;
	std::vector<char> Ba_sampExcl;          // per sample line (1 excluded)
	std::vector<char> Ba_vrtExcl;           // per variant column (1 excluded)
	std::vector<xSample*> Xa_byLine;        // record of each sample line
	cExporter* Cp_allMiss = nullptr;        // "allmiss.sample.lst" (RAW)
};

// Next token of a mutable line: tokens end at blanks and tabs (and at C_sep
// when it is not 0); a carriage return or line feed ends the line. Null when
// the line has no more tokens.
char* _tok(char*& Sp, char C_sep = 0);

inline char _upper(char C) { return (C >= 'a' && C <= 'z') ? (char)(C - 'a' + 'A') : C; }

// Sample columns after the identifiers: father, mother, sex, phenotype.
unsigned _idColumns();

// Code pair of two allele texts under --indel: '1' the variant's first
// text, '2' its second (both compared without regard to case), "00" when
// both are the --misgeno text; a third text marks the variant (codes 0).
uint16_t _indelPair(xVariant& X, const char* S_a, const char* S_b, const std::string& S_path,
	uint64_t N_line);

// --snvonly / --indelonly on the texts a variant collected: mark 2 (a
// third allele keeps its mark 1).
void _markIndelKind(xVariant& X);

// The allele-pair buffer of the kept samples and variants (one pair per
// genotype); its size is checked before allocating.
void _allocPairs(std::vector<uint16_t>& Na_store, uint16_t**& Na_rows, unsigned N_samp,
	unsigned N_vrt, const char* S_func);

} // namespace TORVEL

#endif
