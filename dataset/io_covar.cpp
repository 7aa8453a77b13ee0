// The dataset's phenotype and covariate buffers: replacement of the
// phenotype and covariate matrices, the gene-environment rows and the
// covariate names.
#include <cerrno>
#include <cstring>
#include <new>

#include "core/common.h"
#include "dataset/io.h"
#include "core/memmgr.h"

namespace TORVEL {

namespace {

// Replaces the dataset's phenotype, covariate and gene-environment buffers and lists the covariate
// names. setPhenoBuf and setCovBuf free the old matrices before allocating new ones sized by
// N_sample, so the sample count must be final before either is called. The gene-environment rows
// are pointers into the covariate matrix, so setCovBuf drops them, and setGxeBuf must be called
// again after every covariate replacement, as _variantToCov does.
const char* const S_covSrc = "dataset/io_covar.cpp";

} // namespace

void cIO::setPhenoBuf(unsigned N_count)
{
	deallocMatrix(Ra_pheno, N_pheno, (void*)1);
	Ra_pheno = nullptr;
	delete[] Ba_isCont;
	Ba_isCont = nullptr;
	N_pheno = 0;

	// Each new row holds N_sample values, all set to the missing marker, so an unread sample reads
	// as missing rather than as zero.
	Ra_pheno = _sseMatrix(N_count, N_sample);
	for (unsigned p = 0; p < N_count; p++)
		for (unsigned i = 0; i < N_sample; i++)
			Ra_pheno[p][i] = KALDEN_NA_REAL;
	// The value-initialised flags start at zero for every phenotype; at least one byte is
	// allocated so a zero count still yields an array.
	Ba_isCont = new (std::nothrow) char[N_count ? N_count : 1]();
	if (!Ba_isCont)
		__halt_format("setPhenoBuf", FAIL_MEMALLOC_W_SYSMSG, (int)N_count, S_covSrc, __LINE__,
			strerror(ENOMEM));
	// The count is set only after both allocations succeed, so the buffer reports zero phenotypes
	// until then.
	N_pheno = N_count;
}

void cIO::setCovBuf(unsigned N_count, double** Ra_matrix)
{
	// The gene-environment rows point into the matrix being replaced
	delete[] Ra_gxeCov;
	Ra_gxeCov = nullptr;
	N_gxeCov = 0;
	Ia_gxeCov.clear();
	Sa_gxeCov.clear();

	// Passing the current matrix back keeps it alive instead of freeing it; any other matrix given
	// is taken over and freed by a later call.
	if (Ra_matrix != Ra_cov)
		deallocMatrix(Ra_cov, N_cov, (void*)1);
	Ra_cov = nullptr;
	N_cov = N_count;
	// With no matrix and a zero count, Ra_cov stays null while N_cov is zero.
	if (Ra_matrix)
		Ra_cov = Ra_matrix;
	else if (N_count)
		Ra_cov = _sseMatrix(N_count, N_sample);
	__verbose(1, "setCovBuf", "Covariate buffer size [%d * %d]\n", (int)N_count, (int)N_sample);
}

void cIO::setGxeBuf(const std::vector<int>& Ia_rows, const std::vector<std::string>& Sa_names)
{
	if (Ia_rows.size() != Sa_names.size())
		__halt("setGxeBuf", "SYSERR : [%d] gene-environment rows given with [%d] names",
			(int)Ia_rows.size(), (int)Sa_names.size());
	// Every row is checked before the old state is touched; with no covariate matrix, every row is
	// refused.
	for (int N_row : Ia_rows)
		if (N_row < 0 || (unsigned)N_row >= N_cov || !Ra_cov)
			__halt("setGxeBuf", "SYSERR : Gene-environment row [%d] is not a covariate row (%d rows)",
				N_row, (int)N_cov);

	delete[] Ra_gxeCov;
	Ra_gxeCov = nullptr;
	Ia_gxeCov = Ia_rows;
	Sa_gxeCov = Sa_names;
	N_gxeCov = (unsigned)Ia_rows.size();
	if (!N_gxeCov)
		return;
	Ra_gxeCov = new (std::nothrow) double*[N_gxeCov];
	if (!Ra_gxeCov)
		__halt_format("setGxeBuf", FAIL_MEMALLOC_W_SYSMSG, (int)(N_gxeCov * sizeof(double*)),
			S_covSrc, __LINE__, strerror(ENOMEM));
	// Each entry aliases a covariate row rather than copying it, so a write through either pointer
	// is seen by both.
	for (unsigned i = 0; i < N_gxeCov; i++)
		Ra_gxeCov[i] = Ra_cov[Ia_rows[i]];
}

void cIO::getCovNames(std::vector<std::string>& Sa_names)
{
	// Names are appended to whatever Sa_names already holds; a null name is added as an empty
	// string.
	for (const _xCovar& X : Xa_cov) {
		const char* S_name = X.S_name ? X.S_name : "";
		if (X.N_type == 0)
			__halt_format("getCovNames", SYST_INVL_COVTYPE, S_name);
		Sa_names.push_back(S_name);
	}
}

} // namespace TORVEL
