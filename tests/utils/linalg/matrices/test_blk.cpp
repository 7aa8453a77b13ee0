/*
 * Tests cBlkMatrix, a square matrix made of one block repeated along the diagonal. Each test
 * expands the matrix into a full nested-vector table and compares the result against plain-loop
 * references built by expand, mul and transposed. Block owns an aligned copy of a test block for
 * its scope, and the fullOf overloads turn block, dense and symmetric matrices into tables. The
 * tests cover scalar and reduction members, worked numbers, inverse and square root, the
 * difference with a symmetric matrix, copying and moving, and operations that must halt, which are
 * checked with death tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "utils/linalg/matrices/blk.h"
#include "utils/linalg/matrices/std.h"
#include "utils/linalg/matrices/sym.h"
#include "core/memmgr.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

typedef std::vector<std::vector<double> > xFull;

// Aligned blk x blk rows holding the given block, released with the object.
struct Block {
	unsigned n;
	double** Ra;
	explicit Block(const xFull& B) : n((unsigned)B.size()), Ra(_sseMatrix(n, n))
	{
		for (size_t i = 0; i < n; i++)
			for (size_t j = 0; j < n; j++) Ra[i][j] = B[i][j];
	}
	// Frees the rows that the constructor allocated, so each Block owns its rows only for its
	// scope.
	~Block() { deallocMatrix(Ra, n, (void*)1); }
};

// diag(B, .., B) as a full table.
xFull expand(const xFull& B, unsigned rep)
{
	// For a 2 x 2 B and rep 3 the table is 6 x 6, and block k occupies rows and columns 2k and
	// 2k+1.
	size_t b = B.size(), N = b * rep;
	xFull R(N, std::vector<double>(N, 0.0));
	for (size_t k = 0; k < rep; k++)
		for (size_t i = 0; i < b; i++)
			for (size_t j = 0; j < b; j++) R[k * b + i][k * b + j] = B[i][j];
	return R;
}

xFull fullOf(const cBlkMatrix& M)
{
	// Only the stored blk x blk block is read, and expand rebuilds the rest.
	xFull B(M.blk(), std::vector<double>(M.blk()));
	for (size_t i = 0; i < M.blk(); i++)
		for (size_t j = 0; j < M.blk(); j++) B[i][j] = M.get()[i][j];
	return expand(B, M.rep());
}

xFull fullOf(const cStdMatrix& M)
{
	xFull R(M.row(), std::vector<double>(M.col()));
	for (size_t i = 0; i < M.row(); i++)
		for (size_t j = 0; j < M.col(); j++) R[i][j] = M.get()[i][j];
	return R;
}

xFull fullOf(const cSymMatrix& S)
{
	xFull R(S.row(), std::vector<double>(S.row()));
	// Only the lower triangle is read and then mirrored, so the test never depends on what the
	// upper part of the storage holds.
	for (size_t i = 0; i < S.row(); i++)
		for (size_t j = 0; j < S.row(); j++) R[i][j] = j <= i ? S.get()[i][j] : S.get()[j][i];
	return R;
}

cStdMatrix dense(const xFull& R)
{
	cStdMatrix M((unsigned)R.size(), (unsigned)R[0].size(), (char)0);
	for (size_t i = 0; i < R.size(); i++)
		for (size_t j = 0; j < R[i].size(); j++) M.get()[i][j] = R[i][j];
	return M;
}

xFull mul(const xFull& A, const xFull& B)
{
	xFull C(A.size(), std::vector<double>(B[0].size(), 0.0));
	for (size_t i = 0; i < A.size(); i++)
		for (size_t k = 0; k < B[0].size(); k++)
			for (size_t j = 0; j < B.size(); j++) C[i][k] += A[i][j] * B[j][k];
	return C;
}

xFull transposed(const xFull& A)
{
	xFull T(A[0].size(), std::vector<double>(A.size()));
	for (size_t i = 0; i < A.size(); i++)
		for (size_t j = 0; j < A[0].size(); j++) T[j][i] = A[i][j];
	return T;
}

std::vector<double> values(const cVector& v)
{
	return std::vector<double>(v.get(), v.get() + v.size());
}

void expectNear(const xFull& A, const xFull& B, double tol)
{
	ASSERT_EQ(A.size(), B.size());
	for (size_t i = 0; i < A.size(); i++) {
		ASSERT_EQ(A[i].size(), B[i].size());
		for (size_t j = 0; j < A[i].size(); j++) EXPECT_NEAR(A[i][j], B[i][j], tol) << i << "," << j;
	}
}

const xFull B12 = { { 1, 2 }, { 3, 4 } };
const xFull B3 = { { 4, -1, 2 }, { 0.5, 3, -2 }, { 1, 1, 5 } };
const xFull S3 = { { 4, 1, 0.5 }, { 1, 3, -1 }, { 0.5, -1, 5 } };

} // namespace

// Slots that answer from the block, against the full diag(B, .., B).
TEST(BlkMatrix, MembersAgainstFullReference)
{
	struct Case {
		xFull B;
		unsigned rep;
		char sym;
	};
	for (const Case& C : std::vector<Case>{ { B12, 3, 0 }, { B3, 2, 0 }, { S3, 3, 1 }, { { { 7 } }, 4, 1 } }) {
		// The trace label is the block size times 10 plus rep; for example, B12 with rep 3 gives
		// 23.
		SCOPED_TRACE(C.B.size() * 10 + C.rep);
		Block X_b(C.B);
		cBlkMatrix M(X_b.Ra, X_b.n, C.rep, C.sym);
		xFull R = expand(C.B, C.rep);
		unsigned N = (unsigned)R.size();
		EXPECT_EQ(M.type(), MATTYPE_BLK);
		EXPECT_EQ(M.row(), N);
		EXPECT_EQ(M.col(), N);
		EXPECT_NE(M.get(), X_b.Ra);  // the block is copied
		EXPECT_EQ(M.sym(), C.sym != 0);

		std::vector<double> Ra_rs(N, 0), Ra_cs(N, 0), Ra_dg(N);
		double R_sum = 0, R_tr = 0;
		for (size_t i = 0; i < N; i++) {
			Ra_dg[i] = R[i][i];
			R_tr += R[i][i];
			for (size_t j = 0; j < N; j++) Ra_rs[i] += R[i][j], Ra_cs[j] += R[i][j], R_sum += R[i][j];
		}
		// Every entry is an integer or a half, so the sums are exact in binary and can be compared
		// with EXPECT_EQ.
		EXPECT_EQ(M.sum(), R_sum);
		EXPECT_EQ(M.tr(), R_tr);
		EXPECT_DOUBLE_EQ(M.mean(), R_sum / ((double)N * N));
		EXPECT_EQ(values(M.diag()), Ra_dg);
		double R_total = 0;
		// sumR also reports the grand total through its pointer argument.
		EXPECT_EQ(values(M.sumR(&R_total)), Ra_rs);
		EXPECT_EQ(R_total, R_sum);
		std::vector<double> Ra_cs3(Ra_cs);
		for (double& x : Ra_cs3) x *= 3;
		// The factor 3.0 scales each column sum, while the total reported is still the unscaled
		// sum.
		EXPECT_EQ(values(M.sumC(&R_total, 3.0)), Ra_cs3);
		EXPECT_EQ(R_total, R_sum);

		// Scalar operators touch the block only: zeros outside stay zeros.
		const double x = 1.5;
		// Each operator returns a new heap matrix, owned here by a unique_ptr.
		std::unique_ptr<cMatrix> Pm(M - x), Pp(M + x), Pt(M * x);
		xFull Em(C.B), Ep(C.B), Et(C.B);
		for (size_t i = 0; i < C.B.size(); i++)
			for (size_t j = 0; j < C.B.size(); j++) Em[i][j] -= x, Ep[i][j] += x, Et[i][j] *= x;
		EXPECT_EQ(fullOf(static_cast<cBlkMatrix&>(*Pm)), expand(Em, C.rep));
		EXPECT_EQ(fullOf(static_cast<cBlkMatrix&>(*Pp)), expand(Ep, C.rep));
		EXPECT_EQ(fullOf(static_cast<cBlkMatrix&>(*Pt)), expand(Et, C.rep));
		EXPECT_EQ(fullOf(M), R);  // unchanged

		// One value per block: the full matrix times v repeated over blocks.
		cVector v(C.rep);
		for (size_t b = 0; b < C.rep; b++) v.get()[b] = (double)b + 1;
		std::vector<double> Ra_ref(N, 0);
		for (size_t i = 0; i < N; i++)
			for (size_t j = 0; j < N; j++) Ra_ref[i] += R[i][j] * v.get()[j / C.B.size()];
		EXPECT_EQ(values(M * v), Ra_ref);

		// B M and B M' against the full products.
		xFull G(N, std::vector<double>(2));
		// The columns are i - 1 and i*i/2, both exact in binary, so the products can be compared
		// exactly.
		for (size_t i = 0; i < N; i++) G[i][0] = (double)i - 1, G[i][1] = 0.5 * (double)(i * i);
		std::unique_ptr<cStdMatrix> BG(M * dense(G));
		EXPECT_EQ(fullOf(*BG), mul(R, G));
		xFull H = transposed(G);
		// mt takes its argument in transposed form, so passing G' must reproduce the product with
		// G.
		cStdMatrix BHt = M.mt(dense(H));
		EXPECT_EQ(fullOf(BHt), mul(R, G));

		std::unique_ptr<cMatrix> Cl(M.clone());
		cBlkMatrix& Cb = static_cast<cBlkMatrix&>(*Cl);
		EXPECT_EQ(fullOf(Cb), R);
		EXPECT_EQ(Cb.sym(), M.sym());
		// Changing the clone's block leaves M as it was, so clone copies the block.
		Cb.get()[0][0] += 100;
		EXPECT_EQ(fullOf(M), R);
	}
}

TEST(BlkMatrix, WorkedExampleAndCompressedProducts)
{
	Block X_b(B12);
	// With B12 and rep 3, the trace is 3*(1+4) = 15, the sum is 3*10 = 30 and the mean is 30/36.
	cBlkMatrix M(X_b.Ra, 2, 3, 0);
	EXPECT_EQ(M.tr(), 15.0);
	EXPECT_EQ(values(M.diag()), (std::vector<double>{ 1, 4, 1, 4, 1, 4 }));
	EXPECT_EQ(M.sum(), 30.0);
	EXPECT_DOUBLE_EQ(M.mean(), 30.0 / 36.0);
	cVector v(3);
	v.get()[0] = 1, v.get()[1] = 2, v.get()[2] = 3;
	// Each block's row sums (3, 7) are scaled by that block's value of v (1, 2, 3), giving 3, 7,
	// 6, 14, 9, 21.
	EXPECT_EQ(values(M * v), (std::vector<double>{ 3, 7, 6, 14, 9, 21 }));
	cVector v4(4), v0;
	// v needs one entry per block; both a length of 4 and an empty vector halt with exit code 1.
	EXPECT_EXIT(M * v4, ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(M * v0, ExitedWithCode(1), "Incorrect dimension");

	// M' with one column per block: (b blk + i, d) = rowSum(i) x M(d, b).
	xFull W = { { 1, 2, 3 }, { -1, 0, 2 } };
	cStdMatrix P = M.mt(dense(W));
	xFull E(6, std::vector<double>(2));
	for (size_t b = 0; b < 3; b++)
		for (size_t i = 0; i < 2; i++)
			for (size_t d = 0; d < 2; d++) E[b * 2 + i][d] = (B12[i][0] + B12[i][1]) * W[d][b];
	EXPECT_EQ(fullOf(P), E);
	xFull W4 = { { 1, 2, 3, 4 } };
	// W4 has 4 columns for 3 blocks, so both products halt.
	EXPECT_EXIT(M.mt(dense(W4)), ExitedWithCode(1), "Incorrect dimension");
	EXPECT_EXIT(M * dense(W4), ExitedWithCode(1), "Incorrect dimension");
}

TEST(BlkMatrix, InverseAndSquareRoot)
{
	for (const xFull& B : { B12, B3, S3 }) {
		Block X_b(B);
		char sym = &B == &S3;
		cBlkMatrix M(X_b.Ra, X_b.n, 2, sym);
		std::unique_ptr<cMatrix> Pi(M.inv());
		cBlkMatrix& Mi = static_cast<cBlkMatrix&>(*Pi);
		ASSERT_EQ(Mi.row(), M.row());
		EXPECT_EQ(Mi.rep(), 2u);
		EXPECT_EQ(Mi.sym(), M.sym());
		// The product of M and its inverse must be the identity to within 1e-12.
		xFull I = mul(fullOf(M), fullOf(Mi));
		xFull E(I.size(), std::vector<double>(I.size(), 0.0));
		for (size_t i = 0; i < E.size(); i++) E[i][i] = 1.0;
		expectNear(I, E, 1e-12);
	}

	// A singular block gives an empty result rather than a bad one.
	xFull Z = { { 1, 2 }, { 2, 4 } };
	for (char sym : { 0, 1 }) {
		Block X_z(Z);
		cBlkMatrix M(X_z.Ra, 2, 3, sym);
		std::unique_ptr<cMatrix> Pi(M.inv());
		// Z has determinant 1*4 - 2*2 = 0, and for both flags the result has no rows and null
		// storage.
		EXPECT_EQ(Pi->row(), 0u) << (int)sym;
		EXPECT_EQ(Pi->get(), nullptr);
	}

	Block X_s(S3);
	cBlkMatrix S(X_s.Ra, 3, 2, 1);
	std::unique_ptr<cMatrix> Pr(S.sqrt());
	xFull Rr = fullOf(static_cast<cBlkMatrix&>(*Pr));
	// The square root times itself must give back S to within 1e-10.
	expectNear(mul(Rr, Rr), fullOf(S), 1e-10);
	Block X_n(B3);
	cBlkMatrix N(X_n.Ra, 3, 2, 0);
	EXPECT_EXIT(N.sqrt(), ExitedWithCode(1),
		"SYSERR : Unsupported feature \\[Square root of block matrix with nonsymmetric matrix\\] called");
}

TEST(BlkMatrix, DifferenceWithSymmetric)
{
	Block X_s(S3);
	cBlkMatrix M(X_s.Ra, 3, 2, 1);
	xFull T(6, std::vector<double>(6));
	for (size_t i = 0; i < 6; i++)
		for (size_t j = 0; j <= i; j++) T[i][j] = T[j][i] = (double)(i * 6 + j) / 4.0 - 3.0;
	cSymMatrix St(6, (char)0);
	for (size_t i = 0; i < 6; i++)
		for (size_t j = 0; j <= i; j++) St.get()[i][j] = T[i][j];
	std::unique_ptr<cSymMatrix> D(M - St);
	xFull E = fullOf(M);
	for (size_t i = 0; i < 6; i++)
		for (size_t j = 0; j < 6; j++) E[i][j] -= T[i][j];
	EXPECT_EQ(fullOf(*D), E);

	cSymMatrix S5(5, (char)0);
	// A 6 x 6 block matrix minus a 5 x 5 symmetric matrix halts.
	EXPECT_EXIT(M - S5, ExitedWithCode(1), "Incorrect dimension");
	Block X_n(B3);
	cBlkMatrix N(X_n.Ra, 3, 2, 0);
	EXPECT_EXIT(N - St, ExitedWithCode(1), "\\[operator-\\].*Still not supported");
}

TEST(BlkMatrix, ConstructionCopiesAndRandomBlocks)
{
	Block X_b(B12);
	cBlkMatrix A(X_b.Ra, 2, 2, 0);
	cBlkMatrix B(std::move(A));
	// The moved-from A is still used below, as the source of C = A.
	EXPECT_EQ(fullOf(B), fullOf(A));  // the source keeps its own block
	EXPECT_NE(B.get(), A.get());
	cBlkMatrix C;
	EXPECT_EQ(C.row(), 0u);
	C = A;
	EXPECT_EQ(fullOf(C), expand(B12, 2));
	cBlkMatrix& C_self = C;
	// Self-assignment through a reference must leave the contents in place.
	C = C_self;
	EXPECT_EQ(fullOf(C), expand(B12, 2));
	C.rem();
	EXPECT_EQ(C.row(), 0u);
	EXPECT_EQ(C.blk(), 0u);
	EXPECT_EQ(C.rep(), 0u);
	EXPECT_EQ(C.get(), nullptr);
	EXPECT_EQ(C.sum(), 0.0);

	srand(11);
	// blk 4 and rep 3 give 12 rows; srand fixes the random block, yet the checks below hold for
	// any seed.
	cBlkMatrix R(4, 3, 1, 1);
	for (size_t i = 0; i < 4; i++)
		for (size_t j = 0; j < 4; j++) {
			double x = R.get()[i][j];
			EXPECT_EQ(x, R.get()[j][i]);
			EXPECT_EQ(x, std::floor(x));
			EXPECT_GE(x, -500.0);
			EXPECT_LE(x, 499.0);
		}
	EXPECT_EQ(R.row(), 12u);

	EXPECT_EXIT(cBlkMatrix().init(X_b.Ra, 2, 2, 0, 1), ExitedWithCode(1), "Invalid error code");
	// blk and rep of 70000 would give 4.9e9 rows, which is more than an unsigned can count.
	EXPECT_EXIT(cBlkMatrix(70000, 70000, 0, 0), ExitedWithCode(1), "Incorrect dimension");
}

TEST(BlkMatrix, RefusedOperationsHalt)
{
	Block X_b(B12);
	cBlkMatrix M(X_b.Ra, 2, 2, 0);
	cStdMatrix V;
	char Ba_mask[4] = { 1, 1, 0, 0 };
	std::vector<std::string> Sa_h = { "a", "b", "c", "d" };
	// G has as many rows as M, unlike G3, yet M *= G is still refused.
	cStdMatrix G(4, 2, (char)0), G3(3, 2, (char)0);
	struct Case {
		std::function<void()> fn;
		const char* S_re;
	};
	// Each lambda runs in its own death-test child, and the regex is matched against what that
	// child writes to stderr.
	for (const Case& C : std::vector<Case>{
		{ [&] { M.addDiag(1); }, "\\[addDiag\\].*This function is still not supported!" },
		{ [&] { M.setR("x"); }, "\\[setR\\].*USE_R is required" },
		{ [&] { M.file("b", &Sa_h, &Sa_h, 0); }, "\\[file\\].*This should not be called" },
		{ [&] { M.eigen(); }, "Eigendecomposition of block-diagonal matrix\\] feature is not implemented" },
		{ [&] { M.eigen(V); }, "Eigendecomposition of block-diagonal matrix\\] feature is not implemented" },
		{ [&] { M.subset(Ba_mask, 1); }, "Subsetting of block-diagonal matrix\\] feature is not implemented" },
		{ [&] { M *= G3; }, "Incorrect dimension" },
		{ [&] { M *= G; }, "This command cannot be done!" },
	})
		EXPECT_EXIT(C.fn(), ExitedWithCode(1), C.S_re);
}
