// The commands that open every page, where the drains fall between them, and
// the gap or black-line command chosen for the stock.
#include "filter_fixture.h"

#include "compress.h"
#include "setup.h"

#include <gmock/gmock.h>

#include <functional>
#include <random>

using namespace testsupport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The stream cut at the drains: piece i is what was written between drain
// i - 1 and drain i.
std::vector<std::string> Pieces(const FilterRun &run, std::size_t count) {
    // stdoutBytes counts from the start of the stream, so a piece runs from the previous drain's
    // count up to this one's. With SIZE (18 bytes) and REFERENCE (15 bytes) the counts are 18 and
    // 33, and the second piece is substr(18, 15).
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // A run with fewer drains than count gives fewer pieces, so a caller must compare the whole
    // list or check its size before indexing. Bytes written after the last counted drain, such as
    // the bitmap's dots, are left out.
    for (std::size_t i = 0; i < count && i < run.drains.size(); i++) {
        pieces.push_back(run.out.substr(from, run.drains[i].stdoutBytes - from));
        from = run.drains[i].stdoutBytes;
    }
    return pieces;
}

// The twelve pieces of a page's setup, each followed by a drain.
struct ExpectedSetup {
    // The defaults are what model 20 sends for 400 by 240 dots at 203 dpi: 400 / 203 * 25.4 =
    // 50.05 mm and 240 / 203 * 25.4 = 30.03 mm, sent as whole millimetres.
    std::string size = "SIZE 50 mm,30 mm\r\n";
    std::string reference = "REFERENCE 0,0\r\n";
    // Gap, density, speed and ribbon start out empty. A step with no command to send still drains,
    // so it leaves an empty piece and the later pieces keep their index.
    std::string gap;
    std::string finish = "SET TEAR ON\r\n";
    std::string offset = "OFFSET 0 mm\r\n";
    std::string density;
    std::string speed;
    std::string ribbon;
    // The fields are x, y, bytes per row, rows and mode; 400 dots / 8 = 50 bytes. The piece ends
    // at the comma because the twelfth drain falls between this header and the dots.
    std::string bitmap = "BITMAP 0,0,50,240,1,";

    std::vector<std::string> Pieces() const {
        // The order is the order on the wire. The empty piece after ribbon is that step's second
        // drain, with nothing written since the first.
        return {size,    reference, "DIRECTION 0,0\r\n", gap, finish, offset, density,
                speed,   ribbon,    "",                  "CLS\r\n", bitmap};
    }
};

// Indexes into the list from Pieces, so the order must follow ExpectedSetup::Pieces. kRibbon + 1
// is the empty piece of the second ribbon drain. The indexes do not fit model 120, whose prefix
// moves each piece up by one.
enum Piece { kSize, kReference, kDirection, kGap, kFinish, kOffset, kDensity, kSpeed, kRibbon };

struct SetupCase {
    const char *what;
    int model;
    RasterPage page;
    std::vector<PpdOption> options;
    ExpectedSetup expected;
};

class SetupTest : public FilterTest {};

TEST_F(SetupTest, WorkedExamplesGiveTheExactCommandsWithADrainAfterEach) {
    ExpectedSetup plain;
    ExpectedSetup template104;
    // The sum is 31.66 mm, sent as 32. The image itself stays 240 rows high and starts at row 7
    // instead, so the margins make the label longer, not the bitmap.
    template104.size = "SIZE 50 mm,32 mm\r\n"; // 30.03 + 0.83 + 0.8 blank margins
    template104.gap = "GAP 3.0 mm,0 mm\r\n";
    template104.bitmap = "BITMAP 0,7,50,240,1,";
    ExpectedSetup template102;
    // The same dots at 300 dpi make a smaller label: 400 / 300 * 25.4 = 33.87 mm and 240 / 300 *
    // 25.4 = 20.32 mm. The bitmap header counts dots, so it keeps 50 and 240.
    template102.size = "SIZE 34 mm,20 mm\r\n";
    template102.reference = "REFERENCE 11,0\r\n";
    template102.gap = "GAP 12.0 mm,0 mm\r\n";
    template102.bitmap = "BITMAP 0,0,50,240,1,";
    ExpectedSetup template103;
    template103.reference = "REFERENCE 23,0\r\n";
    template103.gap = "GAP 5.0 mm,0 mm\r\n";
    // Copied from template102 to keep its 300 dpi size. With TemplateMode 0 the calibration is not
    // applied, so the reference goes back to 0,0 and the gap command disappears.
    ExpectedSetup noTemplate = template102;
    noTemplate.reference = "REFERENCE 0,0\r\n";
    noTemplate.gap = "";
    ExpectedSetup outsideTable;
    ExpectedSetup compressed;
    // Mode 4 instead of 1 announces compressed dots; the other setup commands are the same as for
    // model 20.
    compressed.bitmap = "BITMAP 0,0,50,240,4,";
    ExpectedSetup everything;
    everything.size = "SIZE 50 mm,30 mm\r\n";
    everything.gap = "GAP 2.0 mm,1.0 mm\r\n";
    everything.finish = "SET CUTTER 1\r\n";
    everything.offset = "OFFSET 3 mm\r\n";
    everything.density = "DENSITY 12\r\n";
    everything.speed = "SPEED 4\r\n";
    everything.ribbon = "SET RIBBON ON\r\n";
    // Rotate 3 turns the image by a quarter: 240 dots across make 30 bytes, and the 400 columns
    // become rows. SIZE above stays 50 by 30 mm, as the label itself is not turned.
    everything.bitmap = "BITMAP 0,0,30,400,1,";

    const SetupCase cases[] = {
        {"model 20, no options", 20, Label(400, 240), {}, plain},
        {"model 104 template stock", 104, Label(400, 240, 203, "A30252"), {}, template104},
        {"model 102 template stock at 300 dpi", 102, Label(400, 240, 300, "A30332"), {},
         template102},
        {"model 103 with the 6.2 mm offset", 103, Label(400, 240, 203, "A99016V"), {},
         template103},
        {"model 102 with TemplateMode 0", 102, Label(400, 240, 300, "A30332"),
         {{"TemplateMode", "0", {"0", "1"}}}, noTemplate},
        {"model 104 outside the calibration table", 104, Label(400, 240, 203, "50x30mm"), {},
         outsideTable},
        {"model 101", 101, Label(400, 240), {}, compressed},
        {"model 22 with every option",
         22,
         Label(400, 240),
         {{"AfterPrint", "cut", {"none", "cut"}},
          {"FeedOffset", "3", {"0", "3"}},
          {"Darkness", "12", {"Default", "12"}},
          {"zePrintRate", "4", {"Default", "1", "4"}},
          {"PrintMethod", "thermalTransfer", {"thermal", "thermalTransfer"}},
          {"zeMediaTracking", "Gap", {"Gap", "Continuous", "BLine"}},
          {"GapHeight", "2", {"0", "2"}},
          {"GapOffset", "1", {"0", "1"}},
          {"Rotate", "3", {"0", "1", "3"}}},
         everything},
    };
    // Comparing the whole list catches a missing, extra or misplaced drain as well as a wrong
    // command, since any of these shifts the bytes between pieces.
    for (const SetupCase &c : cases) {
        FilterRun run = RunFilter(Job(c.model, {c.page}, c.options));
        EXPECT_EQ(Pieces(run, 12), c.expected.Pieces()) << c.what;
        EXPECT_EQ(run.exitStatus, 0) << c.what;
    }
}

TEST_F(SetupTest, Model120SendsItsFourPrefixBytesAndAThirteenthDrain) {
    FilterRun run = RunFilter(Job(120, {Label(400, 240)}));
    std::vector<std::string> expected = ExpectedSetup().Pieces();
    // The prefix has a drain of its own, so it becomes piece 0 and the twelve usual pieces follow
    // it.
    expected.insert(expected.begin(), "\x1F\x1B\x1F\xFC");
    EXPECT_EQ(Pieces(run, 13), expected);
    EXPECT_EQ(run.drains.size(), 13u); // the direct family's rows make none
}

// Model 20 makes no drain for its single row, giving 2 * 12 = 24 for two pages. The others add one
// per page, giving 2 * 13 = 26. Two pages also show that the setup is repeated for the second
// page.
TEST_F(SetupTest, EveryFamilyMemberDrainsTwelveTimesPerPageSetup) {
    // One-row pages: the paced row and the one-chunk stream add one drain.
    for (int model : {20, 21, 22, 101, 102, 103, 104, 105, 106, 121}) {
        FilterRun run = RunFilter(Job(model, {Label(8, 1), Label(8, 1)}));
        EXPECT_EQ(run.drains.size(), model == 20 ? 2u * 12 : 2u * 13) << model;
        EXPECT_EQ(run.exitStatus, 0);
    }
}

TEST_F(SetupTest, OptionsChangeTheirOwnCommandOnly) {
    struct OptionCase {
        int model;
        PpdOption option;
        Piece piece;
        std::string expected;
    };
    // A print rate of 1 is raised to 2, while 0 and -3 pass through unchanged and text that is no
    // number counts as 0. Default sends no command. AfterPrint matters on model 22 but not on 20
    // and 21, which keep SET TEAR ON; model 22 without the option sends no finish command.
    const OptionCase cases[] = {
        {20, {"zePrintRate", "1", {"Default", "1"}}, kSpeed, "SPEED 2\r\n"},
        {20, {"zePrintRate", "4", {"Default", "4"}}, kSpeed, "SPEED 4\r\n"},
        {20, {"zePrintRate", "0", {"Default", "0"}}, kSpeed, "SPEED 0\r\n"},
        {20, {"zePrintRate", "-3", {"Default", "-3"}}, kSpeed, "SPEED -3\r\n"},
        {20, {"zePrintRate", "Default", {"Default", "4"}}, kSpeed, ""},
        {20, {"zePrintRate", "fast", {"Default", "fast"}}, kSpeed, "SPEED 0\r\n"},
        {20, {"Darkness", "Default", {"Default", "8"}}, kDensity, ""},
        {20, {"Darkness", "8", {"Default", "8"}}, kDensity, "DENSITY 8\r\n"},
        {22, {"AfterPrint", "cut", {"none"}}, kFinish, "SET CUTTER 1\r\n"},
        {22, {"AfterPrint", "none", {"cut"}}, kFinish, "SET TEAR OFF\r\n"},
        {22, {"AfterPrint", "tear", {"cut"}}, kFinish, "SET TEAR ON\r\n"},
        {22, {"AfterPrint", "peel", {"cut"}}, kFinish, "SET PEEL ON\r\n"},
        {22, {"AfterPrint", "staple", {"cut"}}, kFinish, ""},
        {22, {"FeedOffset", "0", {}}, kFinish, ""}, // no AfterPrint at all
        {20, {"AfterPrint", "peel", {"cut"}}, kFinish, "SET TEAR ON\r\n"},
        {21, {"AfterPrint", "none", {"cut"}}, kFinish, "SET TEAR ON\r\n"},
        {20, {"PrintMethod", "thermalTransfer", {"thermal"}}, kRibbon, "SET RIBBON ON\r\n"},
        {20, {"PrintMethod", "thermal", {"thermalTransfer"}}, kRibbon, "SET RIBBON OFF\r\n"},
        {20, {"PrintMethod", "ink", {"thermal"}}, kRibbon, ""},
        {20, {"FeedOffset", "-2", {"0"}}, kOffset, "OFFSET -2 mm\r\n"},
    };
    for (const OptionCase &c : cases) {
        FilterRun run = RunFilter(Job(c.model, {Label(400, 240)}, {c.option}));
        std::vector<std::string> pieces = Pieces(run, 12);
        // Must stop the test here: with a drain missing the list is shorter, and the indexing
        // below would read past its end.
        ASSERT_EQ(pieces.size(), 12u) << c.option.keyword;
        EXPECT_EQ(pieces[c.piece], c.expected)
            << "model " << c.model << " " << c.option.keyword << "=" << c.option.defaultChoice;
        EXPECT_EQ(pieces[kRibbon + 1], "") << "the ribbon step drains twice";
    }
}

// A row is padded to whole bytes before turning: 203 dots become 208, or 26 bytes, by 100 rows.
// After a quarter turn the 100 rows become 100 dots across, padded to 104 or 13 bytes, and the 208
// padded columns become 208 rows.
TEST_F(SetupTest, BitmapHeaderAnnouncesTheTurnedImage) {
    struct RotateCase {
        std::string rotate; // "" for no Rotate option
        std::string pageName;
        std::string bitmap;
    };
    // Values of 2 and above turn the image; 1, 0, negative values and a missing option leave it as
    // it is. The page name wfw100h100 overrides even Rotate 3.
    const RotateCase cases[] = {
        {"1", "", "BITMAP 0,0,26,100,1,"},   {"0", "", "BITMAP 0,0,26,100,1,"},
        {"2", "", "BITMAP 0,0,13,208,1,"},   {"3", "", "BITMAP 0,0,13,208,1,"},
        {"7", "", "BITMAP 0,0,13,208,1,"},   {"-1", "", "BITMAP 0,0,26,100,1,"},
        {"-2", "", "BITMAP 0,0,26,100,1,"},  {"", "", "BITMAP 0,0,26,100,1,"},
        {"3", "wfw100h100", "BITMAP 0,0,26,100,1,"},
        {"", "wfw100h100", "BITMAP 0,0,26,100,1,"},
    };
    for (const RotateCase &c : cases) {
        std::vector<PpdOption> options;
        // An empty string leaves the option out of the PPD altogether, which is a different case
        // from an option with an empty choice.
        if (!c.rotate.empty())
            options.push_back({"Rotate", c.rotate, {"0"}});
        FilterRun run = RunFilter(Job(20, {Label(203, 100, 203, c.pageName)}, options));
        std::vector<std::string> pieces = Pieces(run, 12);
        ASSERT_EQ(pieces.size(), 12u);
        EXPECT_EQ(pieces[11], c.bitmap) << "Rotate " << c.rotate << " " << c.pageName;
    }
}

TEST_F(SetupTest, HeaderDumpListsEveryFieldForEveryModel) {
    RasterPage page = Label(400, 240, 203, "A30252");
    // These fields are set to values that differ from zero or empty, so that a dump line printing
    // the wrong field or array element would show up.
    page.adjust = [](cups_page_header2_t &h) {
        snprintf(h.MediaType, sizeof h.MediaType, "labels");
        h.NumCopies = 2;
        h.ImagingBoundingBox[2] = 142;
    };
    for (int model : {20, 104, 101}) {
        FilterRun run = RunFilter(Job(model, {page}));
        std::vector<std::string> dump;
        bool inDump = false;
        for (const std::string &line : run.ErrLines()) {
            // Once the StartPage line is seen the flag stays set, so that line is dump[0] and the
            // indexes below count from it.
            inDump = inDump || line == "DEBUG: StartPage...";
            // Calibration lookups on template models such as 104 write their own debug lines among
            // the dump. They are skipped so that the count and the indexes are the same for the
            // three models.
            if (inDump && line.rfind("DEBUG: (", 0) != 0 && line.rfind("DEBUG: special", 0) != 0)
                dump.push_back(line);
            // ModelNumber closes the dump. It is added before the break, so it is the 42nd line,
            // dump[41].
            if (line.rfind("DEBUG: ModelNumber", 0) == 0)
                break;
        }
        ASSERT_EQ(dump.size(), 42u) << run.err;
        EXPECT_EQ(dump[1], "DEBUG: MediaClass = \"\"");
        EXPECT_EQ(dump[3], "DEBUG: MediaType = \"labels\"");
        EXPECT_EQ(dump[10], "DEBUG: HWResolution = [ 203 203 ]");
        EXPECT_EQ(dump[11], "DEBUG: ImagingBoundingBox = [ 0 0 142 0 ]");
        EXPECT_EQ(dump[21], "DEBUG: NumCopies = 2");
        EXPECT_EQ(dump[28], "DEBUG: cupsWidth = 400");
        EXPECT_EQ(dump[40], "DEBUG: cupsPageSizeName = A30252");
        EXPECT_EQ(dump[41], "DEBUG: ModelNumber = " + std::to_string(model));
    }
}

TEST_F(SetupTest, ModelsOutsideTheFamiliesGetNeitherSetupNorHeaderDump) {
    // 19, 99, 107, 119 and 122 lie just outside the model ranges used elsewhere in these tests (20
    // to 22, 100 to 106, 120 and 121), so a range check that is off by one fails here.
    for (int model : {0, 19, 99, 107, 119, 122, -1}) {
        // The page carries a stock name that has a calibration, so a lookup made before the model
        // is checked would leave a debug line.
        FilterRun run = RunFilter(Job(model, {Label(400, 240, 203, "A30252")}));
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.drains.empty());
        EXPECT_TRUE(run.ErrLinesStartingWith("DEBUG:").empty()) << "no dump, no calibration lookup";
    }
}

TEST_F(SetupTest, TemplateModelsLookUpTheirCalibrationAsOftenAsTheyNeed) {
    struct LookupCase {
        int model;
        std::size_t lookups;
    };
    // Naming the type in the first element lets the compiler deduce the list's type; the other
    // elements are plain braces and could not supply it. The counts are for one page.
    for (const LookupCase &c : {LookupCase{104, 4}, {105, 4}, {102, 2}, {103, 2}, {106, 1},
                                {20, 0}, {21, 0}, {101, 0}}) {
        FilterRun run = RunFilter(Job(c.model, {Label(400, 240, 203, "A30252")}));
        EXPECT_EQ(run.ErrLinesStartingWith("DEBUG: special mode is").size(), c.lookups)
            << c.model;
    }
}

// --- pages that cannot be printed ---------------------------------------

TEST_F(SetupTest, PagesThatCannotBeSizedEndTheJobWithAnErrorInsteadOfANonsenseLabel) {
    struct Unsizable {
        const char *name;
        std::function<void(cups_page_header2_t &)> adjust;
        const char *errorLine;
    };
    const Unsizable cases[] = {
        {"no horizontal resolution", [](auto &h) { h.HWResolution[0] = 0; },
         "ERROR: Page 2 has no usable resolution (HWResolution [ 0 203 ]); cannot size the label."},
        {"no vertical resolution", [](auto &h) { h.HWResolution[1] = 0; },
         "ERROR: Page 2 has no usable resolution (HWResolution [ 203 0 ]); cannot size the label."},
        {"no resolution", [](auto &h) { h.HWResolution[0] = h.HWResolution[1] = 0; },
         "ERROR: Page 2 has no usable resolution (HWResolution [ 0 0 ]); cannot size the label."},
        // libcups itself refuses a page whose rows have no bytes either.
        {"no width but bytes per line", [](auto &h) { h.cupsWidth = 0; },
         "ERROR: Page 2 has no width (cupsWidth 0, cupsBytesPerLine 400); cannot size the "
         "label."},
    };
    // One model that sends plain rows and one that compresses the page, because the refusal must
    // come before either kind of output.
    for (int model : {21, 101}) {
        for (const Unsizable &c : cases) {
            RasterPage bad = Label(400, 240);
            bad.adjust = c.adjust;
            // The bad page stands between two good ones: the first shows that finished work is
            // kept, the third that the job ends instead of skipping ahead.
            FilterRun run = RunFilter(Job(model, {Label(400, 240), bad, Label(400, 240)}));
            const std::string context = std::to_string(model) + ", " + c.name;
            EXPECT_EQ(run.exitStatus, 1) << context;
            std::vector<StreamPage> pages = SplitPages(run.out);
            ASSERT_EQ(pages.size(), 1u) << context << ": only the first page is printed";
            EXPECT_TRUE(pages[0].printed) << context;
            // The command and its line end are 11 characters, so the stream must stop right after
            // the first page's PRINT. Any setup byte of the refused page would make it longer.
            EXPECT_EQ(run.out.size(), run.out.rfind("PRINT 1,1\r\n") + 11) << context;
            EXPECT_THAT(run.ErrLinesStartingWith("ERROR:"), ElementsAre(c.errorLine)) << context;
            // The refused page is not counted, but its header is dumped
            // before its ERROR line; the page printed keeps its lines in
            // their order: PAGE, then the dump.
            EXPECT_THAT(run.ErrLinesStartingWith("PAGE:"), ElementsAre("PAGE: 1 1")) << context;
            const std::vector<std::string> lines = run.ErrLinesStartingWith("");
            // Gives a line's position in the log, or the number of lines if it is not there. The
            // presence of both lines looked up below is already checked above by their prefixes.
            const auto at = [&lines](std::string_view line) {
                return std::find(lines.begin(), lines.end(), line) - lines.begin();
            };
            std::vector<long> dumps;
            for (std::size_t i = 0; i < lines.size(); i++)
                if (lines[i] == "DEBUG: StartPage...")
                    dumps.push_back(static_cast<long>(i));
            // Two dumps, for the printed and the refused page, show that the third page was not
            // started. The check also guards dumps[0] and dumps[1] below.
            ASSERT_EQ(dumps.size(), 2u) << context;
            EXPECT_LT(at("PAGE: 1 1"), dumps[0]) << context;
            EXPECT_LT(dumps[1], at(c.errorLine)) << context;
        }
    }
}

// The page is also unsizable, so two errors would be possible. Exactly one is expected, and it
// names the model.
TEST_F(SetupTest, OutsideTheFamiliesTheModelIsRefusedBeforeAnUnsizablePage) {
    RasterPage page = Label(16, 8);
    page.adjust = [](cups_page_header2_t &h) { h.HWResolution[0] = 0; };
    FilterRun run = RunFilter(Job(0, {page}));
    EXPECT_EQ(run.exitStatus, 1);
    const auto errors = run.ErrLinesStartingWith("ERROR:");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("is not a model this filter drives"));
}

// These tests call the size computation directly and run no filter, so they need no fixture.
TEST(PageSizes, BuffersHoldTheTurnedPackedPageAndTheWorstCaseStream) {
    struct SizeCase {
        unsigned width, height;
    };
    for (SizeCase c : {SizeCase{1201, 1201}, {400, 240}, {203, 100}, {8, 65536}, {65536, 9}}) {
        cups_page_header2_t h{};
        h.cupsWidth = c.width;
        h.cupsHeight = c.height;
        h.cupsBytesPerLine = c.width;
        PageSizes sizes;
        ASSERT_TRUE(ComputePageSizes(h, sizes));
        // The width is rounded up to whole bytes, as in the packed rows. For 203 by 100 it is 208:
        // turned, the page needs 208 * 13 = 2704 bytes, unturned 100 * 26 = 2600. The buffer must
        // hold the larger, since the turn depends on options that are not passed here.
        const std::size_t nw = (c.width + 7) / 8 * 8;
        EXPECT_GE(sizes.packedBytes, nw * ((c.height + 7) / 8)) << "quarter-turned page";
        EXPECT_GE(sizes.packedBytes, c.height * (nw / 8)) << "unturned page";
        const std::size_t blocks = (sizes.packedBytes + 4095) / 4096;
        // The allowance grows with each started block of 4096 packed bytes. For 2704 bytes that is
        // one block, and the least size is 2704 + 169 + 71 + 4 = 2948.
        EXPECT_GE(sizes.streamBytes, sizes.packedBytes + sizes.packedBytes / 16 + 71 * blocks + 4);

        // Dots LZO cannot shrink: the real stream fits the buffer.
        std::mt19937 random(c.width);
        // Seeding with the width gives the same bytes in each run, so a failure can be repeated.
        std::vector<unsigned char> packed(sizes.packedBytes);
        for (unsigned char &byte : packed)
            byte = static_cast<unsigned char>(random());
        std::vector<unsigned char> stream(sizes.streamBytes);
        CompressScratch scratch;
        const int length = compressBitmap(scratch, packed.data(), stream.data(),
                                          static_cast<int>(packed.size()));
        // Guards the sample itself: if the dots did shrink, the bound checked next would be met
        // without the worst case having been tried.
        EXPECT_GT(length, static_cast<int>(packed.size())) << "the sample must not compress";
        EXPECT_LE(static_cast<std::size_t>(length), sizes.streamBytes);
    }
}

TEST(PageSizes, PagesBeyondTheBufferBoundAreRefused) {
    struct SizeCase {
        unsigned width, height, bytesPerLine;
        bool fits;
    };
    // 0xFFFFFFF9 + 7 is exactly 2 to the 32nd, so rounding in 32 bits would give a width of 0 and
    // accept the page. An empty page passes, because this check is about upper bounds; a missing
    // width is refused separately with its own error.
    const SizeCase cases[] = {
        {16384, 16384, 16384, true},            // 256 MiB exactly
        {16384, 16385, 16384, false},           // one row more
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, false},   // overflows any 32-bit product
        {0xFFFFFFF9u, 1, 1, false},             // width rounds up past 32 bits
        {8, 8, 0xFFFFFFFFu, false},             // a row buffer of 4 GiB
        {0, 0, 0, true},
    };
    for (const SizeCase &c : cases) {
        cups_page_header2_t h{};
        h.cupsWidth = c.width;
        h.cupsHeight = c.height;
        h.cupsBytesPerLine = c.bytesPerLine;
        PageSizes sizes;
        EXPECT_EQ(ComputePageSizes(h, sizes), c.fits) << c.width << " x " << c.height;
    }
}

// --- gap and black-line command -----------------------------------------

struct GapCase {
    int model;
    std::string pageName;
    std::vector<PpdOption> options;
    std::string gap;
    // Last in the struct so that cases can omit them; 400 by 240 dots is the 50 by 30 mm label at
    // 203 dpi. The round label cases set their own.
    unsigned width = 400, height = 240;
};

// The value is the marked default and the choice list is fixed, so a test can mark a value the
// list does not offer, such as Mark.
PpdOption Tracking(const std::string &value) {
    return {"zeMediaTracking", value, {"Gap", "Continuous", "BLine"}};
}
PpdOption Height(const std::string &value) { return {"GapHeight", value, {"0", "3"}}; }
PpdOption Offset(const std::string &value) { return {"GapOffset", value, {"0", "2"}}; }
PpdOption Round(const std::string &value) { return {"RoundLabel", value, {"Yes", "No"}}; }

class GapTest : public FilterTest {
  protected:
    void Check(const std::vector<GapCase> &cases) {
        for (const GapCase &c : cases) {
            // A30332 runs at 300 dpi, as in the worked examples; the other names run at 203.
            const unsigned dpi = c.pageName == "A30332" ? 300 : 203;
            FilterRun run =
                RunFilter(Job(c.model, {Label(c.width, c.height, dpi, c.pageName)}, c.options));
            std::vector<std::string> pieces = Pieces(run, 12);
            // A failed ASSERT returns from Check, so the remaining cases of that call are not run.
            // It protects the index below.
            ASSERT_EQ(pieces.size(), 12u);
            std::string options;
            for (const PpdOption &o : c.options)
                options += " " + o.keyword + "=" + o.defaultChoice;
            EXPECT_EQ(pieces[kGap], c.gap) << "model " << c.model << " " << c.pageName << options;
        }
    }
};

// A calibrated stock name settles the gap without any option. With TemplateMode 0, or a name
// outside the table, the tracking options are used, and without those no command is sent.
TEST_F(GapTest, TemplateModelsTakeTheirGapFromCalibration) {
    Check({
        {104, "A30252", {}, "GAP 3.0 mm,0 mm\r\n"},
        {105, "A30374", {}, "GAP 3.0 mm,0 mm\r\n"},
        {102, "A30332", {}, "GAP 12.0 mm,0 mm\r\n"},
        {103, "A99016V", {}, "GAP 5.0 mm,0 mm\r\n"},
        {103, "A14681", {}, "GAP 12.8 mm,0 mm\r\n"},
        {102, "A30252", {}, "GAP 4.6 mm,0 mm\r\n"},
        // No calibration: the stock options decide.
        {102, "A30332", {{"TemplateMode", "0", {"1"}}, Tracking("Continuous")}, "GAP 0 mm,0 mm\r\n"},
        {104, "50x30mm", {Tracking("Gap"), Height("3"), Offset("2")}, "GAP 3.0 mm,2.0 mm\r\n"},
        {104, "50x30mm", {}, ""},
    });
}

// On models 21 and 121 a name with LW anywhere in it, or one of the DK names, fixes the gap even
// against Continuous tracking. Names without their own entry get 3 mm. On model 22 the same names
// mean nothing and the options decide.
TEST_F(GapTest, LabelWriterStockHasItsOwnGapsOnModels21And121) {
    Check({
        {21, "LW1744907", {}, "GAP 6.1 mm,0 mm\r\n"},
        {21, "LW30252", {}, "GAP 4.6 mm,0 mm\r\n"},
        {21, "LW30336", {}, "GAP 7.6 mm,0 mm\r\n"},
        {21, "LW30256", {}, "GAP 4.3 mm,0 mm\r\n"},
        {121, "LW30334", {}, "GAP 9.5 mm,0 mm\r\n"},
        {21, "DK1201", {}, "GAP 6 mm,0 mm\r\n"},
        {21, "DK1202", {}, "GAP 6 mm,0 mm\r\n"},
        {121, "DK1241", {}, "GAP 6 mm,0 mm\r\n"},
        {21, "DK2205", {Tracking("Continuous")}, "GAP 3 mm,0 mm\r\n"},
        {21, "myLWlabel", {}, "GAP 3 mm,0 mm\r\n"},
        {21, "lw30252", {}, ""}, // case matters
        {21, "A30252", {Tracking("Continuous")}, "GAP 0 mm,0 mm\r\n"},
        {22, "LW30252", {}, ""},
        {22, "LW30252", {Tracking("Gap")}, "GAP 3.0 mm,0.0 mm\r\n"},
    });
}

// The stock name must be on the list, and a suffix makes it a different entry: 30x260mm gives 4
// and -2, with (ZUNA) 3 and 5. Tracking options neither override an entry nor stand in for a
// missing one.
TEST_F(GapTest, Model106UsesItsBlackLineListAndNothingElse) {
    Check({
        {106, "30x280mm", {}, "BLINE 5 mm,6 mm\r\n"},
        {106, "30x260mm", {}, "BLINE 4 mm,-2 mm\r\n"},
        {106, "30x270mm", {}, "BLINE 4 mm,-1 mm\r\n"},
        {106, "30x275mm", {}, "BLINE 4 mm,9 mm\r\n"},
        {106, "30x184mm", {}, "BLINE 3 mm,0.5 mm\r\n"},
        {106, "30x260mm(ZUNA)", {}, "BLINE 3 mm,5 mm\r\n"},
        {106, "A30252", {Tracking("Gap")}, ""},
        {106, "30x280mm", {Tracking("Continuous")}, "BLINE 5 mm,6 mm\r\n"},
    });
}

// A gap height of 0 is replaced by 3.0 mm, but a black line keeps its 0. Continuous stock gives
// zeros and ignores the offset of 2. An unknown tracking value sends no command.
TEST_F(GapTest, MediaTrackingOptionsDescribeTheStock) {
    Check({
        {22, "", {Tracking("Gap"), Height("0"), Offset("2")}, "GAP 3.0 mm,2.0 mm\r\n"},
        {22, "", {Tracking("BLine"), Height("0"), Offset("2")}, "BLINE 0 mm,2 mm\r\n"},
        {22, "", {Tracking("Continuous"), Height("0"), Offset("2")}, "GAP 0 mm,0 mm\r\n"},
        {22, "", {Tracking("Mark"), Height("3"), Offset("2")}, ""},
        {20, "", {Tracking("Gap"), Height("3"), Offset("0")}, "GAP 3.0 mm,0.0 mm\r\n"},
        {20, "", {}, ""},
        // Height and offset without a marked choice count as 0.
        {22, "", {Tracking("Gap"), {"GapHeight", "", {"3"}}, {"GapOffset", "", {"2"}}},
         "GAP 3.0 mm,0.0 mm\r\n"},
        {22, "", {Tracking("BLine")}, "BLINE 0 mm,0 mm\r\n"},
        // A value too long to be a stock name gives no command.
        {22, "", {Tracking("GapGapGapGapGapGapGa"), Height("3")}, ""},
        {22, "", {Tracking(std::string(40, 'G')), Height("3")}, ""},
    });
}

// The offset option is 0, so any other offset comes from the label's shape. 18 by 20 mm still
// counts as round while 40 by 43 mm does not, and 17 mm is below the narrowest width accepted.
TEST_F(GapTest, RoundLabelsMoveTheGapOffsetOnModels20And100) {
    const std::vector<PpdOption> round = {Tracking("Gap"), Height("3"), Offset("0"), Round("Yes")};
    std::vector<PpdOption> notRound = round;
    // Replaces the last option, so Round must stay at the end of the list above.
    notRound.back() = Round("No");
    Check({
        {20, "", round, "GAP 3.0 mm,1.7 mm\r\n", 320, 320},  // 40 x 40 mm
        {20, "", round, "GAP 3.0 mm,4.9 mm\r\n", 144, 160},  // 18 x 20 mm
        {20, "", round, "GAP 3.0 mm,1.1 mm\r\n", 328, 328},  // 41 x 41 mm
        {20, "", round, "GAP 3.0 mm,0.0 mm\r\n", 136, 136},  // 17 mm is too narrow
        {20, "", round, "GAP 3.0 mm,0.0 mm\r\n", 320, 344},  // 40 x 43 mm is not round
        {22, "", round, "GAP 3.0 mm,0.0 mm\r\n", 320, 320},
        {20, "", notRound, "GAP 3.0 mm,0.0 mm\r\n", 320, 320},
    });
    // Model 100 drains without waiting, so its pieces are found by text.
    FilterRun run = RunFilter(Job(100, {Label(320, 320)}, round));
    // Including the neighbouring commands in the text also pins the gap's place between direction
    // and finish, which the piece index does for the other models.
    EXPECT_THAT(run.out, HasSubstr("DIRECTION 0,0\r\nGAP 3.0 mm,1.7 mm\r\nSET TEAR ON\r\n"));
}

} // namespace
