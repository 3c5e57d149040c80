// The PPD copy that set_printer_options sends: its *Default lines follow the
// marked choices, its supplies lines follow the options.
#include "handles.h"
#include "param_names.h"
#include "ppd_options.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace thermkit {
namespace {

// A PPD of the kit with a custom page size, Darkness and AfterPrint.
const std::string kPpd = std::string(THERMKIT_PPD_DIR) + "/Thermkit LT-22.ppd";

// One run of copy_ppd_defaults: source becomes the input file, options are parsed and marked in
// the kit PPD, and expected is compared with the whole output. The changed field is the function's
// return value, not whether the text differs: a replaced or appended supplies line alters the copy
// and still gives false.
struct RewriteCase {
    const char *label;
    std::string source;
    const char *options;
    std::string expected;
    bool changed;
    bool parsed = true; // false: as if the PPD could not be parsed
};

void PrintTo(const RewriteCase &c, std::ostream *os) {
    *os << c.label;
}

class CopyPpdDefaults : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(CopyPpdDefaults, WritesTheExpectedCopy) {
    const RewriteCase &c = GetParam();
    const testsupport::TempDir scratch;
    const std::filesystem::path dir = scratch.path();
    const std::filesystem::path src_path = dir / "source.ppd";
    const std::filesystem::path dst_path = dir / "copy.ppd";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(src_path, std::ios::binary) << c.source;

    Options options;
    options.parse(c.options);
    // With parsed false this stays null, and copy_ppd_defaults gets the null pointer together with
    // the parsed options.
    PpdPtr ppd(c.parsed ? ppdOpenFile(kPpd.c_str()) : nullptr);
    if (c.parsed) {
        ASSERT_NE(ppd, nullptr) << kPpd;
        // Defaults go first because ppdMarkDefaults resets the marks; called after cupsMarkOptions
        // it would undo the choices the case asks for.
        ppdMarkDefaults(ppd.get());
        cupsMarkOptions(ppd.get(), options.count(), options.get());
    }

    bool changed = false;
    {
        // These handles live in a block of their own so that they are gone before the copy is read
        // back. CUPS buffers file writes, and an open dst could leave the end of the text
        // unwritten.
        CupsFilePtr src(cupsFileOpen(src_path.c_str(), "r"));
        CupsFilePtr dst(cupsFileOpen(dst_path.c_str(), "w"));
        ASSERT_TRUE(src && dst);
        changed =
            copy_ppd_defaults(ppd.get(), src.get(), dst.get(), options.count(), options.get());
    }
    std::ostringstream copy;
    copy << std::ifstream(dst_path, std::ios::binary).rdbuf();
    EXPECT_EQ(copy.str(), c.expected);
    EXPECT_EQ(changed, c.changed);
}

// The length is 3 + 1500 + 1 = 1504 bytes with the newline. Expecting the same string back means
// that a line read in pieces must gain no newline between them and lose no bytes.
const std::string kLongLine = "*% " + std::string(1500, 'x') + "\n";

// The cases separate a line's value from its spelling. With Darkness=12, "Default" differs from
// the marked 12, so the line is rewritten and counts as a change; "*DefaultDarkness:12" already
// holds 12 and is copied as it stands, without a space. A space before the colon breaks that
// equality, so the line is rewritten though the number is the same. With a custom size only the
// PageSize line takes the new value, while PageRegion keeps 50x30mm.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPpdDefaults,
    ::testing::Values(
        RewriteCase{"marked choice replaces the default", "*DefaultDarkness: Default\n",
                    "Darkness=12", "*DefaultDarkness: 12\n", true},
        RewriteCase{"no space after the colon reads the same", "*DefaultDarkness:12\n",
                    "Darkness=12", "*DefaultDarkness:12\n", false},
        RewriteCase{"white space before the colon makes the value differ", "*DefaultDarkness :12\n",
                    "Darkness=12", "*DefaultDarkness: 12\n", true},
        RewriteCase{"defaults already marked stay", "*DefaultDarkness: Default\n", "",
                    "*DefaultDarkness: Default\n", false},
        RewriteCase{"page-size keywords follow PageSize",
                    "*DefaultPaperDimension: 50x30mm\n*DefaultImageableArea: 50x30mm\n",
                    "PageSize=w144h72",
                    "*DefaultPaperDimension: w144h72\n*DefaultImageableArea: w144h72\n", true},
        RewriteCase{"a custom size takes the option's value",
                    "*DefaultPageSize: 50x30mm\n*DefaultPageRegion: 50x30mm\n",
                    "PageSize=Custom.60x40mm",
                    "*DefaultPageSize: Custom.60x40mm\n*DefaultPageRegion: 50x30mm\n", true},
        RewriteCase{"an option of the PPD", "*DefaultAfterPrint: tear\n", "AfterPrint=cut",
                    "*DefaultAfterPrint: cut\n", true},
        RewriteCase{"a keyword the PPD lacks is copied", "*DefaultNoSuchOption: x\n",
                    "NoSuchOption=y", "*DefaultNoSuchOption: x\n", false},
        RewriteCase{"a bare *Default line is copied", "*Default\n", "Darkness=12", "*Default\n",
                    false},
        RewriteCase{"supplies line replaced without counting as a change",
                    "*cupsIPPSupplies: False\n", "cupsIPPSupplies=YES", "*cupsIPPSupplies: True\n",
                    false},
        RewriteCase{"only true, yes and on are true", "*cupsIPPSupplies: True\n",
                    "cupsIPPSupplies=1", "*cupsIPPSupplies: False\n", false},
        RewriteCase{"missing supplies line appended", "*% first\n", "cupsSNMPSupplies=on",
                    "*% first\n*cupsSNMPSupplies: True\n", false},
        RewriteCase{"a line longer than the line buffer survives whole", kLongLine, "Darkness=12",
                    kLongLine, false},
        RewriteCase{"an unparsed PPD marks nothing", "*DefaultDarkness: Default\n", "Darkness=12",
                    "*DefaultDarkness: Default\n", false, false}),
    thermkit_test::Named());

} // namespace
} // namespace thermkit
