/*
 * Tests the shared behaviour of the cMatrix base class through cProbeMatrix, a subclass whose
 * overrides return neutral values and which records the name and precision of each two-argument
 * file call. The tests check the shape predicates against a table of dimensions, and check that
 * raise exits with code 1 and a message for each error kind. They also check that __init installs
 * a row-pointer array and its dimensions without copying, and halts on null data when its last
 * argument is 0. The last test checks that fmtfile hands a formatted name to file with precision
 * 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/linalg/matrix.h"

using namespace TORVEL;
using ::testing::ExitedWithCode;

namespace {

// The smallest class that answers every slot: it records the file requests
// and otherwise returns neutral values. Storage is never owned.
class cProbeMatrix : public cMatrix {
public:
	// Parallel records: entry k of each list comes from the k-th call of the two-argument file
	// overload. That overload is const, so it appends through const_cast.
	std::vector<std::string> Sa_file;
	std::vector<unsigned> Na_prec;

	// Only the dimensions are set. A default probe reports get() as nullptr, so no storage exists
	// until __init installs some.
	cProbeMatrix(unsigned rows = 0, unsigned cols = 0) { N_row = rows; N_col = cols; }
	// rem drops the pointer without freeing it, so destruction never releases storage installed by
	// __init, such as the stack arrays in InitInstallsStorageWithoutCopy.
	~cProbeMatrix() override { rem(); }

	double sum() const override { return 0; }
	bool sym() const override { return false; }
	void rem() override { Ra_data = nullptr; N_row = N_col = 0; }
	cMatrix* inv() const override { return nullptr; }
	cVector sumR(double*, double) const override { return cVector(); }
	cVector sumC(double*, double) const override { return cVector(); }
	void file(const char* name, unsigned prec) const override {
		const_cast<cProbeMatrix*>(this)->Sa_file.push_back(name);
		const_cast<cProbeMatrix*>(this)->Na_prec.push_back(prec);
	}
	void file(const char*, const std::vector<std::string>*, unsigned) const override {}
	void file(const char*, const std::vector<std::string>*, const std::vector<std::string>*,
		unsigned) const override {}
	cMatrix* operator-(double) const override { return nullptr; }
	cMatrix* operator+(double) const override { return nullptr; }
	cMatrix* operator*(double) const override { return nullptr; }
	cVector operator*(const cVector&) const override { return cVector(); }
	cMatrix& addDiag(double) override { return *this; }
	void setR(const char*) override {}
	double tr() const override { return 0; }
	cVector diag() const override { return cVector(); }
	cMatrix* clone() const override { return nullptr; }
	cMatrix* sqrt() const override { return nullptr; }
	double mean() const override { return 0; }
	cVector eigen(cStdMatrix&) const override { return cVector(); }
	cVector eigen() const override { return cVector(); }
	cMatrix* subset(const char*, unsigned) const override { return nullptr; }
};

} // namespace

TEST(Matrix, ShapePredicates)
{
	cProbeMatrix X_empty;
	EXPECT_EQ(X_empty.get(), nullptr);
	EXPECT_EQ(X_empty.type(), MATTYPE_STD);
	struct Case {
		unsigned r, c;
		bool B_sqr, B_sane;
	};
	// A 0x0 matrix counts as square but not sane, and any zero dimension makes a matrix not sane.
	// 2x3 is sane but not square.
	for (const Case& C : std::vector<Case>{ { 0, 0, true, false }, { 3, 0, false, false },
		{ 0, 2, false, false }, { 2, 3, false, true }, { 4, 4, true, true } }) {
		cProbeMatrix X(C.r, C.c);
		EXPECT_EQ(X.sqr(), C.B_sqr) << C.r << "x" << C.c;
		EXPECT_EQ(X.sane(), C.B_sane) << C.r << "x" << C.c;
	}
	// Element counts do not wrap in 32 bits.
	cProbeMatrix X_big(70000, 70000);
	// 70000 * 70000 = 4.9e9 exceeds 2^32 (about 4.29e9), so a 32-bit product would wrap. The
	// expected value is computed in size_t.
	EXPECT_EQ(X_big.count(), (size_t)70000 * 70000);
}

TEST(Matrix, RaiseStopsWithItsKind)
{
	EXPECT_EXIT(cMatrix::raise(MATERR_DIM), ExitedWithCode(1), "HALTED in \\[raise\\].*Incorrect dimension");
	EXPECT_EXIT(cMatrix::raise(MATERR_TYPE), ExitedWithCode(1), "HALTED in \\[raise\\].*Incorrect matrix type");
	// A code that raise does not recognise reports "Invalid error code" rather than another kind's
	// text.
	EXPECT_EXIT(cMatrix::raise((xMatErr)7), ExitedWithCode(1), "HALTED in \\[raise\\].*Invalid error code");
}

TEST(Matrix, InitInstallsStorageWithoutCopy)
{
	cProbeMatrix X;
	// A last argument of 1 accepts null data, and only the dimensions change.
	X.__init(nullptr, 3, 3, 1);
	EXPECT_EQ(X.get(), nullptr);
	EXPECT_EQ(X.row(), 3u);
	EXPECT_EQ(X.col(), 3u);

	double R_row[2] = { 1, 2 };
	double* Ra_rows[1] = { R_row };
	X.__init(Ra_rows, 1, 2, 0);
	// The exact array passed in comes back from get(), so no copy is made.
	EXPECT_EQ(X.get(), Ra_rows);
	EXPECT_EQ(X.row(), 1u);
	EXPECT_EQ(X.col(), 2u);

	EXPECT_EXIT(X.__init(nullptr, 3, 3, 0), ExitedWithCode(1),
		"SYST_NULL_DATA.*A pointer of data for \\[Matrix data\\] should exists, but NULL given");
}

// fmtfile formats the name from the literal format (arguments are data) and
// hands it to the class's file with precision 0.
TEST(Matrix, FmtfileFormatsTheName)
{
	cProbeMatrix X(2, 2);
	// "%s%n" is passed as data and appears verbatim in the name: "m%d.%s" with 7 and "%s%n" gives
	// "m7.%s%n".
	X.fmtfile("m%d.%s", 7, "%s%n");
	ASSERT_EQ(X.Sa_file.size(), 1u);
	EXPECT_EQ(X.Sa_file[0], "m7.%s%n");
	EXPECT_EQ(X.Na_prec[0], 0u);
}
