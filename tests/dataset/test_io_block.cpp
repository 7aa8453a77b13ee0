#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "dataset/io.h"
#include "dataset/io_block.h"
#include "core/option.h"
#include "support/testutil.h"
#include "support/two_samples.h"

using namespace TORVEL;
using testutil::OutPrefix;
using testutil::TempDir;
using testutil::TwoSamples;

namespace {

// Rows through every operation, enough of them to pass several blocks, and
// a formatted text longer than the writer's formatting buffer.
void writeRows(cExporter* Cp_e)
{
	const std::string S_long(3000, 'L');
	Cp_e->put("CHR\tVARIANT\n");
	for (int i = 0; i < 80000; i++) {
		Cp_e->fmt("%s\t%d\t%c\t", "chr1", i, 'A');
		Cp_e->put("100%s\t");  // text, not a format
		Cp_e->put("-", 3);
		const std::string S_row = "\t" + std::to_string(i * 7) + "\n";
		Cp_e->write(S_row.data(), S_row.size());
		if (i % 5000 == 0)
			Cp_e->fmt("%s\n", S_long.c_str());
	}
	TwoSamples X_io;
	const double Ra_v[2] = { 1.5, -2 };
	Cp_e->sampleWise(&X_io, Ra_v);
	Cp_e->put("end\n");
}

} // namespace

// The blocks reach the file whole and in order, plain or compressed.
TEST(IOBlockWriter, SameBytesAsTheWrappedWriter)
{
	TempDir X_dir;
	OutPrefix X_out(X_dir.file("run"));
	const int B_gz = OPTION()->B_gz;
	for (int N_gz : { 0, 1 }) {
		SCOPED_TRACE(N_gz);
		OPTION()->B_gz = N_gz;
		const std::string S_tag = std::to_string(N_gz);
		cExporter* Cp_e = cExporter::summon("direct" + S_tag, 0, 0);
		writeRows(Cp_e);
		delete Cp_e;
		{
			xWriter C_e(new cBlockWriter(cExporter::summon("block" + S_tag, 0, 0)));
			EXPECT_EQ(std::string(C_e->getFileName()), X_dir.file("run.block" + S_tag));
			writeRows(C_e.get());
		}
		const std::string S_want = testutil::readFile(X_dir.file("run.direct" + S_tag));
		ASSERT_GT(S_want.size(), 2 * cBlockWriter::N_BLOCK);
		EXPECT_EQ(testutil::readFile(X_dir.file("run.block" + S_tag)), S_want);
	}
	OPTION()->B_gz = B_gz;
}

// A table that cannot be written completely must never end in success.
TEST(IOBlockWriterDeathTest, FullDeviceStopsTheRun)
{
	TempDir X_dir;
	ASSERT_EQ(symlink("/dev/full", X_dir.file("p.x").c_str()), 0);
	OutPrefix X_out(X_dir.file("p"));
	EXPECT_EXIT({
		xWriter C_e(new cBlockWriter(cExporter::summon("x", 0, 1)));
		C_e->fmt("%s\n", "data");
		C_e.reset();
		_exit(0);
	}, ::testing::ExitedWithCode(1), "Failed to (write|close) export file \\[.*/p\\.x\\]");
}
