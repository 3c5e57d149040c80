// CUPS's IPP Everywhere test file (ipptool -t) against a printer of each
// family of the application on the emulated printer: no test fails but the
// one docs/testing.md puts down to PAPPL, the tests that skip are exactly the
// ones docs/testing.md names, every job ends (completed, or canceled or refused
// as the tests ask), the sample pages print as labels cut to the loaded
// label, and the application stays up.
#include "everywhere_suite.h"
#include "private_app.h"
#include "stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests that skip on every printer of the application, by the names
// the test files give them (docs/testing.md says why).
constexpr std::string_view kSkipped[] = {
    // PAPPL offers neither Print-URI nor Send-URI.
    "RFC 8011 section 4.2.2: Print-URI Operation",
    "Print-URI with bad URI: Print-URI Operation",
    "RFC 8011 section 4.2.4: Create-Job Operation", // the Create-Job of Send-URI
    "RFC 8011 section 4.3.2: Send-URI Operation",
    "Send-URI with bad URI: Create-Job Operation",
    "Send-URI with bad URI: Send-URI Operation (bad URI)",
    "Send-URI with bad URI: Cancel-Job Operation",
    // Labels: no A4 or Letter paper, no two-sided printing.
    "Print-Job with A4 PDF",
    "Print-Job with A4 PDF, Duplex",
    "Print-Job with US Letter PDF",
    "Print-Job with US Letter PDF, Duplex",
    "Print-Job with Color JPEG on A4",
    "Print-Job with Color JPEG on US Letter",
    "Print-Job with Grayscale JPEG on A4",
    "Print-Job with Grayscale JPEG on US Letter",
    "Print-Job with A4 PDF and Standard Sheet",
    "Print-Job with US Letter PDF and Standard Sheet",
    "Print-Job with A4 PDF, 2-Up",
    "Print-Job with US Letter PDF, 2-Up",
    "Print-Job with A4 PDF, Draft Quality",
    "Print-Job with US Letter PDF, Draft Quality",
    // No PostScript (the PostScript tests of banner sheets and 2-up carry
    // the PDF tests' names, so those names skip twice).
    "Print-Job with A4 PostScript",
    "Print-Job with A4 PostScript, Duplex",
    "Print-Job with US Letter PostScript",
    "Print-Job with US Letter PostScript, Duplex",
    "Print-Job with A4 PDF and Standard Sheet",
    "Print-Job with US Letter PDF and Standard Sheet",
    "Print-Job with A4 PDF, 2-Up",
    "Print-Job with US Letter PDF, 2-Up",
    // The test file looks for the qualities in "print-quality", which no
    // printer has (it is print-quality-supported).
    "Print-Job with JPEG on 4x6, Draft Quality",
    "Print-Job with JPEG on 4x6, Normal Quality",
    "Print-Job with JPEG on 4x6, High Quality",
};

// The tests that fail because of PAPPL 1.3.1 (docs/testing.md says why).
constexpr std::string_view kFailing[] = {
    // The Print-Job answer of a held job has no job-state-reasons.
    "Print-Job with job-hold-until",
};

// ipptool -t shows this much of a test's name.
constexpr std::size_t kNameWidth = 68;
std::string Shown(std::string_view name) {
    std::string shown(name.substr(0, kNameWidth));
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    return shown;
}

// One result of ipptool -t: "    NAME    [PASS]" and the details under it.
struct Result {
    std::string name, status;
    std::string block;
};

std::vector<Result> Results(const std::string &output) {
    static const std::regex line("^    (.*\\S)\\s*\\[(PASS|FAIL|SKIP)\\]$");
    std::vector<Result> results;
    std::istringstream lines(output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            results.push_back({m[1], m[2], text + "\n"});
        else if (!results.empty() && text.starts_with("        "))
            results.back().block += text + "\n";
    }
    return results;
}

// What should skip: the fixed list, and the sample prints of a type or
// resolution the printer does not take (it takes sgray-8 at its own).
std::vector<std::string> ExpectedSkips(const std::vector<std::string> &names, int dpi) {
    static const std::regex sample("Print .+ @ ([0-9]+)dpi, ([a-z0-9-]+)(, .+)?");
    std::vector<std::string> skips;
    for (std::string_view name : kSkipped)
        skips.push_back(Shown(name));
    for (const std::string &name : names) {
        std::smatch m;
        if (std::regex_match(name, m, sample) && (std::stoi(m[1]) != dpi || m[2] != "sgray-8"))
            skips.push_back(Shown(name));
    }
    std::sort(skips.begin(), skips.end());
    return skips;
}

std::string Text(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

int Integer(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    return attr ? ippGetInteger(attr, 0) : -1;
}

IppPtr PrinterRequest(const PrivateApp &app, const std::string &printer, ipp_op_t op) {
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri(printer).c_str());
    return IppPtr(request);
}

int UpTime(const PrivateApp &app, const std::string &printer) {
    const IppPtr attrs = app.PrinterAttributes(printer);
    return attrs ? Integer(attrs.get(), "printer-up-time") : -1;
}

struct Job {
    int id = 0;
    std::string name;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string reasons;
    int impressions = 0;
};

// Every job of the printer, once none is left to print (or the time is up).
std::vector<Job> Jobs(const PrivateApp &app, const std::string &printer) {
    std::vector<Job> jobs;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        IppPtr request = PrinterRequest(app, printer, IPP_OP_GET_JOBS);
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                     "all");
        static const char *const wanted[] = {"job-id", "job-name", "job-state", "job-state-reasons",
                                             "job-impressions-completed"};
        ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5,
                      nullptr, wanted);
        const IppPtr response = app.Send(request.release(), "/ipp/print/" + printer);
        // One job-attributes group per job, in no set order within it.
        jobs.clear();
        bool inJob = false;
        for (ipp_attribute_t *a = response ? ippFirstAttribute(response.get()) : nullptr; a;
             a = ippNextAttribute(response.get())) {
            const bool job = ippGetGroupTag(a) == IPP_TAG_JOB && ippGetName(a);
            if (job && !inJob)
                jobs.emplace_back();
            inJob = job;
            if (!job)
                continue;
            const std::string_view name = ippGetName(a);
            if (name == "job-id")
                jobs.back().id = ippGetInteger(a, 0);
            else if (name == "job-name")
                jobs.back().name = ippGetString(a, 0, nullptr);
            else if (name == "job-state")
                jobs.back().state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
            else if (name == "job-state-reasons")
                for (int i = 0; i < ippGetCount(a); ++i)
                    jobs.back().reasons += std::string(i ? "," : "") + ippGetString(a, i, nullptr);
            else if (name == "job-impressions-completed")
                jobs.back().impressions = ippGetInteger(a, 0);
        }
        const bool printing = std::any_of(jobs.begin(), jobs.end(), [](const Job &job) {
            return job.state < IPP_JSTATE_CANCELED;
        });
        if (!printing || std::chrono::steady_clock::now() > deadline)
            return jobs;
        std::this_thread::sleep_for(100ms);
    }
}

// The labels of a real sample: "document" samples have two pages.
std::size_t SampleLabels(const std::string &jobName) {
    return jobName.starts_with("document-") ? 2 : 1;
}

struct Printer {
    const char *name;
    const char *driver;
    int dpi;
};

constexpr Printer kPrinters[] = {
    {"direct", "thermkit_lt-20", 203},
    {"paced", "thermkit_lt-21", 203},
    {"compressed", "thermkit_lt-101", 203},
    {"fine", "thermkit_lt-20_hr", 300},
};

class Everywhere : public testing::TestWithParam<Printer> {};

TEST_P(Everywhere, CupsTestFilePassesWithOnlyTheDocumentedSkips) {
    const Printer &printer = GetParam();
    PrivateApp app;
    app.AddPrinter(printer.name, printer.driver,
                   std::string("thermemu://emulated/") + printer.name);
    const EverywhereSuite suite = WriteEverywhereSuite(app.dir() / "everywhere", printer.dpi);
    EXPECT_EQ(suite.realPages.empty(), printer.dpi != 300);

    // PAPPL counts printer-up-time in whole seconds from 0, and the test
    // file wants it above 0: let the printer's first second pass.
    for (int i = 0; i < 50 && UpTime(app, printer.name) <= 0; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_GT(UpTime(app, printer.name), 0);

    const ProcessResult run = RunProcess({"timeout", "-k", "5", "170", IPPTOOL, "-I", "-V", "2.0",
                                          "-t", "-f", suite.document.filename().string(),
                                          app.PrinterUri(printer.name), kEverywhereTest},
                                         {}, suite.dir);
    const std::vector<Result> results = Results(run.out);

    // Every test ran to its result line.
    const std::vector<std::string> names = TestNames(suite.dir);
    ASSERT_EQ(results.size(), names.size()) << run.out << run.err;
    EXPECT_EQ(run.err.find("ipptool:"), std::string::npos) << run.err;

    std::vector<std::string> skipped, failing;
    std::string unexpected;
    for (const Result &result : results) {
        if (result.status == "SKIP")
            skipped.push_back(result.name);
        if (result.status != "FAIL")
            continue;
        failing.push_back(result.name);
        if (std::none_of(std::begin(kFailing), std::end(kFailing),
                         [&](std::string_view known) { return Shown(known) == result.name; }))
            unexpected += result.block;
    }
    EXPECT_TRUE(unexpected.empty()) << "tests that fail:\n" << unexpected;
    for (std::string_view known : kFailing)
        EXPECT_EQ(std::count(failing.begin(), failing.end(), Shown(known)), 1)
            << "\"" << known << "\" no longer fails: take it off the list in docs/testing.md";

    std::sort(skipped.begin(), skipped.end());
    const std::vector<std::string> expected = ExpectedSkips(names, printer.dpi);
    std::vector<std::string> extra, missing;
    std::set_difference(skipped.begin(), skipped.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), skipped.begin(), skipped.end(),
                        std::back_inserter(missing));
    for (const std::string &name : extra)
        ADD_FAILURE() << "skipped, but not documented: " << name;
    for (const std::string &name : missing)
        ADD_FAILURE() << "documented as skipped, but not skipped: " << name;

    // The loaded label, 50 x 30 mm, in dots, and the job names of the real
    // samples: "onepage-a4" of ".../onepage-a4-sgray-8-300dpi.pwg".
    const unsigned labelWidth = static_cast<unsigned>(std::ceil(5000.0 * printer.dpi / 2540));
    const unsigned labelHeight = static_cast<unsigned>(std::ceil(3000.0 * printer.dpi / 2540));
    std::set<std::string> sampleNames;
    for (const std::string &file : suite.realPages) {
        const std::string base = fs::path(file).filename().string();
        sampleNames.insert(base.substr(0, base.find("-sgray-8-")));
    }
    std::map<std::string, int> samplesPrinted;

    // Every job has ended: completed, canceled by the tests (as far as it
    // got), or, printing nothing, aborted by PAPPL, which refuses a raster
    // job as busy while another prints (ipptool sends it again) and aborts
    // a job canceled just as it starts.
    const std::vector<Job> jobs = Jobs(app, printer.name);
    ASSERT_FALSE(jobs.empty());
    for (const Job &job : jobs) {
        SCOPED_TRACE("job " + std::to_string(job.id) + " \"" + job.name + "\" (" + job.reasons +
                     ")");
        const std::string stream = ReadFile(app.dir() / "out" / printer.name /
                                            ("job-" + std::to_string(job.id)) / "stream");
        const thermview::ParseResult labels = thermview::Parse(stream);
        ASSERT_TRUE(labels.ok) << labels.error;
        if (job.state == IPP_JSTATE_CANCELED)
            continue; // as far as it got
        if (job.state != IPP_JSTATE_COMPLETED) {
            EXPECT_EQ(job.state, IPP_JSTATE_ABORTED);
            EXPECT_EQ(job.reasons, "aborted-by-system");
            EXPECT_EQ(job.impressions, 0);
            EXPECT_TRUE(labels.pages.empty());
            continue;
        }
        ASSERT_FALSE(labels.pages.empty());
        for (const thermview::Page &page : labels.pages)
            EXPECT_TRUE(page.printed);
        if (!sampleNames.count(job.name))
            continue;
        // A page larger than the label prints as the label, cut from the
        // page's top left corner.
        ++samplesPrinted[job.name];
        EXPECT_EQ(labels.pages.size(), SampleLabels(job.name));
        for (const thermview::Page &page : labels.pages) {
            EXPECT_EQ(page.bitmap.rows, labelHeight);
            EXPECT_EQ(page.bitmap.bytesPerRow, (labelWidth + 7) / 8);
            EXPECT_TRUE(page.HasDots());
        }
    }
    // Each real sample printed plain, deflated and gzipped.
    for (const std::string &name : sampleNames)
        EXPECT_EQ(samplesPrinted[name], 3) << name;

    EXPECT_TRUE(app.Running());
    const IppPtr attrs = app.PrinterAttributes(printer.name);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(Integer(attrs.get(), "printer-state"), IPP_PSTATE_IDLE);
    EXPECT_EQ(Text(attrs.get(), "printer-state-message"), "Idle.");
}

INSTANTIATE_TEST_SUITE_P(App, Everywhere, testing::ValuesIn(kPrinters),
                         [](const testing::TestParamInfo<Printer> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace thermkit::apptest
