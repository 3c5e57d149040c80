// Job ids are per printer: every line of the server's log about a job names
// the job's printer, PAPPL's own lines and the kit's alike.
#include "app_support.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace thermkit::apptest {
namespace {

TEST(JobLog, EveryLineAboutAJobNamesItsPrinter) {
    PrivateApp app;
    app.AddPrinter("first", "thermkit_lt-20");
    app.AddPrinter("second", "thermkit_lt-20");
    const auto good = app.dir() / "label.png";
    WriteFile(good, Png(MarkedPage(400, 240)));
    const auto bad = app.dir() / "bad.pwg";
    WriteFile(bad, "RaS2PwgR but nothing else"); // the job aborts with its reason logged
    for (const std::string printer : {"first", "second"}) {
        EXPECT_EQ(app.Print(printer, good, "image/png").state, IPP_JSTATE_COMPLETED);
        EXPECT_EQ(app.Print(printer, bad, "image/pwg-raster").state, IPP_JSTATE_ABORTED);
    }

    std::istringstream log(app.Log());
    std::size_t first = 0, second = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("[Job ") == std::string::npos)
            continue;
        const bool one = line.find("[Printer first] [Job ") != std::string::npos;
        const bool two = line.find("[Printer second] [Job ") != std::string::npos;
        EXPECT_TRUE(one || two) << line;
        first += one;
        second += two;
    }
    // Both printers' jobs 1 and 2 were logged, as each printer's.
    for (const std::string printer : {"first", "second"})
        for (const char *job : {"[Job 1] ", "[Job 2] "})
            EXPECT_NE(app.Log().find("[Printer " + printer + "] " + job), std::string::npos)
                << printer << " " << job;
    EXPECT_GT(first, 2u);
    EXPECT_GT(second, 2u);
}

} // namespace
} // namespace thermkit::apptest
