// The filter's job: arguments, input, PPD, page loop, cancel, exit status,
// and the side-channel drains that pace its output.
#include "filter_fixture.h"

#include <gmock/gmock.h>

#include <cstring>
#include <functional>

using namespace testsupport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Runs whole filter jobs and judges them from outside, by exit status, output bytes, lines on
// standard error and the drain requests recorded. A test builds a FilterJob, mostly through Job()
// from a model and its pages, changes a few fields and hands it to RunFilter, which gives back a
// FilterRun. Output is held against literal text, against the pages SplitPages finds, or against a
// reference run of an undisturbed job. Most cancel tests place SIGTERM by counting drains, so they
// depend on how many a model makes: kSetupDrains for a page's setup, and on models 21 and 101 more
// within its data.
class FilterJobTest : public FilterTest {};

TEST_F(FilterJobTest, MissingRasterFileReportsErrorAndPausesBeforeExitingOne) {
    FilterJob job;
    job.ppd = Ppd(20);
    job.rasterFile = dir.File("no-such-raster");
    FilterRun run = RunFilter(job);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    // This has to stop the test when it fails, because the next lines index the first element.
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    EXPECT_THAT(run.ErrLines()[0], ::testing::StartsWith("ERROR:"));
    EXPECT_THAT(run.ErrLines()[0], HasSubstr("Unable to open raster file"));
    // Only a lower bound is checked: a loaded machine may take longer, but a run that skipped the
    // pause would end well under 0.9 s.
    EXPECT_GE(run.seconds, 0.9);
}

TEST_F(FilterJobTest, RasterFileArgumentIsRead) {
    const std::string raster = dir.File("job.ras");
    // The job gets no standard input here, so the two PAGE lines expected below can only come from
    // this file.
    WriteFile(raster, MakeRaster({Label(16, 8), Label(16, 8)}));
    FilterJob job;
    job.ppd = Ppd(20);
    job.rasterFile = raster;
    FilterRun run = RunFilter(job);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.ErrLinesStartingWith("PAGE:").size(), 2u);
}

// --- jobs that print nothing ----------------------------------------------

struct NothingPrinted {
    const char *name;
    std::function<void(FilterJob &)> make; // turns a good job of model 20 into this one
    // The whole line has to match, so literal brackets and full stops are escaped in the table.
    std::string errorLine;                 // regular expression for its one ERROR line
};

// Takes a job that would print two pages, spoils one thing in it per case, and expects the same
// outcome: status 1, no output, no PAGE line and a single ERROR line with the reason.
TEST_F(FilterJobTest, EveryJobThatPrintsNothingSaysWhyInOneErrorLineAndExitsOne) {
    const std::string broken = dir.File("broken.ppd");
    WriteFile(broken, "this is not a PPD\n");
    const std::string missing = dir.File("missing.ppd");
    const std::string good = MakeRaster({Label(16, 8)});
    // Unescaped, the square brackets around "file" would be a character class that matches a
    // single letter, and the real usage line would fail.
    const std::string usage =
        "ERROR: Usage: thermfilter job-id user title copies options \\[file\\]";
    const std::string refusedHeader = "ERROR: The input is not a CUPS raster stream \\(libcups "
                                      "refuses its first page header\\); nothing was printed\\.";
    // The lambdas that capture by reference use the strings above while the loop runs, so those
    // must outlive this table. The argument lists are one shorter than argc, which also counts the
    // program name: three strings make argc 4.
    const NothingPrinted cases[] = {
        // argc 4, 5 and 8 (an empty argument list means the usual five)
        {"four arguments", [](FilterJob &j) { j.arguments.assign(3, "x"); }, usage},
        {"five arguments", [](FilterJob &j) { j.arguments.assign(4, "x"); }, usage},
        {"eight arguments", [](FilterJob &j) { j.arguments.assign(7, "x"); }, usage},
        {"PPD unset", [](FilterJob &j) { j.ppd.reset(); },
         "ERROR: The PPD environment variable is not set; nothing was printed\\."},
        {"PPD file missing", [&](FilterJob &j) { j.ppd = missing; },
         "ERROR: Unable to use the PPD file \"" + missing +
             "\" \\(No such file or directory\\); nothing was printed\\."},
        {"not a PPD", [&](FilterJob &j) { j.ppd = broken; },
         "ERROR: Unable to use the PPD file \"" + broken +
             "\" \\(.* on line [0-9]+\\); nothing was printed\\."},
        {"empty input", [](FilterJob &j) { j.stdinData.clear(); },
         "ERROR: The input holds no raster page; nothing was printed\\."},
        {"a sync word and nothing else", [&](FilterJob &j) { j.stdinData = good.substr(0, 4); },
         "ERROR: The input holds no raster page; nothing was printed\\."},
        {"input that is no raster", [](FilterJob &j) { j.stdinData = "%!PS-Adobe-3.0\n"; },
         "ERROR: The input is not a CUPS raster stream \\(no raster sync word\\); "
         "nothing was printed\\."},
        {"a first header libcups refuses",
         [](FilterJob &j) {
             RasterPage page = Label(16, 8);
             page.adjust = [](cups_page_header2_t &h) { h.cupsHeight = 0; };
             // The 0 leaves the pixel rows out, so the stream ends with the header and nothing
             // after it can be the cause of the refusal.
             j.stdinData = MakeRaster({page}, 0);
         },
         refusedHeader},
        {"a first header cut short", [&](FilterJob &j) { j.stdinData = good.substr(0, 100); },
         refusedHeader},
        {"SIGTERM before the first page", [](FilterJob &j) { j.sigtermBeforeInput = true; },
         "ERROR: The job was canceled before its first page; nothing was printed\\."},
    };
    for (const NothingPrinted &c : cases) {
        // A fresh job for each case, since make changes it in place and one case must not leak
        // into the next.
        FilterJob job = Job(20, {Label(16, 8), Label(16, 8)});
        c.make(job);
        const FilterRun run = RunFilter(job);
        EXPECT_EQ(run.exitStatus, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_TRUE(run.ErrLinesStartingWith("PAGE:").empty()) << c.name;
        // Only ERROR lines are counted. Other lines may stand beside them, as the DEBUG line does
        // when the PPD variable is unset.
        const std::vector<std::string> errors = run.ErrLinesStartingWith("ERROR:");
        ASSERT_EQ(errors.size(), 1u) << c.name << "\n" << run.err;
        EXPECT_THAT(errors[0], ::testing::MatchesRegex(c.errorLine)) << c.name;
    }
}

TEST_F(FilterJobTest, APpdLibcupsCannotReadKeepsItsReasonAsADebugLine) {
    FilterJob job = Job(20, {Label(16, 8)});
    job.ppd.reset();
    // ElementsAre fixes the number and the order of the lines: the reason from libcups comes
    // first, the filter's own error after it, and nothing else is written.
    EXPECT_THAT(RunFilter(job).ErrLines(),
                ElementsAre("DEBUG: NULL PPD file pointer on line 0.",
                            "ERROR: The PPD environment variable is not set; nothing was "
                            "printed."));
}

TEST_F(FilterJobTest, ModelsOutsideTheFamiliesAreRefusedBeforeAnyPage) {
    // Zero and a negative number are in the list because they are numbers the PPD does give: the
    // message has to quote them, not call the keyword missing as the next test expects for a PPD
    // without it.
    for (int model : {19, 23, 99, 107, 119, 122, 0, -5}) {
        const FilterJob job = Job(model, {Label(16, 40), Label(16, 8)});
        const FilterRun run = RunFilter(job);
        EXPECT_EQ(run.exitStatus, 1) << model;
        EXPECT_EQ(run.out, "") << model;
        // No drain at all means that the refusal came before the setup of a page, which would have
        // asked for kSetupDrains of them.
        EXPECT_TRUE(run.drains.empty()) << model;
        EXPECT_THAT(run.ErrLines(),
                    ElementsAre("ERROR: The PPD file \"" + *job.ppd + "\" has cupsModelNumber " +
                                std::to_string(model) +
                                ", which is not a model this filter drives; nothing was "
                                "printed."))
            << "no PAGE, ATTR or header lines";
    }
}

// Cuts the model line out of an otherwise good PPD. The message must say "has no cupsModelNumber"
// and not report a number such as 0 that the file never held.
TEST_F(FilterJobTest, APpdWithoutAModelNumberIsRefusedNamingTheKeywordAsMissing) {
    const std::string keyword = "*cupsModelNumber: 20\n";
    std::string text = MakePpd(20);
    const std::size_t line = text.find(keyword);
    // Without this stop, a change in the wording of MakePpd would make erase throw for a position
    // past the end.
    ASSERT_NE(line, std::string::npos);
    text.erase(line, keyword.size());
    FilterJob job = Job(20, {Label(16, 8)});
    // Replaces the file behind the job's PPD path, so it has to come after Job(), which supplies
    // that path.
    WriteFile(*job.ppd, text);
    const FilterRun run = RunFilter(job);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.ErrLines(),
                ElementsAre("ERROR: The PPD file \"" + *job.ppd +
                            "\" has no cupsModelNumber, which is not a model this filter "
                            "drives; nothing was printed."));
}

TEST_F(FilterJobTest, EveryPageGetsItsPageLineInOrder) {
    for (int model : {20, 21, 101}) {
        // Three different widths show that page numbers run on from 1 whatever the size of the
        // label.
        FilterRun run = RunFilter(Job(model, {Label(16, 8), Label(24, 8), Label(8, 8)}));
        EXPECT_EQ(run.exitStatus, 0) << model;
        EXPECT_THAT(run.ErrLinesStartingWith("PAGE:"),
                    ElementsAre("PAGE: 1 1", "PAGE: 2 1", "PAGE: 3 1"))
            << model;
    }
}

TEST_F(FilterJobTest, ProgressIsReportedEverySixteenRows) {
    struct Case {
        unsigned height;
        std::vector<std::string> lines;
    };
    // A line comes at row 0 and at each 16th row after it, with 100 * row / height rounded down.
    // For 40 rows these are rows 0, 16 and 32, giving 0, 40 and 80. With 16 rows, row 16 does not
    // exist, so only 0 is reported; with 17 it does, and 1600 / 17 gives 94.
    const Case cases[] = {
        {40, {"ATTR: job-media-progress=0", "ATTR: job-media-progress=40",
              "ATTR: job-media-progress=80"}},
        {100, {"ATTR: job-media-progress=0", "ATTR: job-media-progress=16",
               "ATTR: job-media-progress=32", "ATTR: job-media-progress=48",
               "ATTR: job-media-progress=64", "ATTR: job-media-progress=80",
               "ATTR: job-media-progress=96"}},
        {16, {"ATTR: job-media-progress=0"}},
        {17, {"ATTR: job-media-progress=0", "ATTR: job-media-progress=94"}},
    };
    for (const Case &c : cases) {
        // Rotate 1 keeps the page unturned, so rows are the raster's rows.
        FilterRun run = RunFilter(Job(20, {Label(16, c.height)}, {{"Rotate", "1", {"0", "1"}}}));
        // The whole list is compared, so a closing line of 100 percent would fail the test too.
        EXPECT_EQ(run.ErrLinesStartingWith("ATTR:"), c.lines) << c.height;
    }
}

TEST_F(FilterJobTest, JobOptionsOverridePpdDefaults) {
    FilterJob job = Job(20, {Label(16, 8)}, {{"Darkness", "Default", {"Default", "8", "12"}}});
    // The PPD's default choice is "Default", so a density of 12 in the output can only come from
    // this option string.
    job.options = "Darkness=12";
    FilterRun run = RunFilter(job);
    EXPECT_THAT(run.out, HasSubstr("DENSITY 12\r\n"));
}

// --- cancel -------------------------------------------------------------

TEST_F(FilterJobTest, SigtermDuringSetupFinishesThatPageAndBeginsNoOther) {
    // The cancel arrives at the last setup drain of page 2: its rows are not
    // read any more, but the page still ends with its print command.
    FilterJob job = Job(20, {Label(16, 8), Label(16, 8), Label(16, 8)});
    // Model 20 drains only during a page's setup, so the drains of two pages end exactly where the
    // rows of page 2 would start.
    job.sigtermAtDrain = 2 * kSetupDrains;
    FilterRun run = RunFilter(job);
    // A cancel after the first page has begun still counts as success, unlike one before any page,
    // which gives status 1.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.ErrLinesStartingWith("PAGE:"), ElementsAre("PAGE: 1 1", "PAGE: 2 1"));
    std::vector<StreamPage> pages = SplitPages(run.out);
    ASSERT_EQ(pages.size(), 2u);
    // Sixteen dots are two bytes, and eight such rows make the 16 bytes of a complete page.
    EXPECT_EQ(pages[0].data.size(), 16u);
    EXPECT_EQ(pages[1].data, "");
    EXPECT_TRUE(pages[1].printed);
}

TEST_F(FilterJobTest, SigtermWithinThePagesRowsFinishesThePageWithTheRowsSent) {
    // Model 21 drains after the first byte of every row: stop at row 3 of page 2.
    FilterJob job = Job(21, {Label(16, 8), Label(16, 8), Label(16, 8)},
                        {{"Rotate", "1", {"0", "1"}}});
    // Counts through page 1, its setup and its eight rows, then through the setup of page 2 and
    // three of its rows. The drain falls after the first byte of row 3, and the second byte still
    // has to follow, hence the six bytes expected below.
    job.sigtermAtDrain = kSetupDrains + 8 + kSetupDrains + 3;
    FilterRun run = RunFilter(job);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.ErrLinesStartingWith("PAGE:").size(), 2u);
    std::vector<StreamPage> pages = SplitPages(run.out);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].data.size(), 16u);
    EXPECT_EQ(pages[1].data.size(), 6u); // three whole rows of two bytes
    EXPECT_TRUE(pages[1].printed);
    // The last 13 characters are two line ends of two characters and the nine of "PRINT 1,1". The
    // line end in front shows that the command starts on a line of its own even after a shortened
    // bitmap.
    EXPECT_EQ(run.out.substr(run.out.size() - 13), "\r\nPRINT 1,1\r\n");
}

TEST_F(FilterJobTest, SigtermAfterAPagesLastDrainEndsTheJobBetweenPages) {
    // Model 101's last drain follows the last chunk of the page's stream.
    FilterJob job = Job(101, {Label(16, 8), Label(16, 8)});
    FilterRun whole = RunFilter(job);
    // The two pages are identical, so half of the drains belong to each. The same holds for the
    // bytes, which lets the last check take the first half of the whole output as page 1.
    const std::size_t drainsPerPage = whole.drains.size() / 2;
    // Measured on the uncancelled run, so this keeps pointing at the last drain of page 1 if the
    // number of chunks changes.
    job.sigtermAtDrain = drainsPerPage;
    FilterRun run = RunFilter(job);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_THAT(run.ErrLinesStartingWith("PAGE:"), ElementsAre("PAGE: 1 1"));
    EXPECT_EQ(run.out, whole.out.substr(0, whole.out.size() / 2));
}

TEST_F(FilterJobTest, SigtermWhileOutputIsBlockedLosesNoBufferedBytes) {
    // A page far larger than the pipe, with rows longer than stdio's buffer:
    // the filter blocks writing within a row while the backend pauses; the
    // cancel must not drop what stdio had buffered. Every row differs from
    // its neighbours, so a lost piece shows.
    RasterPage page = Label(40000, 200);
    page.Fill(0xFF);
    // The black stripes move by three dots from one row to the next. A row is 40000 / 8 = 5000
    // bytes and the page 1,000,000.
    for (unsigned y = 0; y < page.height; y++)
        for (unsigned x = 0; x < page.width; x++)
            if ((x + 3 * y) % 97 < 40)
                page.Set(x, y, 0x00);
    const FilterJob job = Job(20, {page, page}, {{"Rotate", "1", {"0", "1"}}});
    // The complete rows of an uncancelled run, against which the shortened page is compared below.
    const std::string rows = SplitPages(RunFilter(job).out).at(0).data;

    FilterJob cancelled = job;
    cancelled.sigtermWhileBlockedAfter = 2000; // well into the first page's rows
    FilterRun run = RunFilter(cancelled);
    EXPECT_EQ(run.exitStatus, 0);
    std::vector<StreamPage> pages = SplitPages(run.out);
    // The cancel falls within page 1, so the second page must not begin, yet page 1 must still end
    // with its print command.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].printed);
    // At least one whole row must have left, and fewer than all of them; otherwise the cancel
    // missed the rows and the checks below would show nothing.
    EXPECT_GE(pages[0].data.size(), 5000u);
    EXPECT_LT(pages[0].data.size(), rows.size());
    EXPECT_EQ(pages[0].data.size() % 5000, 0u) << "a row was cut";
    // Compared inside EXPECT_TRUE, so a failure does not print up to a megabyte of bitmap.
    EXPECT_TRUE(pages[0].data == rows.substr(0, pages[0].data.size())) << "rows were lost";
}

// --- drains -------------------------------------------------------------

TEST_F(FilterJobTest, DrainsAnsweredOkLeaveNoFailureLine) {
    FilterRun run = RunFilter(Job(21, {Label(16, 8)}));
    // Model 21 adds one drain per row to those of the setup, eight for this label.
    EXPECT_EQ(run.drains.size(), kSetupDrains + 8);
    for (const DrainRequest &d : run.drains)
        EXPECT_EQ(d.command, CUPS_SC_CMD_DRAIN_OUTPUT);
    EXPECT_TRUE(run.ErrLinesStartingWith("thermfilter:").empty());
}

TEST_F(FilterJobTest, EveryFailedDrainIsReportedWithItsStatusAndOutputGoesOn) {
    const FilterRun reference = RunFilter(Job(20, {Label(16, 8)}));
    // These are the status values other than OK that a backend may answer with. A failed drain is
    // reported but is not an error of the job: the bytes sent must equal those of the reference
    // run.
    for (cups_sc_status_t status :
         {CUPS_SC_STATUS_NONE, CUPS_SC_STATUS_IO_ERROR, CUPS_SC_STATUS_TIMEOUT,
          CUPS_SC_STATUS_NO_RESPONSE, CUPS_SC_STATUS_BAD_MESSAGE, CUPS_SC_STATUS_TOO_BIG,
          CUPS_SC_STATUS_NOT_IMPLEMENTED}) {
        FilterJob job = Job(20, {Label(16, 8)});
        job.status = status;
        FilterRun run = RunFilter(job);
        // The status appears as its number, so CUPS_SC_STATUS_IO_ERROR ends the line with 2.
        const std::string line =
            "thermfilter:SendNowAndRead fail and status is " + std::to_string(status);
        EXPECT_EQ(run.CountErr(line), kSetupDrains) << run.err;
        EXPECT_EQ(run.out, reference.out);
        EXPECT_EQ(run.exitStatus, 0);
    }
}

TEST_F(FilterJobTest, UnansweredDrainsTimeOutAndOutputGoesOn) {
    FilterJob job = Job(20, {Label(16, 8)});
    job.answer = DrainAnswer::silent;
    FilterRun run = RunFilter(job);
    // As many requests as with answers: a drain that times out is not asked again.
    EXPECT_EQ(run.drains.size(), kSetupDrains);
    // Status 3 is CUPS_SC_STATUS_TIMEOUT.
    EXPECT_EQ(run.CountErr("thermfilter:SendNowAndRead fail and status is 3"), kSetupDrains);
    EXPECT_EQ(run.out, RunFilter(Job(20, {Label(16, 8)})).out);
}

TEST_F(FilterJobTest, WithoutSideChannelEveryDrainFailsAndOutputGoesOn) {
    FilterJob job = Job(20, {Label(16, 8)});
    job.sideChannel = false;
    FilterRun run = RunFilter(job);
    // Only the start of the line is matched, which leaves open the status libcups gives when there
    // is no channel to talk on.
    const auto failures = run.ErrLinesStartingWith("thermfilter:SendNowAndRead fail and status is ");
    EXPECT_EQ(failures.size(), kSetupDrains);
    EXPECT_EQ(run.out, RunFilter(Job(20, {Label(16, 8)})).out);
}

TEST_F(FilterJobTest, ADrainAnsweredLateLeavesTheNextDrainsInStep) {
    // The answer to the first drain comes far past its 10 ms time-out, while
    // the filter waits for its input; every later one 2 ms after its request.
    // In step, a request arrives only after the answer to the one before it
    // was sent, except right after a request that timed out. One step behind,
    // nearly every request would arrive while that answer is still to come.
    const std::vector<RasterPage> pages = {Label(16, 200), Label(16, 8)};
    for (int model : {21, 101, 100}) {
        FilterJob job = Job(model, pages, {{"Rotate", "1", {"0", "1"}}});
        // Has to run before the delays are set below, since it supplies the output and the number
        // of drains of a job answered promptly.
        const FilterRun reference = RunFilter(job);
        job.answerDelay = std::chrono::milliseconds(2);
        job.answerFirstDrainLate = true;
        job.holdInputAfter = MakeRaster({pages[0]}, 0).size(); // the first page's header
        // The header alone is enough for the filter to set up the page. The rows stay held back
        // until the bitmap command shows up, which gives the late answer time to arrive in
        // between.
        job.releaseInputOn = "BITMAP ";
        const FilterRun run = RunFilter(job);
        const std::size_t timeouts =
            run.CountErr("thermfilter:SendNowAndRead fail and status is 3");
        // Proves that the late answer really came too late; without a time-out the run would say
        // nothing about getting back in step.
        EXPECT_GE(timeouts, 1u) << model;
        // Each time-out excuses one request that comes before the previous answer was sent. A
        // filter one step behind would collect far more of them than it has time-outs.
        EXPECT_LE(run.EarlyDrains(), timeouts) << model << ": drains answered a step behind";
        EXPECT_EQ(run.drains.size(), reference.drains.size()) << model;
        EXPECT_TRUE(run.out == reference.out) << model;
        EXPECT_EQ(run.exitStatus, 0) << model;
    }
}

TEST_F(FilterJobTest, DrainTimeOutIsZeroForModel100AndTenMillisecondsOtherwise) {
    // Unanswered, every drain waits its whole time-out: 40 pages of 12
    // drains take at least 4.8 s at 0.01 s and next to nothing at 0 s (where
    // libcups may give up before the request even leaves).
    std::vector<RasterPage> pages(40, Label(16, 8));
    FilterJob paced = Job(101, pages);
    paced.answer = DrainAnswer::silent;
    FilterJob once = Job(100, pages);
    once.answer = DrainAnswer::silent;
    FilterRun slow = RunFilter(paced);
    FilterRun fast = RunFilter(once);
    // At least, not exactly, because model 101 also drains within a page's data. The time limit
    // below is therefore taken from the number actually recorded.
    ASSERT_GE(slow.drains.size(), 40 * kSetupDrains);
    EXPECT_GE(slow.seconds, 0.01 * static_cast<double>(slow.drains.size()));
    EXPECT_LT(fast.seconds, 0.01 * 40 * kSetupDrains);
    // Counted from the filter's own error lines and not from the requests received, as a request
    // with no time to wait may never reach the backend.
    EXPECT_EQ(fast.CountErr("thermfilter:SendNowAndRead fail and status is 3"), 40 * kSetupDrains);
}

} // namespace
