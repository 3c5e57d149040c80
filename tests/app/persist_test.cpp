// Settings last: what clients set on the printers (over IPP and through
// PAPPL's own web form) is what their next jobs print with, before and after
// a restart of the application, and after a crash once it has been saved.
#include "printer_settings.h"
#include "private_app.h"
#include "web_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

using Commands = std::vector<std::string>;
using namespace std::chrono_literals;

// One printer's scenario: the driver to add it with, the settings to send and the commands its
// next job must begin with. The restart test changes the first two entries of the list by index,
// so their order in Settings() matters.
struct Setting {
    std::string printer, driver;
    int dpi;
    std::function<void(ipp_t *)> set; // nothing: the printer keeps its defaults
    Commands expected;                // the next job's setup commands
};

void Integer(ipp_t *request, const char *name, int value) {
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, value);
}

void Keyword(ipp_t *request, const char *name, const char *value) {
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, nullptr, value);
}

// Speed in 1/2540 inch per second; darkness as the printer's setting in
// percent plus the jobs' change.
std::vector<Setting> Settings() {
    // The expected DENSITY is the darkness in percent taken over 15 levels, and a darkness of 0
    // expects no DENSITY command at all.
    return {
        {"peel",
         "thermkit_lt-22",
         203,
         [](ipp_t *r) {
             // 4 * 2540 is 10160 units, which is 4 inches per second and comes back as SPEED 4.
             Integer(r, "print-speed-default", 4 * 2540);
             // 40 percent plus a change of 0 makes 40 percent of 15 levels, hence DENSITY 6.
             Integer(r, "printer-darkness-configured", 40);
             Integer(r, "print-darkness-default", 0);
             // 10160 by 15240 hundredths of a millimetre are 101.6 by 152.4 mm, which SIZE gives
             // in whole millimetres as 102 and 152.
             AddLoadedLabel(r, "na_index-4x6_4x6in", 10160, 15240, "mark");
             Keyword(r, "label-mode-configured", "peel-off");
             Integer(r, "gap-height-default", 5);
             Integer(r, "gap-offset-default", 2);
             Integer(r, "feed-offset-default", 3);
             Keyword(r, "print-method-default", "thermal-transfer");
         },
         {"SIZE 102 mm,152 mm", "REFERENCE 0,0", "DIRECTION 0,0", "BLINE 5 mm,2 mm", "SET PEEL ON",
          "OFFSET 3 mm", "DENSITY 6", "SPEED 4", "SET RIBBON ON", "CLS"}},
        {"round",
         "thermkit_lt-20_hr",
         300,
         [](ipp_t *r) {
             Integer(r, "print-speed-default", 2 * 2540);
             Integer(r, "printer-darkness-configured", 0);
             Integer(r, "print-darkness-default", 0);
             AddLoadedLabel(r, "om_wfw100h100_100x100mm", 10000, 10000, "gap");
             Keyword(r, "round-label-default", "yes");
         },
         {"SIZE 100 mm,100 mm", "REFERENCE 0,0", "DIRECTION 0,0", "GAP 3.0 mm,0.6 mm",
          "SET TEAR ON", "OFFSET 0 mm", "SPEED 2", "SET RIBBON OFF", "CLS"}},
        {"roll",
         "thermkit_lt-101",
         203,
         [](ipp_t *r) {
             Integer(r, "print-speed-default", 6 * 2540);
             Integer(r, "printer-darkness-configured", 0);
             // Here the setting itself is 0 and the jobs' change brings the 20 percent: 0.20 * 15
             // is 3, hence DENSITY 3.
             Integer(r, "print-darkness-default", 20);
             AddLoadedLabel(r, "om_100x50mm_100x50mm", 10000, 5000, "continuous");
         },
         {"SIZE 100 mm,50 mm", "REFERENCE 0,0", "DIRECTION 0,0", "GAP 0 mm,0 mm", "SET TEAR ON",
          "OFFSET 0 mm", "DENSITY 3", "SPEED 6", "SET RIBBON OFF", "CLS"}},
        {"plain",
         "thermkit_lt-20",
         203,
         {},
         {"SIZE 50 mm,30 mm", "REFERENCE 0,0", "DIRECTION 0,0", "GAP 3.0 mm,0.0 mm", "SET TEAR ON",
          "OFFSET 0 mm", "SET RIBBON OFF", "CLS"}},
    };
}

// Prints a real job on each printer and compares its setup. A mismatch does not stop the loop, so
// one run shows which printers differ.
void ExpectNextJobs(const PrivateApp &app, const std::vector<Setting> &settings) {
    for (const Setting &s : settings)
        EXPECT_EQ(NextJobCommands(app, s.printer, s.dpi), s.expected) << s.printer;
}

// Sorted because PrinterNames() returns its list sorted; the two are compared as whole vectors.
std::vector<std::string> Names(const std::vector<Setting> &settings) {
    std::vector<std::string> names;
    for (const Setting &s : settings)
        names.push_back(s.printer);
    std::sort(names.begin(), names.end());
    return names;
}

// The jobs are checked before the restart as well as after it, so that a setting which was not
// applied is told apart from one which was lost.
TEST(AppSettings, SpeedDarknessMediaLabelModeAndVendorDefaultsSurviveARestart) {
    PrivateApp app;
    std::vector<Setting> settings = Settings();
    for (const Setting &s : settings) {
        app.AddPrinter(s.printer, s.driver);
        std::string message;
        // An empty function tests false: "plain" gets no request and shows that defaults stay
        // defaults beside printers that were changed.
        if (s.set) {
            ASSERT_EQ(SetPrinterAttributes(app, s.printer, s.set, &message), IPP_STATUS_OK)
                << s.printer << ": " << message;
        }
    }
    ExpectNextJobs(app, settings);

    app.Restart();
    EXPECT_EQ(PrinterNames(app), Names(settings));
    ExpectNextJobs(app, settings);

    // A darkness of 0 after another one, and another one after 0.
    ASSERT_EQ(SetPrinterAttributes(app, "peel",
                                   [](ipp_t *r) { Integer(r, "printer-darkness-configured", 0); }),
              IPP_STATUS_OK);
    ASSERT_EQ(SetPrinterAttributes(app, "round",
                                   [](ipp_t *r) { Integer(r, "printer-darkness-configured", 60); }),
              IPP_STATUS_OK);
    // At 0 percent the command goes away altogether; there is no "DENSITY 0" to expect.
    std::erase(settings[0].expected, "DENSITY 6");
    // Six commands, SIZE to OFFSET, precede the place of DENSITY, so index 6 puts it just before
    // "SPEED 2". 60 percent of 15 levels is 9.
    settings[1].expected.insert(settings[1].expected.begin() + 6, "DENSITY 9");
    app.Restart();
    EXPECT_EQ(PrinterNames(app), Names(settings));
    ExpectNextJobs(app, settings);
}

// Walks the darkness choices the form offers, in their order, and takes the index of a choice as
// the level its job must print with.
TEST(AppSettings, EveryDarknessStepOfTheWebFormIsItsOwnLevelAndLastsWithItsSpeed) {
    PrivateApp app;
    app.AddPrinter("web", "thermkit_lt-22");
    const WebAnswer page = WebGet(app, "/web/printing");
    ASSERT_EQ(page.status, HTTP_STATUS_OK);
    const std::vector<std::string> steps = SelectValues(page.body, "print-darkness");
    ASSERT_EQ(steps.size(), 16u) << page.body; // the printer's own setting and 15 levels
    // The setup before the form has changed anything; the expectations below are this list with
    // commands inserted.
    const Commands plain = NextJobCommands(app, "web", 203);
    // An empty list means the job failed, and inserting at begin() + 6 needs at least six entries.
    ASSERT_FALSE(plain.empty());
    for (std::size_t level = 0; level < steps.size(); ++level) {
        SCOPED_TRACE("darkness " + steps[level] + "%");
        const WebAnswer saved =
            WebPostForm(app, "/web/printing", {{"print-darkness", steps[level]}});
        ASSERT_NE(saved.body.find("Changes saved."), std::string::npos) << saved.body;
        Commands expected = plain;
        // Choice 0 is the printer's own setting and sends no DENSITY; choice 9, for example, must
        // give "DENSITY 9".
        if (level > 0)
            expected.insert(expected.begin() + 6, "DENSITY " + std::to_string(level));
        EXPECT_EQ(NextJobCommands(app, "web", 203), expected);
    }

    // Both fields go in one post, to see that saving one does not drop the other.
    const WebAnswer saved =
        WebPostForm(app, "/web/printing", {{"print-darkness", steps[9]}, {"print-speed", "3"}});
    ASSERT_NE(saved.body.find("Changes saved."), std::string::npos) << saved.body;
    Commands expected = plain;
    expected.insert(expected.begin() + 6, {"DENSITY 9", "SPEED 3"});
    EXPECT_EQ(NextJobCommands(app, "web", 203), expected);
    app.Restart();
    EXPECT_EQ(NextJobCommands(app, "web", 203), expected);
}

// True once the file holds the text (at most timeout).
bool EventuallyHolds(const std::filesystem::path &file, const std::string &text,
                     std::chrono::seconds timeout = 20s) {
    // The steady clock keeps the deadline right when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // ReadFile() gives an empty text for a file that does not exist yet, so the wait may begin
        // before the first save.
        if (ReadFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The server is killed without a chance to save on its way out, so the test first waits until both
// files hold the new values.
TEST(AppSettings, SettingsAreSavedSoonAfterTheyChangeSoACrashKeepsThem) {
    PrivateApp app;
    app.AddPrinter("crash", "thermkit_lt-22");
    ASSERT_EQ(SetPrinterAttributes(app, "crash",
                                   [](ipp_t *r) {
                                       // 5 * 2540 is 12700, the number looked for in
                                       // state.defaults below.
                                       Integer(r, "print-speed-default", 5 * 2540);
                                       AddLoadedLabel(r, "om_100x50mm_100x50mm", 10000, 5000,
                                                      "gap");
                                   }),
              IPP_STATUS_OK);
    // PAPPL's state file and the application's own file beside it.
    ASSERT_TRUE(EventuallyHolds(app.dir() / "state", "om_100x50mm_100x50mm"));
    ASSERT_TRUE(EventuallyHolds(app.dir() / "state.defaults", "print-speed-default=12700"));
    // Restart() begins with Stop(), which finds no process after Kill() and goes straight on to
    // the start.
    app.Kill();
    app.Restart();
    EXPECT_EQ(NextJobCommands(app, "crash", 203),
              (Commands{"SIZE 100 mm,50 mm", "REFERENCE 0,0", "DIRECTION 0,0", "GAP 3.0 mm,0.0 mm",
                        "SET TEAR ON", "OFFSET 0 mm", "SPEED 5", "SET RIBBON OFF", "CLS"}));
}

} // namespace
} // namespace thermkit::apptest
