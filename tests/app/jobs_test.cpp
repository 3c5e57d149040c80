// Streams of jobs on the printer application: bursts of concurrent jobs of
// every format to several printers end, and the server answers after them.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

using namespace std::chrono_literals;

struct Document {
    const char *name;
    const char *format;
    std::string bytes;
};

// The formats a burst mixes: label-sized pages, a large photo and an A4 page.
std::vector<Document> MixedDocuments() {
    const Image label = MarkedPage(400, 240);
    return {
        {"label.pdf", "application/pdf", Pdf(label, 203)},
        {"label.png", "image/png", Png(label)},
        {"photo.jpg", "image/jpeg", Jpeg(MarkedPage(6000, 4000))},
        {"label.pwg", "image/pwg-raster", PwgRaster(label, 203)},
        {"a4.pdf", "application/pdf", Pdf(MarkedPage(1680, 2376), 203)},
    };
}

bool Answers(const PrivateApp &app, const std::string &printer) {
    const IppPtr attrs = app.PrinterAttributes(printer);
    return attrs && ippFindAttribute(attrs.get(), "printer-state", IPP_TAG_ENUM);
}

TEST(JobStreams, BurstsOfMixedJobsToTwoPrintersAllEndAndTheServerAnswers) {
    PrivateApp app;
    const std::vector<std::string> printers = {"first", "second"};
    app.AddPrinter(printers[0], "thermkit_lt-20", "thermemu://emulated/first");
    app.AddPrinter(printers[1], "thermkit_lt-101", "thermemu://emulated/second");
    const std::vector<Document> documents = MixedDocuments();
    for (const Document &document : documents)
        WriteFile(app.dir() / document.name, document.bytes);

    constexpr int kBursts = 3, kJobs = 50;
    int startedTwice = 0;
    for (int burst = 0; burst < kBursts; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst + 1));
        struct Sent {
            std::string printer;
            const Document *document;
            std::future<std::pair<int, std::string>> answer;
        };
        std::vector<Sent> sent;
        for (int i = 0; i < kJobs; ++i) {
            const std::string &printer = printers[static_cast<std::size_t>(i) % printers.size()];
            const Document &document =
                documents[static_cast<std::size_t>(i / 2) % documents.size()];
            sent.push_back({printer, &document, std::async(std::launch::async, [&, printer] {
                                // A busy printer is asked again, as IPP clients do.
                                std::string why;
                                for (int attempt = 0; attempt < 600; ++attempt) {
                                    const int id = app.Submit(printer, app.dir() / document.name,
                                                              document.format, {}, &why);
                                    if (id || why.find("server-error-busy") != 0)
                                        return std::make_pair(id, why);
                                    std::this_thread::sleep_for(100ms);
                                }
                                return std::make_pair(0, why);
                            })});
        }
        for (Sent &job : sent) {
            ASSERT_EQ(job.answer.wait_for(120s), std::future_status::ready)
                << "no answer to a Print-Job\n"
                << app.Log();
            const auto [id, why] = job.answer.get();
            ASSERT_NE(id, 0) << job.document->name << ": " << why;
            const JobResult result = app.Wait(job.printer, id, 120);
            ASSERT_GE(result.state, IPP_JSTATE_CANCELED)
                << job.printer << " job " << id << " (" << job.document->name << ") did not end\n"
                << app.Log();
            // PAPPL 1.3.1 can start a PWG raster job twice under load, from
            // its job thread as well as from the request that streams it (its
            // log says "Started again"); the run with no data then ends the
            // job aborted, and PAPPL's abort of a raster job gets the message
            // below. Such a job has ended all the same, which is what a burst
            // must not prevent; every other job prints.
            if (result.state == IPP_JSTATE_ABORTED &&
                std::string_view(job.document->format) == "image/pwg-raster" &&
                result.message.starts_with("The document cannot be printed as PWG raster")) {
                ++startedTwice;
                continue;
            }
            EXPECT_EQ(result.state, IPP_JSTATE_COMPLETED)
                << job.printer << " job " << id << " (" << job.document->name
                << "): " << result.message << "\n"
                << app.Log();
        }
        for (const std::string &printer : printers)
            ASSERT_TRUE(Answers(app, printer)) << app.Log();
    }
    if (startedTwice)
        std::printf("%d PWG raster jobs started twice by PAPPL ended aborted\n", startedTwice);
}

// When the emulated printer last wrote a job's output.
std::filesystem::file_time_type Printed(const JobResult &job) {
    std::error_code error;
    return std::filesystem::last_write_time(job.output / "stream", error);
}

TEST(JobStreams, JobsSentWhileThePrinterPrintsPrintInTheOrderTheyArrived) {
    PrivateApp app;
    // A slow link: the first job still prints when the others arrive.
    app.AddPrinter("slow", "thermkit_lt-20", "thermemu://emulated/slow?rate=100000");
    const auto file = app.dir() / "label.pdf";
    WriteFile(file, Pdf(MarkedPage(400, 240), 203));
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) {
        std::string why;
        ids.push_back(app.Submit("slow", file, "application/pdf", {}, &why));
        ASSERT_NE(ids.back(), 0) << why;
    }
    std::vector<JobResult> jobs;
    for (const int id : ids) {
        jobs.push_back(app.Wait("slow", id, 60));
        ASSERT_EQ(jobs.back().state, IPP_JSTATE_COMPLETED) << jobs.back().message;
    }
    for (std::size_t i = 1; i < jobs.size(); ++i)
        EXPECT_LT(Printed(jobs[i - 1]), Printed(jobs[i]))
            << "job " << ids[i - 1] << " printed after job " << ids[i] << "\n"
            << app.Log();
}

ipp_jstate_t StateOf(const PrivateApp &app, const std::string &printer, int id) {
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app.PrinterUri(printer).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    const IppPtr response = app.Send(request, "/ipp/print/" + printer);
    ipp_attribute_t *state =
        response ? ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    return state ? static_cast<ipp_jstate_t>(ippGetInteger(state, 0)) : ipp_jstate_t{};
}

// Waits at most timeout for a condition.
template <class F> bool Eventually(F condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

bool SavedJobs(const PrivateApp &app, int count) {
    const std::string state = ReadFile(app.dir() / "state");
    std::size_t jobs = 0;
    for (std::size_t at = state.find("\nJob "); at != std::string::npos;
         at = state.find("\nJob ", at + 1))
        ++jobs;
    return jobs >= static_cast<std::size_t>(count);
}

struct CrashCase {
    const char *name;
    const char *option; // interrupted-jobs=...
    bool interruptedPrintsAgain;
};

class AfterACrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(AfterACrash, TheQueuePrintsInOrderWithNewIdsAndNoLeftovers) {
    const CrashCase &c = GetParam();
    PrivateApp app({std::string("interrupted-jobs=") + c.option});
    // Each label takes about 3 s on this link.
    app.AddPrinter("slow", "thermkit_lt-20", "thermemu://emulated/slow?rate=4000");
    const auto file = app.dir() / "label.pdf";
    WriteFile(file, Pdf(MarkedPage(400, 240), 203));
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        std::string why;
        ids.push_back(app.Submit("slow", file, "application/pdf", {}, &why));
        ASSERT_NE(ids.back(), 0) << why;
    }
    ASSERT_TRUE(Eventually([&] { return SavedJobs(app, 4); }, 30s))
        << ReadFile(app.dir() / "state");
    // The crash comes while a job prints.
    std::size_t interrupted = ids.size();
    ASSERT_TRUE(Eventually(
        [&] {
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (StateOf(app, "slow", ids[i]) == IPP_JSTATE_PROCESSING)
                    interrupted = i;
            return interrupted < ids.size();
        },
        30s));
    ASSERT_LT(interrupted + 1, ids.size()) << "the queue ended before the crash";
    WriteFile(app.dir() / "state.saving.1.1", ""); // as a crash while saving leaves it
    app.Kill();
    app.Restart();

    // No new job is needed for the queue to go on.
    std::vector<JobResult> jobs;
    for (const int id : ids)
        jobs.push_back(app.Wait("slow", id, 60));
    for (std::size_t i = interrupted + 1; i < jobs.size(); ++i) {
        ASSERT_EQ(jobs[i].state, IPP_JSTATE_COMPLETED)
            << "job " << ids[i] << ": " << jobs[i].message;
        if (i > interrupted + 1) {
            EXPECT_LT(Printed(jobs[i - 1]), Printed(jobs[i])) << "job " << ids[i];
        }
    }
    const JobResult &cut = jobs[interrupted];
    if (c.interruptedPrintsAgain) {
        ASSERT_EQ(cut.state, IPP_JSTATE_COMPLETED) << cut.message;
        EXPECT_LT(Printed(cut), Printed(jobs[interrupted + 1]));
        EXPECT_EQ(Labels(cut.stream).size(), 1u);
    } else {
        EXPECT_EQ(cut.state, IPP_JSTATE_CANCELED);
        EXPECT_NE(cut.message.find("Interrupted"), std::string::npos) << cut.message;
    }
    // A new job takes a new id, and the old jobs' output stays theirs.
    const std::string before = jobs.back().stream;
    const JobResult next = app.Print("slow", file, "application/pdf", {}, 60);
    EXPECT_GT(next.id, ids.back());
    EXPECT_EQ(ReadFile(jobs.back().output / "stream"), before);
    EXPECT_FALSE(std::filesystem::exists(app.dir() / "state.saving.1.1"));
}

TEST(JobStreams, AStopWithJobsPrintingAndWaitingEndsAtOnceAndKeepsThemForTheNextStart) {
    PrivateApp app;
    // About 6 s a label: PAPPL alone would wait for each job to end.
    app.AddPrinter("slow", "thermkit_lt-20", "thermemu://emulated/slow?rate=2000");
    const auto file = app.dir() / "label.pdf";
    WriteFile(file, Pdf(MarkedPage(400, 240), 203));
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
        std::string why;
        ids.push_back(app.Submit("slow", file, "application/pdf", {}, &why));
        ASSERT_NE(ids.back(), 0) << why;
    }
    ASSERT_TRUE(
        Eventually([&] { return StateOf(app, "slow", ids[0]) == IPP_JSTATE_PROCESSING; }, 30s));
    EXPECT_TRUE(app.Stop()) << "SIGTERM did not stop the server within 10 s";
    app.Restart();
    std::vector<JobResult> jobs;
    for (const int id : ids) {
        jobs.push_back(app.Wait("slow", id, 60));
        ASSERT_EQ(jobs.back().state, IPP_JSTATE_COMPLETED)
            << "job " << id << ": " << jobs.back().message;
        EXPECT_EQ(Labels(jobs.back().stream).size(), 1u);
    }
    for (std::size_t i = 1; i < jobs.size(); ++i)
        EXPECT_LT(Printed(jobs[i - 1]), Printed(jobs[i]));
}

INSTANTIATE_TEST_SUITE_P(JobStreams, AfterACrash,
                         ::testing::Values(CrashCase{"Reprint", "reprint", true},
                                           CrashCase{"Cancel", "cancel", false}),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
} // namespace thermkit::apptest
