// A failure inside any callback PAPPL makes fails that job, or that call,
// with a message, and the server goes on serving. The failures are
// injected through the test builds' hook: the file THERMKIT_TEST_FAIL
// names lists the callbacks that throw.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

namespace thermkit::apptest {
namespace {

// The server of these tests, with the hook's file beside it (empty: no
// failure).
class Injected : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        hook_ = std::filesystem::temp_directory_path() /
                ("thermkit-guard-" + std::to_string(getpid()));
        Fail("");
        setenv("THERMKIT_TEST_FAIL", hook_.c_str(), 1);
        app_ = new PrivateApp;
        unsetenv("THERMKIT_TEST_FAIL");
        app_->AddPrinter("lt20", "thermkit_lt-20");
    }
    static void TearDownTestSuite() {
        delete app_;
        std::filesystem::remove(hook_);
    }
    void TearDown() override { Fail(""); }

    static void Fail(const std::string &where) { std::ofstream(hook_) << where << "\n"; }

    // A good label prints.
    static void ExpectServing() {
        ASSERT_TRUE(app_->Running()) << app_->Log();
        const auto good = app_->dir() / "good.pwg";
        WriteFile(good, PwgRaster(MarkedPage(400, 240), 203));
        const JobResult job = app_->Print("lt20", good, "image/pwg-raster",
                                          [](ipp_t *r) { AddMediaCol(r, "om_50x30mm_50x30mm"); });
        EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
        EXPECT_FALSE(job.stream.empty());
    }

    static inline std::filesystem::path hook_;
    static inline PrivateApp *app_ = nullptr;
};

struct Failing {
    const char *where;  // the callback that throws
    const char *format; // of the job that meets it
    const char *message;
};

void PrintTo(const Failing &failing, std::ostream *out) { *out << failing.where; }

class FailingCallback : public Injected, public ::testing::WithParamInterface<Failing> {};

TEST_P(FailingCallback, FailsItsJobWithAMessageAndTheServerPrintsTheNext) {
    const Failing &failing = GetParam();
    const auto file = app_->dir() / "job";
    const std::string format = failing.format;
    if (format == "image/png")
        WriteFile(file, Png(MarkedPage(400, 240)));
    else if (format == "image/pwg-raster")
        WriteFile(file, PwgRaster(MarkedPage(400, 240), 203));
    else
        WriteFile(file, "SIZE 50 mm,30 mm\r\nPRINT 1\r\n");
    Fail(failing.where);
    const JobResult job = app_->Print("lt20", file, format, [](ipp_t *r) {
        AddMediaCol(r, "om_50x30mm_50x30mm");
    });
    EXPECT_EQ(job.state, IPP_JSTATE_ABORTED) << job.message;
    EXPECT_NE(job.message.find(failing.message), std::string::npos) << job.message;
    Fail("");
    ExpectServing();
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, FailingCallback,
    ::testing::Values(
        Failing{"StartJob", "image/pwg-raster", "internal error in StartJob"},
        Failing{"StartPage", "image/pwg-raster", "internal error in StartPage"},
        Failing{"WriteLine", "image/pwg-raster", "internal error in WriteLine"},
        Failing{"EndPage", "image/pwg-raster", "internal error in EndPage"},
        Failing{"EndJob", "image/pwg-raster", "internal error in EndJob"},
        Failing{"reading the document", "image/png", "internal error in reading the document"},
        Failing{"PrintFile", "application/vnd.thermkit-label", "internal error in PrintFile"},
        Failing{"the emulated printer's write", "image/png",
                "Emulated printer: a write to the printer failed"}),
    [](const auto &test) {
        std::string name;
        for (const char c : std::string(test.param.where))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

// Calls outside a job: the call fails, or the timer tries again, and the
// server goes on.
TEST_F(Injected, AFailingDriverSetupRefusesThePrinterAndTheServerGoesOn) {
    Fail("the driver setup");
    EXPECT_ANY_THROW(app_->AddPrinter("other", "thermkit_lt-20"));
    Fail("");
    ExpectServing();
}

TEST_F(Injected, AFailingTimerIsLoggedAndTheServerGoesOn) {
    Fail("saving the state");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app_->Log().find("Internal error in saving the state") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(app_->Log().find("Internal error in saving the state"), std::string::npos);
    Fail("");
    ExpectServing();
}

} // namespace
} // namespace thermkit::apptest
