// Phenotype and covariate subsets of the dataset (plain, with an intercept,
// and the null-model design matrix) and the value-range conditions on
// phenotypes and covariates that mark samples for removal.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/errtable.h"
#include "dataset/io.h"
#include "dataset/io_subset.h"
#include "core/memmgr.h"
#include "utils/util.h"

namespace TORVEL {

namespace {

const char* const S_filtFunc = "_filtVar";
// Function name every value-range message is reported under, since the parsing helpers below halt
// on behalf of _filtVar.
const size_t N_NAMEMAX = sizeof(xVarRange::S_name) - 1;

// Data indices of the samples whose mask byte equals (B_equal) or differs
// from N_val; their number must be N_sz.
std::vector<unsigned> _pickSamples(const char* S_func, const char* Ba_mask, unsigned N_sample,
	char N_val, bool B_equal, unsigned N_sz)
{
	if (!Ba_mask)
		__halt(S_func, "SYSERR : No sample mask given");
	std::vector<unsigned> Na;
	// Sample i is kept when the test on its mask byte matches B_equal; e.g. with N_val 0 and
	// B_equal true, mask bytes {0,1,0} give indices {0,2}.
	for (unsigned i = 0; i < N_sample; i++)
		if ((Ba_mask[i] == N_val) == B_equal)
			Na.push_back(i);
	// Callers allocate their outputs with N_sz columns, so a count that differs halts here instead
	// of leaving the gathered rows too short or too long.
	if (Na.size() != N_sz)
		__halt(S_func, "SYSERR : Built size[%d] is not match with expected size[%d]",
			(int)Na.size(), (int)N_sz);
	return Na;
}

// Copies row r of Ra_src at the picked columns into Ra_dst.
void _gather(const double* Ra_src, const std::vector<unsigned>& Na_pick, double* Ra_dst)
{
	// Ra_dst must hold at least Na_pick.size() values; output j is the source value of the j-th
	// picked sample, so order follows the data indices.
	for (size_t j = 0; j < Na_pick.size(); j++)
		Ra_dst[j] = Ra_src[Na_pick[j]];
}

std::string _trim(const char* S_from, const char* S_to)
{
	// Strips only blanks and tabs from both ends of [S_from, S_to); a range holding only blanks
	// yields an empty string.
	while (S_from < S_to && (*S_from == ' ' || *S_from == '\t'))
		S_from++;
	while (S_to > S_from && (S_to[-1] == ' ' || S_to[-1] == '\t'))
		S_to--;
	return std::string(S_from, S_to);
}

void _setName(xVarRange& X, const std::string& S_name, const char* S_text)
{
	// Names longer than the fixed buffer halt rather than being cut, so a stored name always
	// matches the text given.
	if (S_name.size() > N_NAMEMAX)
		__halt(S_filtFunc, "Name [%s] in [%s] is longer than %d characters", S_name.c_str(),
			S_text, (int)N_NAMEMAX);
	// Copies the terminating null too, which fits because the size is at most N_NAMEMAX.
	memcpy(X.S_name, S_name.c_str(), S_name.size() + 1);
}

std::string _fmtBound(double R_val)
{
	char S_buf[64];
	// %g prints, for example, 2.5 as "[2.5]" and 1e10 as "[1e+10]".
	snprintf(S_buf, sizeof(S_buf), "[%g]", R_val);
	return S_buf;
}

} // namespace

// ---- Subsets ----------------------------------------------------------------

double* cIO::subsetPheCov(char* Ba_mask, char B_keepZero, unsigned N_sz, double*** Rp_cov)
{
	// B_keepZero nonzero keeps samples whose mask byte is 0; zero keeps those whose byte is
	// nonzero.
	std::vector<unsigned> Na = _pickSamples("subsetPheCov", Ba_mask, N_sample, 0,
		B_keepZero != 0, N_sz);
	double* Ra_ret = nullptr;
	if (N_pheno) {
		// Only the first phenotype row is subset; without phenotypes the return is null.
		Ra_ret = _sseVector(N_sz);
		_gather(Ra_pheno[0], Na, Ra_ret);
	}
	if (Rp_cov) {
		*Rp_cov = nullptr;
		if (N_cov) {
			*Rp_cov = _sseMatrix(N_cov, N_sz);
			for (unsigned c = 0; c < N_cov; c++)
				_gather(Ra_cov[c], Na, (*Rp_cov)[c]);
		}
	}
	return Ra_ret;
}

double* cIO::subsetPheCovItct(char* Ba_mask, char B_keepZero, unsigned N_sz, double*** Rp_cov,
	unsigned* Np_col)
{
	std::vector<unsigned> Na = _pickSamples("subsetPheCovItct", Ba_mask, N_sample, 0,
		B_keepZero != 0, N_sz);
	double* Ra_ret = nullptr;
	if (N_pheno) {
		Ra_ret = _sseVector(N_sz);
		_gather(Ra_pheno[0], Na, Ra_ret);
	}
	if (Rp_cov) {
		// Row 0 is the intercept of ones and covariate c moves to row c+1; the matrix is built
		// even when N_cov is 0, then holding only the intercept.
		double** Ra = _sseMatrix(N_cov + 1, N_sz);
		for (unsigned j = 0; j < N_sz; j++)
			Ra[0][j] = 1.0;
		for (unsigned c = 0; c < N_cov; c++)
			_gather(Ra_cov[c], Na, Ra[c + 1]);
		*Rp_cov = Ra;
	}
	// The column count includes the intercept, e.g. 3 covariates give 4.
	if (Np_col)
		*Np_col = N_cov + 1;
	return Ra_ret;
}

double** cIO::getFiltNullDesignMat(const char* Ba_mask, char N_skip, unsigned N_sz,
	unsigned N_extra, double*** Rp_trans)
{
	// Unlike the subsets above, the samples kept here are those whose mask byte differs from
	// N_skip.
	std::vector<unsigned> Na = _pickSamples("getFiltNullDesignMat", Ba_mask, N_sample, N_skip,
		false, N_sz);
	// The N_extra rows past the intercept and covariates are not written here, for callers to
	// fill; e.g. 2 covariates and N_extra 1 give 4 rows with rows 0 to 2 filled.
	double** Ra_ret = _sseEmptyMatrix(N_extra + N_cov + 1, N_sz);
	for (unsigned j = 0; j < N_sz; j++)
		Ra_ret[0][j] = 1.0;
	for (unsigned c = 0; c < N_cov; c++)
		_gather(Ra_cov[c], Na, Ra_ret[c + 1]);
	if (Rp_trans) {
		// The transpose has N_sz rows of N_cov+1 values and leaves out the N_extra rows.
		double** Ra_t = _sseMatrix(N_sz, N_cov + 1);
		for (unsigned j = 0; j < N_sz; j++)
			for (unsigned c = 0; c <= N_cov; c++)
				Ra_t[j][c] = Ra_ret[c][j];
		*Rp_trans = Ra_t;
	}
	return Ra_ret;
}

// ---- Value-range conditions ---------------------------------------------------

char findEqualSign(const char* S_text, char* Sp_sign)
{
	// Looks at the characters just before and just after the comparison sign for "=", so both "<="
	// and "=<" make the bound inclusive.
	bool B_before = Sp_sign > S_text && Sp_sign[-1] == '=';
	bool B_after = Sp_sign[0] && Sp_sign[1] == '=';
	// "=<=" is rejected, since one sign can carry only one "=".
	if (B_before && B_after)
		__halt(S_filtFunc, "Double equal sign found at [%s]", S_text);
	// The "=" is overwritten with a blank in the caller's buffer, so later trimming and number
	// parsing see only the name and the value.
	if (B_before)
		Sp_sign[-1] = ' ';
	if (B_after)
		Sp_sign[1] = ' ';
	return (B_before || B_after) ? 1 : 0;
}

void process(xVarRange* Xp_range, const char* S_text, char* Sp_sign, char* Sp_sign2,
	char C_sign)
{
	xVarRange& X = *Xp_range;
	// The checks on the raw text, before any "=" is blanked
	if (Sp_sign == S_text || (Sp_sign2 && !Sp_sign2[1]))
		__halt(S_filtFunc, "Invalid format [%s]", S_text);
	// Copy of the text taken before blanking, used in the name-length error message.
	std::string S_orig(S_text);
	char B_incl1 = findEqualSign(S_text, Sp_sign);
	char B_incl2 = Sp_sign2 ? findEqualSign(S_text, Sp_sign2) : 0;
	const char* S_end = S_text + strlen(S_text);
	// -1 marks both bounds as constants; this parser never binds a bound to another variable's
	// row.
	X.N_lowerVar = X.N_upperVar = -1;

	if (Sp_sign2) {
		// Two signs mean "a < name < b" or "a > name > b": the name sits between them and both
		// ends must be numbers.
		std::string S_a = _trim(S_text, Sp_sign);
		std::string S_name = _trim(Sp_sign + 1, Sp_sign2);
		std::string S_b = _trim(Sp_sign2 + 1, S_end);
		double R_a = 0.0, R_b = 0.0;
		if (!kd_isReal(S_a.c_str(), &R_a))
			__halt(S_filtFunc, "Invalid format, first element of %s should be real number!",
				S_name.c_str());
		if (!kd_isReal(S_b.c_str(), &R_b))
			__halt(S_filtFunc, "Invalid format, second element of %s should be real number!",
				S_name.c_str());
		// With "<" the left value is the lower bound; with ">" the reading is mirrored, e.g. "5 >=
		// X > 1" gives lower 1 exclusive and upper 5 inclusive.
		if (C_sign == '<') {
			X.R_lower = R_a;
			X.B_lowerIncl = B_incl1;
			X.R_upper = R_b;
			X.B_upperIncl = B_incl2;
		} else {
			X.R_lower = R_b;
			X.B_lowerIncl = B_incl2;
			X.R_upper = R_a;
			X.B_upperIncl = B_incl1;
		}
		// Mixed order such as "5 < X < 1" leaves lower above upper and halts.
		if (X.R_lower > X.R_upper)
			__halt(S_filtFunc, "Invalid sign of %s found", S_name.c_str());
		// Equal bounds describe a single value, so both must be inclusive; "2 <= X < 2" would hold
		// nothing.
		if (X.R_lower == X.R_upper && !(X.B_lowerIncl && X.B_upperIncl))
			__halt(S_filtFunc, "Invalid range, cannot include anything!");
		_setName(X, S_name, S_orig.c_str());
		return;
	}

	std::string S_before = _trim(S_text, Sp_sign);
	std::string S_after = _trim(Sp_sign + 1, S_end);
	double R_val = 0.0;
	// "v<name" and "name>v" bound the name from below, the others from above
	bool B_lower;
	std::string S_name;
	// Whichever side parses as a number is the value, checked left side first, so a name that
	// itself reads as a number is taken as the value.
	if (kd_isReal(S_before.c_str(), &R_val)) {
		S_name = S_after;
		B_lower = C_sign == '<';
	} else {
		if (!kd_isReal(S_after.c_str(), &R_val))
			__halt(S_filtFunc, "Cannot found any value");
		S_name = S_before;
		B_lower = C_sign == '>';
	}
	// The open side is set to KALDEN_INF with inclusion 0, which isInVarRange treats as unbounded;
	// e.g. "X >= 3" gives lower 3 inclusive and no upper bound.
	if (B_lower) {
		X.R_lower = R_val;
		X.B_lowerIncl = B_incl1;
		X.R_upper = KALDEN_INF;
		X.B_upperIncl = 0;
	} else {
		X.R_lower = KALDEN_INF;
		X.B_lowerIncl = 0;
		X.R_upper = R_val;
		X.B_upperIncl = B_incl1;
	}
	_setName(X, S_name, S_orig.c_str());
}

bool isInVarRange(const xVarRange& X, double** Ra_values, unsigned N_row, unsigned N_col)
{
	// N_col is the sample and N_row the tested variable's row; bound rows named by N_lowerVar or
	// N_upperVar are read at the same sample.
	double R_x = Ra_values[N_row][N_col];
	double R_c = X.R_lower, R_d = X.R_upper;
	if (X.N_lowerVar >= 0) {
		R_c = Ra_values[X.N_lowerVar][N_col];
		// A missing value in a bounding variable counts as inside the range, so that sample is
		// never marked by this condition.
		if (R_c == KALDEN_NA_REAL)
			return true;
	}
	if (X.N_upperVar >= 0) {
		R_d = Ra_values[X.N_upperVar][N_col];
		if (R_d == KALDEN_NA_REAL)
			return true;
	}
	// Two equal constant bounds make an equality test, as parsed from "name=value".
	if (X.N_lowerVar < 0 && X.N_upperVar < 0 && R_c == R_d)
		return R_x == R_c;
	// An upper bound of KALDEN_INF means only the lower side is tested, and likewise in the next
	// test for a lower bound of KALDEN_INF.
	if (R_d == KALDEN_INF && X.N_upperVar < 0)
		return X.B_lowerIncl ? R_x >= R_c : R_x > R_c;
	if (R_c == KALDEN_INF && X.N_lowerVar < 0)
		return X.B_upperIncl ? R_x <= R_d : R_x < R_d;
	bool B_lo = X.B_lowerIncl ? R_x >= R_c : R_x > R_c;
	bool B_hi = X.B_upperIncl ? R_x <= R_d : R_x < R_d;
	return B_lo && B_hi;
}

void cIO::_filtVar(const char* S_text, char B_filter, char B_onCov)
{
	// Covariate conditions need covariates loaded before they can be attached.
	if (B_onCov && !N_cov)
		__halt_format(S_filtFunc, CANT_OPT_W_SOMESTATE, "--filcov/--inccov",
			"no covaritate was assigned");
	// "=" conditions are also kept in this dataset-wide list, which this call later announces from
	// N_wideFrom on.
	std::vector<xVarRange>& Xa_wide = B_onCov ? Xa_covCond : Xa_phenoCond;
	const size_t N_wideFrom = Xa_wide.size();

	std::string S_all(S_text ? S_text : "");
	// Splits on commas up to and including the piece after the last comma; an empty text or a
	// trailing comma yields an empty piece, which halts for lacking any sign.
	for (size_t N_at = 0; N_at <= S_all.size();) {
		size_t N_comma = S_all.find(',', N_at);
		if (N_comma == std::string::npos)
			N_comma = S_all.size();
		std::string S_trimmed = _trim(S_all.c_str() + N_at, S_all.c_str() + N_comma);
		N_at = N_comma + 1;
		// Copied into a writable buffer because process blanks the "=" characters in place.
		std::vector<char> S_buf(S_trimmed.begin(), S_trimmed.end());
		S_buf.push_back('\0');
		char* S_elem = S_buf.data();

		xVarRange X;
		X.B_filter = B_filter;
		char* Sp_lt = strchr(S_elem, '<');
		char* Sp_gt = strchr(S_elem, '>');
		// Mixing "<" and ">" in one condition is rejected.
		if (Sp_lt && Sp_gt)
			__halt(S_filtFunc, "Invalid format [%s]", S_elem);
		if (Sp_lt || Sp_gt) {
			char C_sign = Sp_lt ? '<' : '>';
			char* Sp_1 = Sp_lt ? Sp_lt : Sp_gt;
			char* Sp_2 = strchr(Sp_1 + 1, C_sign);
			// At most two signs of the same kind are accepted, as in "a < X < b".
			if (Sp_2 && strchr(Sp_2 + 1, C_sign))
				__halt(S_filtFunc, "Invalid format [%s]", S_elem);
			process(&X, S_elem, Sp_1, Sp_2, C_sign);
		} else {
			char* Sp_eq = strchr(S_elem, '=');
			if (!Sp_eq)
				__halt(S_filtFunc, "Invalid phenotype filtering format [%s]", S_elem);
			// "!=" inverts the filter flag, so the samples kept and dropped swap.
			bool B_not = Sp_eq > S_elem && Sp_eq[-1] == '!';
			std::string S_name = _trim(S_elem, B_not ? Sp_eq - 1 : Sp_eq);
			std::string S_val = _trim(Sp_eq + 1, S_elem + strlen(S_elem));
			double R_val = 0.0;
			if (!kd_isReal(S_val.c_str(), &R_val)) {
				if (B_onCov)
					__halt(S_filtFunc, "Currently, filters for factor covariates are not supported");
				__halt(S_filtFunc, "[%s] including factor-type, and it can be only applied to the "
					"covariates", S_elem);
			}
			// An equality is stored as equal, inclusive bounds, which the equality branch of
			// isInVarRange tests.
			X.R_lower = X.R_upper = R_val;
			X.B_lowerIncl = X.B_upperIncl = 1;
			if (B_not)
				X.B_filter = !B_filter;
			_setName(X, S_name, S_elem);
			Xa_wide.push_back(X);
		}

		// Attach the condition to what it names
		if (!B_onCov) {
			// With no phenotype descriptors the only accepted name is PHENOTYPE, and the condition
			// goes to the dataset-wide list.
			if (Xa_pheno.empty()) {
				if (strcmp(X.S_name, "PHENOTYPE"))
					__halt(S_filtFunc, "Default phenotype name must be `PHENOTYPE`");
				Xa_phenoCond.push_back(X);
			} else {
				size_t p = 0;
				// Phenotype names must match exactly, while covariate names below match without
				// regard to case.
				while (p < Xa_pheno.size() && Xa_pheno[p].S_name != X.S_name)
					p++;
				if (p == Xa_pheno.size())
					__halt(S_filtFunc, "Phenotype [%s] was not found on the available phenotype "
						"list", X.S_name);
				Xa_pheno[p].Xa_conds.push_back(X);
			}
		} else {
			if (Xa_cov.empty())
				__halt_format(S_filtFunc, CANT_OPT_W_SOMESTATE, "--filcov",
					"no covariates assignment");
			size_t c = 0;
			while (c < Xa_cov.size() && !(Xa_cov[c].S_name &&
				!strcasecmp(Xa_cov[c].S_name, X.S_name)))
				c++;
			if (c == Xa_cov.size())
				__halt(S_filtFunc, "Covariate [%s] was not found on the available covariates list",
					X.S_name);
			Xa_cov[c].Xa_conds.push_back(X);
		}
	}

	// Announce the dataset-wide conditions of this call
	auto fn_varName = [&](int N_row) -> std::string {
		// Names the variable a bound row refers to, or "?" when no phenotype or covariate has that
		// row.
		if (!B_onCov)
			return (size_t)N_row < Xa_pheno.size() ? Xa_pheno[N_row].S_name : "?";
		for (const _xCovar& X_c : Xa_cov)
			if (X_c.N_row == N_row && X_c.S_name)
				return X_c.S_name;
		return "?";
	};
	// Only the conditions added by this call are announced, each as its lower bound, the inclusion
	// signs around VAL, then its upper bound.
	for (size_t n = N_wideFrom; n < Xa_wide.size(); n++) {
		const xVarRange& X = Xa_wide[n];
		std::string S_msg = std::string(B_onCov ? "Covariate" : "Phenotype") + " [" + X.S_name +
			"] filtered with ";
		S_msg += X.N_lowerVar >= 0 ? "[" + fn_varName(X.N_lowerVar) + "]" : _fmtBound(X.R_lower);
		S_msg += std::string(X.B_lowerIncl ? "<=" : "<") + " VAL " + (X.B_upperIncl ? "<=" : "<");
		S_msg += X.N_upperVar >= 0 ? "[" + fn_varName(X.N_upperVar) + "]" : _fmtBound(X.R_upper);
		__notice(1, S_filtFunc, "%s\n", S_msg.c_str());
	}

	// Mark the samples that fail a condition of what they are tested on
	auto fn_mark = [&](const std::vector<xVarRange>& Xa_conds, double** Ra_values,
		unsigned N_row) {
		// Samples already marked are skipped, so each sample adds at most one to N_sampMarked; the
		// loop stops at the shorter of N_sample and Ba_sampMark.
		for (unsigned i = 0; i < N_sample && i < Ba_sampMark.size(); i++) {
			if (Ba_sampMark[i])
				continue;
			for (const xVarRange& X : Xa_conds) {
				bool B_in = isInVarRange(X, Ra_values, N_row, i);
				// A filter condition marks samples inside its range; any other condition marks
				// samples outside it.
				if (X.B_filter ? B_in : !B_in) {
					Ba_sampMark[i] = 1;
					N_sampMarked++;
					break;
				}
			}
		}
	};
	if (!B_onCov) {
		for (size_t p = 0; p < Xa_pheno.size() && p < N_pheno; p++)
			fn_mark(Xa_pheno[p].Xa_conds, Ra_pheno, (unsigned)p);
	} else {
		// Covariates of type 2 are skipped, as are those whose row is not within Ra_cov.
		for (const _xCovar& X_c : Xa_cov)
			if (X_c.N_type != 2 && X_c.N_row >= 0 && (unsigned)X_c.N_row < N_cov)
				fn_mark(X_c.Xa_conds, Ra_cov, (unsigned)X_c.N_row);
	}
}

} // namespace TORVEL
