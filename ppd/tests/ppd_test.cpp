// The generated PPD set: valid for cupstestppd, in agreement with the queue
// tools' tables, found by CUPS's driver lookup from a printer's device ID,
// and asking CUPS for what thermfilter needs.
#include "handles.h"
#include "models.h"
#include "param_names.h"
#include "private_cupsd.h"
#include "temp_dir.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace thermkit {
namespace {

namespace fs = std::filesystem;
using test::run_process;

const fs::path kPpdDir = THERMKIT_PPD_DIR;

// Sorted because directory_iterator gives no fixed order, so failures come out in the same order
// on each run. A folder without PPDs yields an empty list, which a bare loop over it would pass
// without checking anything.
std::vector<fs::path> generated_ppds() {
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(kPpdDir))
        if (entry.path().extension() == ".ppd")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A set, because files repeat: a printer that shares a PPD has a main row of its own, and a Wi-Fi
// row names the same file as its printer's main row.
std::set<std::string> table_ppd_files() {
    std::set<std::string> files;
    for (const Cell &cell : printerPPDs)
        files.emplace(cell_text(cell));
    for (const Cell &cell : wifiPrinterPPD)
        files.emplace(cell_text(cell));
    return files;
}

// Null when libcups cannot read the file, so callers assert on the pointer before they look
// inside.
PpdPtr open_ppd(const fs::path &path) {
    return PpdPtr(ppdOpenFile(path.c_str()));
}

// An option the PPD lacks gives an empty set, so a caller's count() is 0 and the lookup fails as
// an expectation, not as a crash.
std::set<std::string> choices(ppd_file_t *ppd, const char *option) {
    std::set<std::string> names;
    if (ppd_option_t *o = ppdFindOption(ppd, option))
        for (int i = 0; i < o->num_choices; ++i)
            names.emplace(o->choices[i].choice);
    return names;
}

TEST(PpdSet, EveryGeneratedPpdPassesCupstestppd) {
    // cupstestppd looks for the named filter under ROOT/ServerBin/filter.
    testsupport::TempDir dir;
    const fs::path root = dir.path();
    // relative_path() drops the leading slash. Joining an absolute path would replace root instead
    // of extending it: with a CUPS_SERVERBIN of "/usr/lib/cups" the filter must land in
    // root/usr/lib/cups/filter, not in the system's own folder.
    const fs::path filter_dir = root / fs::path(CUPS_SERVERBIN).relative_path() / "filter";
    fs::create_directories(filter_dir);
    fs::copy_file(THERMFILTER_PATH, filter_dir / "thermfilter");

    // It also wants the filter root-owned, as an install by root makes it:
    // a user other than root runs it under fakeroot, where its files are root's.
    std::vector<std::string> argv{"cupstestppd", "-R", root.string()};
    // It goes in front of the finished command, so fakeroot becomes the program that runs and
    // cupstestppd its argument.
    if (geteuid() != 0)
        argv.insert(argv.begin(), "fakeroot");

    const std::vector<fs::path> ppds = generated_ppds();
    // Without this an empty output folder would pass, as the loop below would have nothing to
    // test.
    ASSERT_FALSE(ppds.empty());
    for (const fs::path &ppd : ppds) {
        std::vector<std::string> args = argv;
        args.push_back(ppd.string());
        const test::ProcessResult result = run_process(args, kPpdDir);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        // The exit status alone is not enough here: the report must also say PASS for the file.
        EXPECT_NE(result.out.find(": PASS"), std::string::npos) << result.out;
    }
}

TEST(PpdSet, EveryTablePpdCellNamesAGeneratedFileOfThatMakeAndModel) {
    // Goes from the tables to the files; HoldsNoFileTheTablesDoNotName goes the other way.
    // Together they hold the tables and the folder to the same set of names.
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        const std::string file(cell_text(printerPPDs[row]));
        // Cuts the four characters of ".ppd": "Thermkit LT-20.ppd" has 18, which leaves the 14 of
        // "Thermkit LT-20".
        const std::string base = file.substr(0, file.size() - 4);
        const PpdPtr ppd = open_ppd(kPpdDir / file);
        // ASSERT, not EXPECT, since the next lines dereference the PPD. It ends the whole test at
        // the first file that does not open.
        ASSERT_TRUE(ppd) << file;
        // The scheduler reports *NickName as the queue's make-and-model.
        EXPECT_STREQ(ppd->nickname, base.c_str()) << file;
        EXPECT_STREQ(ppd->modelname, base.c_str()) << file;
        // Whatever the row, the removal pass finds its queue again.
        EXPECT_TRUE(removal_matches(ppd->nickname, row)) << file;
        // False for a printer that borrows a PPD. The row "Thermkit LT-20 Office" has the base
        // "Thermkit LT-20", so its queue is found through the ".ppd" rule checked above and not by
        // its model.
        if (base == cell_text(printerModels[row])) {
            EXPECT_TRUE(model_matches(ppd->nickname, row));
        }
    }
    // Existence is enough for these rows: what the PPDs say inside is checked above through the
    // main rows that share them.
    for (std::size_t row = 0; row < kWifiRowCount; ++row)
        EXPECT_TRUE(fs::exists(kPpdDir / std::string(cell_text(wifiPrinterPPD[row]))))
            << cell_text(wifiPrinterPPD[row]);
}

TEST(PpdSet, HoldsNoFileTheTablesDoNotName) {
    const std::set<std::string> named = table_ppd_files();
    for (const fs::path &ppd : generated_ppds())
        EXPECT_TRUE(named.count(ppd.filename().string())) << ppd.filename();
}

TEST(PpdSet, CoversEveryModelNumberAtBothResolutions) {
    // Pairs of model number and resolution. Several PPDs may give the same pair, such as a model
    // and its Wi-Fi variant, and count once.
    std::set<std::pair<int, std::string>> covered;
    for (const std::string &file : table_ppd_files()) {
        const PpdPtr ppd = open_ppd(kPpdDir / file);
        ASSERT_TRUE(ppd) << file;
        for (const std::string &resolution : choices(ppd.get(), "Resolution"))
            covered.emplace(ppd->model_number, resolution);
    }
    // Twelve numbers at two resolutions make 24 pairs that must be there. A PPD with a number
    // outside this list is not reported, so a new model number has to be added by hand.
    for (int model : {20, 21, 22, 100, 101, 102, 103, 104, 105, 106, 120, 121})
        for (const char *resolution : {"203dpi", "300dpi"})
            EXPECT_TRUE(covered.count({model, resolution})) << model << " " << resolution;
}

// The ModelName of the driver file, which ppdc writes as *Product "(NAME)".
std::string drv_model_name(const ppd_file_t *ppd) {
    // "(LT-20)" has 7 characters, and the 5 from index 1 are "LT-20". A product without both
    // parentheses is returned as it stands, and a missing one as "".
    std::string product = ppd->product ? ppd->product : "";
    if (product.size() > 1 && product.front() == '(' && product.back() == ')')
        product = product.substr(1, product.size() - 2);
    return product;
}

// Works out the rows again from the compiled PPDs, apart from the code in model_rows.cpp, so a
// change to the naming rules has to be made in both places.
TEST(PpdSet, TheToolsRowsAreWhatTheDriverFileSaysOfEachPpd) {
    for (const fs::path &path : generated_ppds()) {
        const std::string file = path.filename().string();
        SCOPED_TRACE(file);
        const PpdPtr ppd = open_ppd(path);
        ASSERT_TRUE(ppd);
        const std::string nickname = ppd->nickname;
        const std::string series = " Series";
        // The name the printers of this PPD report: "Thermkit LT-100 Series" becomes "Thermkit
        // LT-100", while a nickname without that ending stays whole.
        const std::string own = nickname.ends_with(series)
                                    ? nickname.substr(0, nickname.size() - series.size())
                                    : nickname;
        // Taken from the resolution the PPD offers and not from its name, so a name that disagrees
        // with the resolution shows up below.
        const bool hr = choices(ppd.get(), "Resolution").count("300dpi") > 0;
        int own_rows = 0;
        for (std::size_t row = 0; row < kModelRowCount; ++row) {
            if (cell_text(printerPPDs[row]) != file)
                continue;
            const std::string_view queue = cell_text(printerNames[row]);
            // Holds for the rows of printers that share this PPD too, as the suffix follows from
            // the PPD's resolution. The full queue name is compared for the PPD's own row alone.
            EXPECT_EQ(queue.ends_with(" (300 dpi)"), hr) << queue;
            if (cell_text(printerModels[row]) == own) {
                ++own_rows;
                // Without the maker; at 300 dpi "HR" becomes "(300 dpi)" at the end.
                std::string expected = own.substr(own.find(' ') + 1);
                if (hr) {
                    // Must stop here when "HR" is absent, because erase() at npos throws. With it,
                    // "LT-104 HR" becomes "LT-104" and then "LT-104 (300 dpi)".
                    ASSERT_NE(expected.find(" HR"), std::string::npos);
                    expected.erase(expected.find(" HR"), 3);
                    expected += " (300 dpi)";
                }
                EXPECT_EQ(queue, expected);
            }
        }
        // Rows of sharing printers are not counted, so 0 means the PPD has lost its own row and 2
        // that it was listed twice.
        EXPECT_EQ(own_rows, 1);

        // Decided by the ModelName, as model_rows does, and not by the nickname, which an
        // Attribute in the driver file can set to something else.
        const bool wifi = drv_model_name(ppd.get()).ends_with(" Wi-Fi");
        std::string fragment;
        for (const char c : own)
            fragment += c == ' ' ? std::string("%20") : std::string(1, c);
        int wifi_rows = 0;
        for (std::size_t row = 0; row < kWifiRowCount; ++row)
            if (cell_text(wifiPrinterPPD[row]) == file) {
                ++wifi_rows;
                EXPECT_EQ(cell_text(wifiPrinterURI[row]), fragment);
            }
        // Also catches a Wi-Fi row that points at the PPD of a model without Wi-Fi.
        EXPECT_EQ(wifi_rows, wifi ? 1 : 0);
    }
}

// One run of the model_rows program on a small driver file.
struct RowsCase {
    std::string name;
    std::string drv;
    // Pairs, so the length must be even; an odd one makes model_rows stop with its usage message
    // and exit status 2.
    std::vector<std::string> shared; // make-and-model, PPD file, ...
    int exit_status;
    std::string output; // the rows written, or a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RowsCase. Without it a failure would show the case as raw bytes.
void PrintTo(const RowsCase &c, std::ostream *os) {
    *os << c.name;
}

class ModelRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ModelRows, AreMadeFromTheDriverFile) {
    const RowsCase &c = GetParam();
    testsupport::TempDir dir;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before model_rows reads it.
    std::ofstream(dir.File("test.drv")) << c.drv;
    // Written next to test.drv because an #include is resolved against the folder of the file that
    // holds it. Cases that do not include it are unaffected.
    std::ofstream(dir.File("models.defs")) << "ModelNumber 7\n";
    std::vector<std::string> argv{MODEL_ROWS_PATH, dir.File("test.drv"), dir.File("rows.inc")};
    argv.insert(argv.end(), c.shared.begin(), c.shared.end());
    const test::ProcessResult result = run_process(argv, dir.path());
    EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
    // On success the text is looked for in the rows file, on failure in the error output. Both are
    // substring matches, so a case can check one table and leave the other to another case.
    if (c.exit_status == 0)
        EXPECT_NE(test::read_file(dir.File("rows.inc")).find(c.output), std::string::npos)
            << test::read_file(dir.File("rows.inc"));
    else
        EXPECT_NE(result.err.find(c.output), std::string::npos) << result.err;
}

// Two model numbers, out of numeric order, with a series PPD, a Wi-Fi model
// before the 300 dpi one, and an included file.
const char kTwoModels[] = R"(Manufacturer "Maker"
{ ModelNumber 9
  { *Resolution - 8 0 0 0 "203dpi/203 dpi"
    { ModelName "B Series" PCFileName "Maker B Series.ppd" } } }
{ #include "models.defs"
  { *Resolution - 8 0 0 0 "203dpi/203 dpi"
    { ModelName "A" Attribute NickName "" "Maker A" PCFileName "Maker A.ppd" }
    { ModelName "A Wi-Fi" PCFileName "Maker A Wi-Fi.ppd" } }
  { *Resolution - 8 0 0 0 "300dpi/300 dpi"
    { ModelName "A HR Plus" PCFileName "Maker A HR Plus.ppd" } } }
)";

// TwoModels covers the whole order. Number 9 comes before 7 because the file names it first;
// within 7, the 203 dpi "Maker A" is followed by the printer sharing its PPD, then the 300 dpi
// model, and Wi-Fi goes last although it is 203 dpi and stands earlier in the file. "A HR Plus"
// loses its " HR" from the middle and becomes "A Plus (300 dpi)". The failing cases expect status
// 1 with the message that names the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelRows,
    ::testing::Values(
        RowsCase{"TwoModels", kTwoModels, {"Maker A Desk", "Maker A.ppd"}, 0,
                 "kMainRows[] = {\n"
                 "    {\"Maker B\", \"Maker B Series.ppd\", \"B\"},\n"
                 "    {\"Maker A\", \"Maker A.ppd\", \"A\"},\n"
                 "    {\"Maker A Desk\", \"Maker A.ppd\", \"A Desk\"},\n"
                 "    {\"Maker A HR Plus\", \"Maker A HR Plus.ppd\", \"A Plus (300 dpi)\"},\n"
                 "    {\"Maker A Wi-Fi\", \"Maker A Wi-Fi.ppd\", \"A Wi-Fi\"},\n"
                 "};\n"},
        RowsCase{"WifiRow", kTwoModels, {}, 0,
                 "kWifiRows[] = {\n"
                 "    {\"Maker%20A%20Wi-Fi\", \"Maker A Wi-Fi.ppd\", \"A Wi-Fi\"},\n"
                 "};\n"},
        RowsCase{"HighResolutionWithoutHR",
                 "Manufacturer \"Maker\" ModelNumber 7 *Resolution - 8 0 0 0 \"300dpi/300 dpi\"\n"
                 "{ ModelName \"A\" PCFileName \"Maker A.ppd\" }\n",
                 {}, 1, "Maker A.ppd is 300 dpi without HR in its name"},
        RowsCase{"NoModelNumber",
                 "Manufacturer \"Maker\" *Resolution - 8 0 0 0 \"203dpi/203 dpi\"\n"
                 "{ ModelName \"A\" PCFileName \"Maker A.ppd\" }\n",
                 {}, 1, "Maker A.ppd lacks a ModelName, ModelNumber or Resolution"},
        RowsCase{"SharedPpdMissing", kTwoModels, {"Maker C Desk", "Maker C.ppd"}, 1,
                 "Maker C Desk shares Maker C.ppd, which the driver file lacks"},
        RowsCase{"Unbalanced", "{ ModelNumber 7\n", {}, 1, "unbalanced {"},
        RowsCase{"Conditional", "#if 1\n", {}, 1, "#if is not read here"}),
    thermkit_test::Named());

// What thermfilter reads from every PPD, and which model numbers get what.
const std::vector<std::string> kEveryModelOptions{"Rotate",
                                                  "AdjustHoriaontal",
                                                  "AdjustMinorHoriaontal",
                                                  "AdjustVertical",
                                                  "AdjustMinorVertical",
                                                  "FeedOffset",
                                                  "Darkness",
                                                  "zePrintRate",
                                                  "ColorOption",
                                                  "DegreeOfBlackRecognition",
                                                  "DegreeOfGrayRecognition",
                                                  "PrintMethod"};

// What the PPDs with one of these model numbers must offer beyond the common options and sizes. An
// empty list asks for nothing more.
struct FamilyRule {
    std::set<int> models;
    std::vector<std::string> options;
    std::vector<std::string> page_sizes;
};

// Rules add up where a number stands in several. Model 100 needs the three gap and tracking
// options and RoundLabel; 102 needs those three and TemplateMode with its sizes; 106 is not in the
// first rule, so it gets TemplateMode, the sizes of that rule and six of its own.
const std::vector<FamilyRule> kFamilyRules{
    {{20, 21, 22, 100, 101, 102, 103, 104, 105, 120, 121},
     {"zeMediaTracking", "GapHeight", "GapOffset"},
     {}},
    {{20, 100}, {"RoundLabel"}, {}},
    {{22}, {"AfterPrint"}, {}},
    {{21, 121},
     {},
     {"LW1744907", "LW30252", "LW30336", "LW30256", "LW30334", "DK1201", "DK1202", "DK1241"}},
    {{102, 103, 104, 105, 106},
     {"TemplateMode"},
     {"A30252", "A30320",  "A99010", "A30256",  "A99014S", "A99014N", "A30323",  "A30258", "A99015",
      "A30324", "A30330",  "A30253", "A30277",  "A30327",  "A30370",  "A30321",  "A99012", "A30374",
      "A30325", "A99016S", "A30326", "A99016V", "A99017",  "A99018",  "A99019",  "A30339", "A30333",
      "A30332", "A30334",  "A30336", "A30299",  "A30373",  "A30346",  "A30347",  "A11351", "A11352",
      "A11353", "A11354",  "A11355", "A11356",  "A30857",  "A14681",  "A1744907"}},
    {{106}, {}, {"30x280mm", "30x260mm", "30x270mm", "30x275mm", "30x184mm", "30x260mm(ZUNA)"}},
};

TEST(PpdSet, EveryPpdAsksForWhatThermfilterReads) {
    for (const fs::path &path : generated_ppds()) {
        SCOPED_TRACE(path.filename().string());
        const PpdPtr ppd = open_ppd(path);
        ASSERT_TRUE(ppd);
        // A second filter line would go unnoticed by the check of filters[0], so the count is
        // pinned first.
        ASSERT_EQ(ppd->num_filters, 1);
        EXPECT_STREQ(ppd->filters[0], "application/vnd.cups-raster 0 thermfilter");
        // thermfilter prints every page once; CUPS must make the copies.
        EXPECT_TRUE(ppd->manual_copies);

        // 8-bit gray (colour space 0, white) at the model's resolution.
        ppd_choice_t *gray = ppdFindChoice(ppdFindOption(ppd.get(), "ColorModel"), "Gray");
        ASSERT_TRUE(gray);
        // The choice's code is the PostScript that CUPS interprets to fill the raster page header,
        // so this text decides what pixel format the filter receives.
        EXPECT_NE(std::string(gray->code).find("/cupsColorSpace 0"), std::string::npos);
        const std::set<std::string> resolutions = choices(ppd.get(), "Resolution");
        // Exactly one resolution per PPD. The steps below rely on it when they take the first
        // element as the model's resolution.
        ASSERT_EQ(resolutions.size(), 1u);
        // "203dpi" gives "203", so the code is searched for "/HWResolution[203 203]".
        const std::string dpi = resolutions.begin()->substr(0, 3);
        ppd_choice_t *res =
            ppdFindChoice(ppdFindOption(ppd.get(), "Resolution"), resolutions.begin()->c_str());
        EXPECT_NE(std::string(res->code).find("/HWResolution[" + dpi + " " + dpi + "]"),
                  std::string::npos);
        EXPECT_NE(std::string(res->code).find("/cupsBitsPerColor 8"), std::string::npos);
        // Checked in both directions: a 300 dpi PPD without " HR" in its file name fails, and so
        // does an " HR" name at 203 dpi.
        EXPECT_EQ(dpi == "300", path.filename().string().find(" HR") != std::string::npos)
            << "HR models are the 300 dpi ones";

        // A fresh copy for each PPD, because the matching rules append to it and must not leak
        // into the next one.
        std::vector<std::string> options = kEveryModelOptions;
        std::vector<std::string> sizes{"50x30mm", "w144h72", "wfw100h100"};
        for (const FamilyRule &rule : kFamilyRules)
            if (rule.models.count(ppd->model_number)) {
                options.insert(options.end(), rule.options.begin(), rule.options.end());
                sizes.insert(sizes.end(), rule.page_sizes.begin(), rule.page_sizes.end());
            }
        for (const std::string &option : options) {
            ppd_option_t *o = ppdFindOption(ppd.get(), option.c_str());
            // The next line reads o->defchoice, so a missing option has to end the test here.
            ASSERT_TRUE(o) << option;
            EXPECT_TRUE(ppdFindChoice(o, o->defchoice)) << option << " has a valid default";
        }
        // The one option also checked for absence. The other family options may turn up in further
        // PPDs without failing this test.
        EXPECT_EQ(ppdFindOption(ppd.get(), "AfterPrint") != nullptr, ppd->model_number == 22);
        const std::set<std::string> page_sizes = choices(ppd.get(), "PageSize");
        for (const std::string &size : sizes)
            EXPECT_TRUE(page_sizes.count(size)) << size;
    }
}

// A scheduler whose driver lookup sees the kit's PPDs, as an installed kit's.
class DriverLookup : public test::PrivateCupsdTest {
  protected:
    test::CupsdOptions cupsd_options() const override {
        test::CupsdOptions options;
        options.ppd_dir = kPpdDir;
        return options;
    }

    // The records of lpinfo -l of one kind ("Model", "Device"), in its
    // order, each as field -> value.
    std::vector<std::map<std::string, std::string>> lpinfo(const std::vector<std::string> &args,
                                                           const std::string &kind) {
        std::vector<std::string> argv{"lpinfo", "-l"};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::ProcessResult result = cupsd().run(argv);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        // "Model:  name = ..." opens a record, "        field = ..." continues it.
        std::vector<std::map<std::string, std::string>> records;
        // False while reading a record of another kind, so its continuation lines are skipped and
        // never reach records.back(), which may not exist yet.
        bool in_record = false;
        for (std::string line : test::lines_of(result.out)) {
            // A line that does not start with a space opens a record.
            if (!line.empty() && line[0] != ' ') {
                in_record = line.starts_with(kind + ":");
                if (in_record)
                    records.emplace_back();
                // Cuts the heading, so the field on the opening line is read like the rest:
                // "Model:  name = x" leaves "  name = x". Without a colon, npos + 1 wraps to 0 and
                // nothing is cut.
                line.erase(0, line.find(':') + 1);
            }
            line.erase(0, line.find_first_not_of(' '));
            // Splits at the first " = ", so a value that holds the same text again stays whole.
            // Lines without it are dropped.
            const auto equals = line.find(" = ");
            if (in_record && equals != std::string::npos)
                records.back()[line.substr(0, equals)] = line.substr(equals + 3);
        }
        return records;
    }

    // Whether the driver lookup offers the kit's PPD file first for this
    // device ID. A copy of the kit installed on the machine is seen as well
    // and ties with ours: the first one's make-and-model is what counts.
    ::testing::AssertionResult offered_first(const std::string &device_id,
                                             const std::string &ppd_file) {
        const PpdPtr ppd = open_ppd(kPpdDir / ppd_file);
        if (!ppd)
            return ::testing::AssertionFailure() << ppd_file << " does not open";
        auto models = lpinfo({"--device-id", device_id, "-m"}, "Model");
        bool listed = false;
        // Not const, because operator[] on a map may insert: a record without a name reads as ""
        // and does not match.
        for (auto &model : models)
            listed = listed || model["name"] == "thermkit/" + ppd_file;
        // The order of the tests matters. An empty answer leaves listed false, so front() is not
        // reached; the message below guards against the empty list for itself.
        if (!listed || models.front()["make-and-model"] != ppd->nickname)
            return ::testing::AssertionFailure()
                   << device_id << " offers first "
                   << (models.empty() ? "nothing" : models.front()["name"]) << ", not " << ppd_file
                   << (listed ? "" : " (not listed)");
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DriverLookup, EveryModelsDeviceIdChoosesItsPpdFirst) {
    const std::vector<fs::path> ppds = generated_ppds();
    ASSERT_FALSE(ppds.empty());
    for (const fs::path &path : ppds) {
        SCOPED_TRACE(path.filename().string());
        const PpdPtr ppd = open_ppd(path);
        ASSERT_TRUE(ppd);
        // The make and model as the driver file gives them. Manufacturer Thermkit with ModelName
        // LT-20 makes "MFG:Thermkit;MDL:LT-20;", and the full ID adds the CMD field.
        const std::string mfg_mdl =
            "MFG:" + std::string(ppd->manufacturer) + ";MDL:" + drv_model_name(ppd.get()) + ";";
        const std::string id = mfg_mdl + "CMD:THERMKIT;";
        ppd_attr_t *attr = ppdFindAttr(ppd.get(), "1284DeviceID", nullptr);
        // A PPD may lack the attribute, and its value is turned into a string on the next line.
        ASSERT_TRUE(attr && attr->value);
        EXPECT_EQ(std::string(attr->value), id);
        // As the printer reports it, and as a user types the make and model.
        for (const std::string &asked : {id, mfg_mdl})
            EXPECT_TRUE(offered_first(asked, path.filename().string()));
    }
}

TEST_F(DriverLookup, EmulatedPrintersDeviceIdsChooseThePpdQueueinstallGivesTheirModel) {
    // No devices file: the emulated printer reports its default devices.
    auto devices = lpinfo({"-v"}, "Device");
    // Fixes the number of default devices; with none, the loop below would check nothing and pass.
    ASSERT_EQ(devices.size(), 2u);
    for (auto &device : devices) {
        SCOPED_TRACE(device["uri"] + ", " + device["device-id"]);
        std::string expected;
        // The same exact match on the make-and-model that the tables define for choosing a PPD, so
        // the scheduler's lookup and the tables must agree on the file.
        for (std::size_t row = 0; row < kModelRowCount; ++row)
            if (model_matches(device["make-and-model"], row))
                expected = cell_text(printerPPDs[row]);
        // Empty when no main row has the device's make-and-model.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(offered_first(device["device-id"], expected));
    }
}

// Appends to headers and returns its size, so the result is the page count only if the caller
// passes an empty vector.
int raster_pages(const std::string &raster, std::vector<cups_page_header2_t> &headers) {
    const fs::path file =
        fs::temp_directory_path() / ("thermkit-raster." + std::to_string(getpid()));
    // Goes through a file because cupsRasterOpen reads from a descriptor. The unnamed stream is
    // closed before open() below, so the data is complete.
    std::ofstream(file, std::ios::binary) << raster;
    const int fd = open(file.c_str(), O_RDONLY);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    while (ras && cupsRasterReadHeader2(ras, &header)) {
        headers.push_back(header);
        // The pixels have to be read although they are not used: they lie between one page header
        // and the next, and skipping them would leave the reader in the middle of a page.
        row.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y)
            cupsRasterReadPixels(ras, row.data(), header.cupsBytesPerLine);
    }
    cupsRasterClose(ras);
    // cupsRasterClose releases the reader but leaves the descriptor to whoever opened it.
    close(fd);
    fs::remove(file);
    return static_cast<int>(headers.size());
}

// One print job of three copies through the CUPS filters, with the raster expected from it.
struct CopiesCase {
    std::string ppd;
    bool manual_copies; // as the PPD says (false: a copy saying otherwise)
    int pages;          // raster pages for a one-page job with three copies
    unsigned dpi;
};

// Two cases use the same PPD, so the suffix is what tells them apart in a failure message.
void PrintTo(const CopiesCase &c, std::ostream *os) {
    *os << c.ppd << (c.manual_copies ? "" : " without cupsManualCopies");
}

class ThreeCopies : public ::testing::TestWithParam<CopiesCase> {};

// cupsfilter runs the same CUPS filters the scheduler runs for a job.
TEST_P(ThreeCopies, ReachTheFilterAsThreePages) {
    const CopiesCase &c = GetParam();
    testsupport::TempDir scratch;
    const fs::path dir = scratch.path();
    fs::path ppd = kPpdDir / c.ppd;
    if (!c.manual_copies) {
        // Opened before ppd is pointed at the copy; the other way round it would read the file
        // being written.
        std::ifstream in(ppd);
        ppd = dir / "copy.ppd";
        std::ofstream out(ppd);
        // Replaces the line only when it matches in full. The copy is closed at the end of this
        // block, before cupsfilter opens it.
        for (std::string line; std::getline(in, line);)
            out << (line == "*cupsManualCopies: True" ? "*cupsManualCopies: False" : line) << '\n';
    }
    const fs::path document = dir / "label.txt";
    std::ofstream(document) << "label\n";
    // An empty configuration of its own: the built-in paths, not /etc/cups.
    const fs::path config = dir / "cups-files.conf";
    // Creates the empty file. The braces are needed: with parentheses this would declare a stream
    // named config instead.
    std::ofstream{config};

    // Asks for three copies and stops at CUPS raster, the input of thermfilter, so standard output
    // holds the raster itself.
    const test::ProcessResult result =
        run_process({"cupsfilter", "-c", config.string(), "-p", ppd.string(), "-m",
                     "application/vnd.cups-raster", "-n", "3", document.string()},
                    dir);

    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::vector<cups_page_header2_t> headers;
    // Also fills headers for the loop below, so the count and the page format come from the same
    // read.
    EXPECT_EQ(raster_pages(result.out, headers), c.pages);
    for (const cups_page_header2_t &h : headers) {
        EXPECT_EQ(h.cupsBitsPerColor, 8u);
        EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_W);
        EXPECT_EQ(h.HWResolution[0], c.dpi);
    }
}

// The third case is the counterpart of the first: same PPD and job, but with the key set to False
// one page arrives instead of three. This ties the repeated pages to cupsManualCopies and not to
// cupsfilter's own handling of the count.
INSTANTIATE_TEST_SUITE_P(Cases, ThreeCopies,
                         ::testing::Values(CopiesCase{"Thermkit LT-21.ppd", true, 3, 203},
                                           CopiesCase{"Thermkit LT-104 HR.ppd", true, 3, 300},
                                           CopiesCase{"Thermkit LT-21.ppd", false, 1, 203}),
                         thermkit_test::Named());

} // namespace
} // namespace thermkit
