/*
 * Runs the built thermview program through the shell and checks its exit status, output and image
 * files. Each test writes a job.bin or names a missing file in its own temporary directory, calls
 * Thermview, and looks for parts of the captured text. Streams come from the same builder as in
 * the parser's tests.
 */
#include "stream.h"
#include "stream_builder.h"
#include "raster_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace thermview {
namespace {

using test::Bitmap;
using test::CompressedPage;
using test::Pattern;
using test::RawPage;
using test::SetupBlock;
using testsupport::ReadFile;
using testsupport::WriteFile;

struct ToolRun {
    // Stays -1 unless the shell exited normally, so it cannot be mistaken for an exit status of
    // the tool.
    int status = -1;
    std::string out, err;
};

// Runs thermview with `arguments` (already shell-quoted) in `dir`.
ToolRun Thermview(const testsupport::TempDir &dir, const std::string &arguments) {
    const std::string out = dir.path() + "/stdout", err = dir.path() + "/stderr";
    // The cd lets tests use relative names and expect them in the output, while the capture files
    // need their full paths. The arguments go in unquoted, so they may hold a redirection.
    // THERMVIEW_BINARY must be a string literal, as it is joined to its neighbours at compile
    // time.
    const std::string command = "cd '" + dir.path() + "' && '" THERMVIEW_BINARY "' " + arguments +
                                " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    ToolRun run;
    // system returns a wait status, not the exit code; the macros take the code out of it.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

bool Contains(const std::string &text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

const std::string kPrefix(reinterpret_cast<const char *>(kModel120Prefix), 4);

TEST(ThermviewTool, ValidStreamIsSummarisedAndEveryPageDrawn) {
    const testsupport::TempDir dir;
    // The second page has 50 * 100 = 5000 bytes, sent as blocks of 4096 and 904, which explains
    // "blocks: 2" and "-> 904 bytes" below. The tool has to create the images directory itself.
    ASSERT_TRUE(WriteFile(dir.path() + "/job.bin", kPrefix + RawPage(50, 24, Pattern(1200)) +
                                                       CompressedPage(50, 100, Pattern(5000, 3))));

    const ToolRun run = Thermview(dir, "-o images job.bin");

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char *line : {"page 1 at offset 0", "prefix: 1f 1b 1f fc", "SIZE 50 mm,30 mm",
                             "400 x 24 dots", "mode 1 (raw)", "mode 4 (compressed)", "blocks: 2",
                             "-> 904 bytes", "complete: 100 rows", "2 pages", "valid stream"})
        EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out;
    for (const char *file : {"page-1.pbm", "page-1.png", "page-2.pbm", "page-2.png"})
        EXPECT_GT(std::filesystem::file_size(dir.path() + "/images/" + file), 0u) << file;
}

TEST(ThermviewTool, ReadingOptionAlsoDrawsEveryPageAsThePrintedLabelReads) {
    const testsupport::TempDir dir;
    // 8 x 2 dots, the top-left one black; a page without dots draws nothing.
    ASSERT_TRUE(WriteFile(dir.path() + "/job.bin", RawPage(1, 2, "\x7F\xFF") + RawPage(0, 2, "")));

    const ToolRun run = Thermview(dir, "-o images --reading job.bin");

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "wrote images/page-1.pbm and images/page-1.png\n")) << run.out;
    EXPECT_TRUE(Contains(run.out, "wrote images/page-1-reading.pbm and images/page-1-reading.png "
                                  "(turned by 180 degrees, as the label reads)"))
        << run.out;
    // PBM's bit 1 is black: the received top-left dot, and read, the bottom-right one.
    EXPECT_EQ(ReadFile(dir.path() + "/images/page-1.pbm"), std::string("P4\n8 2\n\x80\x00", 9));
    // The header takes 7 bytes and the two rows one each, so the length 9 is given to keep the
    // zero byte. A half turn reverses the rows and the bits in each: 80 00 becomes 00 01.
    EXPECT_EQ(ReadFile(dir.path() + "/images/page-1-reading.pbm"),
              std::string("P4\n8 2\n\x00\x01", 9));
    EXPECT_GT(std::filesystem::file_size(dir.path() + "/images/page-1-reading.png"), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/images/page-2-reading.png"));
}

TEST(ThermviewTool, ShortPageOnStandardInputIsValidAndSaysSo) {
    const testsupport::TempDir dir;
    ASSERT_TRUE(WriteFile(dir.path() + "/job.bin",
                          SetupBlock() + Bitmap(3, 20, 1) + Pattern(9) + std::string(kPageEnd)));

    // The shell feeds the file to standard input. Its 9 bytes are 3 rows of 3, so the page is
    // short, yet the status is 0.
    const ToolRun run = Thermview(dir, "- < job.bin");

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "short: 3 of 20 rows")) << run.out;
}

TEST(ThermviewTool, MalformedStreamFailsWithTheErrorOnStandardError) {
    const testsupport::TempDir dir;
    const std::string good = RawPage(2, 1, "\x0F\xF0");
    // The second page announces 2 bytes but gets one and no page end. The first page must still be
    // printed and drawn.
    ASSERT_TRUE(WriteFile(dir.path() + "/job.bin", good + SetupBlock() + Bitmap(2, 1, 1) + "\x0F"));

    const ToolRun run = Thermview(dir, "-o images job.bin");

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "job.bin: malformed stream: page 2, offset")) << run.err;
    EXPECT_TRUE(Contains(run.out, "page 1 at offset 0")) << run.out;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/images/page-1.png"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/images/page-2.png"));
}

TEST(ThermviewTool, BadArgumentsExitWithUsage) {
    const testsupport::TempDir dir;
    struct Case {
        const char *arguments;
        int status;
    };
    // Status 2 is for a wrong command line, 1 for a file that cannot be opened. Both outputs are
    // searched together because help goes to standard output and errors to standard error.
    for (const Case &c : {Case{"", 2}, Case{"-x job.bin", 2}, Case{"a b", 2}, Case{"-o", 2},
                          Case{"--reading job.bin", 2}, Case{"missing.bin", 1},
                          Case{"--help", 0}}) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Thermview(dir, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(Contains(run.out + run.err, c.status == 1 ? "missing.bin" : "Usage:"));
    }
}

} // namespace
} // namespace thermview
