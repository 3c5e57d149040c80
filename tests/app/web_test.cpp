// The printers' web pages in a real browser (headless Chromium), and what
// each label setting saved there does to the next job, read from the
// emulated printer's saved stream. The expected settings come from the
// PPDs, read with libcups here.
#include "browser.h"
#include "png_writer.h"
#include "private_app.h"
#include "requirements.h"
#include "stream.h"
#include "web_client.h"

#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

// Lets a unique_ptr own a PPD, so that it is closed on every return of ExpectedRows.
struct PpdClose {
    void operator()(ppd_file_t *ppd) const noexcept { ppdClose(ppd); }
};

// The options IPP has no attribute for, by the names the page gives them.
struct Vendor {
    const char *ppd, *field;
};
// The order matters: ExpectedRows adds its last rows in this order, and they are compared with the
// page's rows one by one.
constexpr Vendor kVendor[] = {
    {"GapHeight", "gap-height"},
    {"GapOffset", "gap-offset"},
    {"RoundLabel", "round-label"},
    {"FeedOffset", "feed-offset"},
    {"PrintMethod", "print-method"},
    {"TemplateMode", "template-calibration"},
    {"DegreeOfBlackRecognition", "black-threshold"},
    {"DegreeOfGrayRecognition", "gray-floor"},
};

// One row of the settings form: its label, its field and the field's choices.
struct Row {
    std::string label, field;
    std::size_t choices = 0; // 0: not a list
    // Needed to compare whole lists of rows with EXPECT_EQ; label, field and number of choices
    // must all agree.
    bool operator==(const Row &) const = default;
};

// Makes a failed comparison of rows readable, as googletest prints values through this operator.
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << "{" << row.label << ", " << row.field << ", " << row.choices << "}";
}

// Counts the choices whose names consist of digits alone. Choices "Auto", "2", "3" and "4" would
// give 3. An option the PPD lacks comes in as null and gives 0.
std::size_t Numbered(ppd_option_t *option) {
    std::size_t n = 0;
    for (int i = 0; option && i < option->num_choices; ++i)
        n += std::string_view(option->choices[i].choice).find_first_not_of("0123456789") ==
             std::string_view::npos;
    return n;
}

// The rows the page of a printer of this PPD should have.
std::vector<Row> ExpectedRows(const std::string &ppdFile) {
    std::unique_ptr<ppd_file_t, PpdClose> ppd(
        ppdOpenFile((std::string(THERMKIT_PPD_DIR) + "/" + ppdFile).c_str()));
    // A PPD that cannot be opened gives no rows, which then differ from those of a page that has
    // some.
    if (!ppd)
        return {};
    // A size named "Custom" is left out here, because the choice of a custom size is added once
    // below through variable_sizes. Ten named sizes and "Custom" make 10, and then 11 choices.
    std::size_t sizes = 0;
    for (int i = 0; i < ppd->num_sizes; ++i)
        sizes += std::string_view(ppd->sizes[i].name) != "Custom";
    // A model of custom sizes offers one more choice, and its width and length.
    std::vector<Row> rows{{"Loaded label", "media-ready", sizes + (ppd->variable_sizes ? 1 : 0)}};
    if (ppd->variable_sizes)
        rows.push_back({"Custom size", "custom-width", 0});
    // Labels come from the PPD's own option texts, so the page has to show the same wording as the
    // PPD. An option the PPD lacks makes no row.
    if (ppd_option_t *stock = ppdFindOption(ppd.get(), "zeMediaTracking"))
        rows.push_back(
            {stock->text, "media-tracking", static_cast<std::size_t>(stock->num_choices)});
    rows.push_back({"Horizontal offset", "media-left-offset", 0});
    rows.push_back({"Vertical offset", "media-top-offset", 0});
    // The one added to the numbered levels is a further choice of the page that is not a plain
    // level. Levels 0 to 15 would make 16, and the row expects 17. The print speed below is
    // counted the same way.
    if (ppd_option_t *darkness = ppdFindOption(ppd.get(), "Darkness"))
        rows.push_back({darkness->text, "printer-darkness", Numbered(darkness) + 1});
    if (ppd_option_t *speed = ppdFindOption(ppd.get(), "zePrintRate"))
        rows.push_back({speed->text, "print-speed", Numbered(speed) + 1});
    // Tear-off for all; model 22's peel and cut as well.
    rows.push_back({"Label mode", "label-mode", ppdFindOption(ppd.get(), "AfterPrint") ? 3u : 1u});
    // Unlike darkness and speed, these lists have exactly as many choices as the PPD, whatever the
    // names of the choices are.
    for (const Vendor &vendor : kVendor)
        if (ppd_option_t *option = ppdFindOption(ppd.get(), vendor.ppd))
            rows.push_back(
                {option->text, vendor.field, static_cast<std::size_t>(option->num_choices)});
    return rows;
}

// Reads the rows as the browser has built them, in page order. The script keeps the first field of
// each table row, drops rows that have none or only a submit button, and cuts the colon from the
// label. A field that is not a list reports 0 choices, as ExpectedRows does.
std::vector<Row> PageRows(Browser &browser) {
    const Json rows = browser.Evaluate(
        "JSON.stringify(Array.from(document.querySelectorAll('table.form tr')).flatMap(r => {"
        " const f = r.querySelector('select, input:not([type=submit])');"
        " return f ? [[r.querySelector('th').textContent.replace(/:$/, ''), f.name,"
        " f.tagName == 'SELECT' ? f.options.length : 0]] : []; }))");
    std::vector<Row> out;
    // The script returns its list as one string of JSON, so the text of the result is parsed a
    // second time. Text that does not parse gives no rows.
    if (const std::optional<Json> list = Json::Parse(rows.Text()))
        for (const Json &row : list->Items())
            out.push_back({row.Items()[0].Text(), row.Items()[1].Text(),
                           static_cast<std::size_t>(row.Items()[2].Number())});
    return out;
}

// A 50 x 30 mm label at 203 dpi: white, with a black block.
fs::path LabelImage(const fs::path &folder, unsigned char block = 0) {
    // 50 mm at 203 dpi are 50 / 25.4 * 203 = 399.6 dots, and 30 mm are 239.8, rounded here to 400
    // and 240.
    constexpr unsigned width = 400, height = 240;
    std::vector<unsigned char> pixels(width * height, 255);
    // The block covers 100 by 60 dots, 6000 in all, and keeps a wide margin on each side, so that
    // a shift of a few millimetres does not push it off the label.
    for (unsigned y = 60; y < 120; ++y)
        for (unsigned x = 100; x < 200; ++x)
            pixels[y * width + x] = block;
    // The gray level is part of the name, so a black and a gray image can lie in one folder:
    // label-0.png and label-150.png.
    const fs::path file = folder / ("label-" + std::to_string(block) + ".png");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(file, std::ios::binary) << systemtest::GrayPng(width, height, pixels);
    return file;
}

// The setup commands of the job's one label.
std::vector<std::string> Commands(const JobResult &job) {
    const thermview::ParseResult parsed = thermview::Parse(job.stream);
    // A stream that cannot be parsed, or that has no page or several, gives one made-up entry with
    // the job's message. The message then appears in the output of a failed comparison, where an
    // empty list would say nothing.
    if (!parsed.ok || parsed.pages.size() != 1)
        return {"(no label: " + job.message + ")"};
    return parsed.pages[0].commands;
}

// Compares whole commands, so "DENSITY 1" is not found in "DENSITY 12", and the spelling of
// numbers counts as well: "GAP 5 mm" is not "GAP 5.0 mm".
bool Has(const std::vector<std::string> &commands, const std::string &command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// The value chosen in the <select name="name"> of a page.
std::string Selected(const std::string &html, const std::string &name) {
    const std::size_t start = html.find("<select name=\"" + name + "\"");
    const std::size_t end = html.find("</select>", start);
    // Searches backwards from the end of this list for the chosen option. The attribute has to
    // follow the value directly, as in value="9" selected, which gives "9".
    const std::size_t chosen = html.rfind("\" selected>", end);
    // A choice found before the start belongs to an earlier list, which means that this one has
    // nothing chosen.
    if (start == std::string::npos || end == std::string::npos || chosen == std::string::npos ||
        chosen < start)
        return {};
    const std::size_t value = html.rfind("value=\"", chosen) + 7;
    return html.substr(value, chosen - value);
}

std::string PageUrl(const PrivateApp &app, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(app.port()) + path;
}

// Chromium runs without its sandbox only as root; for anyone else its
// sandbox needs user namespaces, which a chroot does not give.
#define REQUIRE_BROWSER_SANDBOX()                                                                  \
    THERMKIT_REQUIRE(testsupport::IsRoot() || testsupport::CanMakeUserNamespace(),                 \
                     "a user namespace for chromium's sandbox (none in a chroot)")

TEST(AppWeb, EachPrintersPageListsTheKitsSettingsInTheBrowser) {
    REQUIRE_BROWSER_SANDBOX();
    PrivateApp app;
    struct Case {
        const char *printer, *driver, *ppd;
    };
    const Case cases[] = {
        {"lt20", "thermkit_lt-20", "Thermkit LT-20.ppd"},
        {"lt22", "thermkit_lt-22", "Thermkit LT-22.ppd"},
        {"lt102", "thermkit_lt-102", "Thermkit LT-102.ppd"},
    };
    // All printers are added before the browser starts, so each page is looked at while the other
    // two printers exist beside it.
    for (const Case &c : cases)
        app.AddPrinter(c.printer, c.driver);
    Browser browser(app.dir() / "browser");

    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        // The printer's own page leads to its label settings.
        const std::string page = std::string("/") + c.printer + "/labels";
        browser.Open(PageUrl(app, std::string("/") + c.printer + "/"));
        // Following the link, instead of opening the address, also proves that the printer's own
        // page has a link with exactly this path.
        browser.Click("a[href=\"" + page + "\"]");
        EXPECT_EQ(browser.Url(), PageUrl(app, page));
        EXPECT_EQ(PageRows(browser), ExpectedRows(c.ppd));

        // One picture is enough, so it is taken for the first printer only. It goes to the build
        // folder and not to the application's private one.
        if (std::string_view(c.printer) == "lt20") {
            const fs::path artifacts = PrivateApp::BuildDir() / "test-artifacts";
            fs::create_directories(artifacts);
            const std::string png = browser.Screenshot();
            // Stops the test here if the picture is too small to be a page, before it is written
            // out.
            ASSERT_GT(png.size(), 1000u);
            // The hex escape ends before the P, which is no hex digit, so the literal is the four
            // bytes that start every PNG file.
            EXPECT_EQ(png.substr(0, 4), "\x89PNG");
            std::ofstream(artifacts / "printer-page.png", std::ios::binary) << png;
        }
    }
}

TEST(AppWeb, ADarknessChosenInTheBrowsersFormReachesTheNextJob) {
    REQUIRE_BROWSER_SANDBOX();
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());
    Browser browser(app.dir() / "browser");

    // Before any change the printer keeps its own darkness.
    const std::vector<std::string> before = Commands(app.Print("lt20", label, "image/png"));
    EXPECT_TRUE(std::none_of(before.begin(), before.end(),
                             [](const std::string &c) { return c.starts_with("DENSITY"); }));

    // The kit's page by level, PAPPL's own page in steps of its own.
    struct Case {
        const char *page, *field, *value, *density, *submit;
    };
    // The two densities differ, so the second case cannot pass on what the first one has saved.
    const Case cases[] = {
        {"/lt20/labels", "#printer-darkness", "12", "DENSITY 12", "#save"},
        {"/lt20/printing", "select[name=\"print-darkness\"]", "40", "DENSITY 6",
         "input[type=submit]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        browser.Open(PageUrl(app, c.page));
        browser.Choose(c.field, c.value);
        browser.Click(c.submit);
        // The page has to confirm the change before the next job is printed. On failure the whole
        // text of the page is shown, with any reason it gives.
        EXPECT_NE(browser.BodyText().find("Changes saved."), std::string::npos)
            << browser.BodyText();
        EXPECT_TRUE(Has(Commands(app.Print("lt20", label, "image/png")), c.density));
    }
    // Both pages show the darkness the next job prints at.
    browser.Open(PageUrl(app, "/lt20/labels"));
    // The 6 comes from the last case, which was saved on the other page, so this shows that the
    // label page reads the same setting and keeps none of its own.
    EXPECT_EQ(browser.Evaluate("document.getElementById('printer-darkness').value").Text(), "6");
}

// Form fields saved on the label page and the command each puts on the
// next label; before the change the command is not there.
TEST(AppWeb, EachLabelSettingReachesTheNextJob) {
    PrivateApp app;
    const fs::path label = LabelImage(app.dir());
    struct Case {
        const char *driver;
        FormFields fields;
        std::string command;
    };
    // A case may need several fields at once: the custom size takes its choice, width and length
    // together, and the gap commands hold height and offset in one line.
    const Case cases[] = {
        {"thermkit_lt-20", {{"media-ready", "om_40x30mm_40x30mm"}}, "SIZE 40 mm,30 mm"},
        {"thermkit_lt-20",
         {{"media-ready", "custom"}, {"custom-width", "55"}, {"custom-length", "35"}},
         "SIZE 55 mm,35 mm"},
        {"thermkit_lt-20", {{"media-tracking", "continuous"}}, "GAP 0 mm,0 mm"},
        {"thermkit_lt-20",
         {{"media-tracking", "mark"}, {"gap-height", "4"}, {"gap-offset", "-2"}},
         "BLINE 4 mm,-2 mm"},
        {"thermkit_lt-20", {{"gap-height", "5"}, {"gap-offset", "1"}}, "GAP 5.0 mm,1.0 mm"},
        {"thermkit_lt-20", {{"printer-darkness", "9"}}, "DENSITY 9"},
        {"thermkit_lt-20", {{"print-speed", "4"}}, "SPEED 4"},
        {"thermkit_lt-20", {{"feed-offset", "2"}}, "OFFSET 2 mm"},
        {"thermkit_lt-20", {{"print-method", "thermal-transfer"}}, "SET RIBBON ON"},
        {"thermkit_lt-22", {{"label-mode", "peel-off"}}, "SET PEEL ON"},
        {"thermkit_lt-22", {{"label-mode", "cutter"}}, "SET CUTTER 1"},
    };
    const WebClient web("127.0.0.1", app.port());
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets a printer of its own, p0, p1 and so on, so that no setting saved by one
        // case can put a command on the label of another.
        const std::string printer = "p" + std::to_string(n++);
        SCOPED_TRACE(printer + ": " + FormEncode(c.fields));
        app.AddPrinter(printer, c.driver);
        // The command must be missing at first, or finding it after the change would prove
        // nothing.
        EXPECT_FALSE(Has(Commands(app.Print(printer, label, "image/png")), c.command));

        const std::string page = "/" + printer + "/labels";
        // The form is taken only with the session value of the page, so the page is fetched first,
        // as a browser would do.
        FormFields fields{{"session", web.Get(page).Session()}};
        fields.insert(fields.end(), c.fields.begin(), c.fields.end());
        const WebResponse saved = web.Post(page, fields);
        EXPECT_EQ(saved.status, HTTP_STATUS_OK);
        EXPECT_EQ(saved.Banner(), "Changes saved.");
        const std::vector<std::string> commands = Commands(app.Print(printer, label, "image/png"));
        EXPECT_TRUE(Has(commands, c.command)) << ::testing::PrintToString(commands);
    }
}

TEST(AppWeb, WhatTheLabelPageSavesLastsAcrossARestart) {
    PrivateApp app;
    app.AddPrinter("lt22", "thermkit_lt-22");
    const fs::path label = LabelImage(app.dir());
    const WebClient web("127.0.0.1", app.port());
    // Every field here is a list on the page, because the values are read back with Selected at
    // the end, which knows lists only.
    const FormFields changes{{"media-ready", "om_40x30mm_40x30mm"},
                             {"media-tracking", "continuous"},
                             {"printer-darkness", "9"},
                             {"print-speed", "4"},
                             {"label-mode", "peel-off"},
                             {"feed-offset", "3"}};
    FormFields fields{{"session", web.Get("/lt22/labels").Session()}};
    fields.insert(fields.end(), changes.begin(), changes.end());
    // Without a saved form the rest would compare the printer's unchanged settings, so the test
    // stops here.
    ASSERT_EQ(web.Post("/lt22/labels", fields).Banner(), "Changes saved.");
    const std::vector<std::string> saved = Commands(app.Print("lt22", label, "image/png"));
    // These six commands answer the six changes one for one. They are checked before the restart,
    // so that a setting that never took effect is told apart from one that was lost.
    for (const char *command : {"SIZE 40 mm,30 mm", "GAP 0 mm,0 mm", "SET PEEL ON", "OFFSET 3 mm",
                                "DENSITY 9", "SPEED 4"})
        EXPECT_TRUE(Has(saved, command)) << command << " in " << ::testing::PrintToString(saved);

    app.Restart();
    // Compares the complete list in its order, which also catches a command that the restart adds
    // or drops.
    EXPECT_EQ(Commands(app.Print("lt22", label, "image/png")), saved);
    // The client still holds the port it was given before the restart, so this relies on the
    // application listening on the same port again.
    const WebResponse page = web.Get("/lt22/labels");
    for (const auto &[field, value] : changes)
        EXPECT_EQ(Selected(page.body, field), value) << field;
}

// The black dots of a label's bitmap, their number and bounds.
struct Bounds {
    long left = -1, top = -1, right = -1, bottom = -1;
    long count = 0;
};

// Looks at the first page only. A stream that does not parse or has no page gives the same result
// as a white label, with count 0.
Bounds BlackDots(const JobResult &job) {
    Bounds b;
    const thermview::ParseResult parsed = thermview::Parse(job.stream);
    if (!parsed.ok || parsed.pages.empty())
        return b;
    const thermview::Page &page = parsed.pages[0];
    const std::vector<unsigned char> dots = thermview::Unpack(page);
    const long width = static_cast<long>(page.bitmap.WidthDots());
    // The dots lie row after row, one byte each, and 0x00 is black. At a width of 400 dots, index
    // 24100 is x = 100 and y = 60.
    for (long i = 0; i < static_cast<long>(dots.size()); ++i)
        if (dots[static_cast<std::size_t>(i)] == 0x00) {
            const long x = i % width, y = i / width;
            // The first dot must set left and top directly, since the starting -1 would win every
            // min. For right and bottom, -1 loses every max and needs no such case.
            b.left = b.count ? std::min(b.left, x) : x;
            b.right = std::max(b.right, x);
            b.top = b.count ? std::min(b.top, y) : y;
            b.bottom = std::max(b.bottom, y);
            ++b.count;
        }
    return b;
}

TEST(AppWeb, TheOffsetsAndTheBlackThresholdChangeTheNextLabelsDots) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const WebClient web("127.0.0.1", app.port());
    // Fetches a fresh session value for each form, so it can be called repeatedly with just the
    // fields to change.
    auto save = [&](FormFields fields) {
        fields.insert(fields.begin(), {"session", web.Get("/lt20/labels").Session()});
        EXPECT_EQ(web.Post("/lt20/labels", fields).Banner(), "Changes saved.");
    };

    // 1 mm across and 2 mm down are 8 and 16 dots at 203 dpi.
    const fs::path black = LabelImage(app.dir());
    const Bounds before = BlackDots(app.Print("lt20", black, "image/png"));
    // With no black dots at all, the comparisons below would hold or fail for the wrong reason.
    ASSERT_GT(before.count, 0);
    save({{"media-left-offset", "1.0"}, {"media-top-offset", "2.0"}});
    const Bounds after = BlackDots(app.Print("lt20", black, "image/png"));
    // The same number of dots means that the block was moved whole and that nothing was cut off at
    // an edge.
    EXPECT_EQ(after.count, before.count);
    // Only the distance is checked, so a shift to either side passes. One dot of difference is
    // allowed for rounding, since 1 mm is 7.99 dots.
    EXPECT_LE(std::abs(std::abs(after.left - before.left) - 8), 1)
        << after.left << " " << before.left;
    EXPECT_LE(std::abs(std::abs(after.top - before.top) - 16), 1) << after.top << " " << before.top;
    EXPECT_EQ(after.right - after.left, before.right - before.left);

    // Gray 150 is black at threshold 2 (160), white at threshold 7 (64).
    const fs::path gray = LabelImage(app.dir(), 150);
    // The offsets saved above still apply to this job. They move the block without changing
    // whether it is black, so only the count is looked at.
    EXPECT_GT(BlackDots(app.Print("lt20", gray, "image/png")).count, 0);
    save({{"black-threshold", "7"}});
    EXPECT_EQ(BlackDots(app.Print("lt20", gray, "image/png")).count, 0);
}

TEST(AppWeb, TheFormRefusesWhatThePrinterDoesNotOfferAndChangesNothing) {
    PrivateApp app;
    app.AddPrinter("lt20", "thermkit_lt-20");
    const fs::path label = LabelImage(app.dir());
    // Taken before any form is sent, as the measure for the unchanged settings at the end.
    const std::vector<std::string> before = Commands(app.Print("lt20", label, "image/png"));
    const WebClient web("127.0.0.1", app.port());

    struct Case {
        FormFields fields;
        const char *banner;
    };
    // Each case holds one wrong field, or valid fields that are wrong together, and the exact
    // sentence the page answers with.
    const Case cases[] = {
        {{{"printer-darkness", "16"}}, "The darkness must be a level from 0 to 15."},
        {{{"print-speed", "9"}}, "The print speed must be 0 or from 2 to 6 inches per second."},
        {{{"media-ready", "iso_a4_210x297mm"}},
         "The printer has no label size \"iso_a4_210x297mm\"."},
        {{{"media-tracking", "web"}}, "The printer has no label stock \"web\"."},
        {{{"media-ready", "custom"}, {"custom-width", "200"}, {"custom-length", "35"}},
         "The custom size must be from 12.7 to 108.0 mm wide and from 12.7 to 1270.0 mm long."},
        {{{"media-left-offset", "6"}},
         "The horizontal offset must be a number of millimetres from -5.9 to 5.9."},
        {{{"media-top-offset", "two"}},
         "The vertical offset must be a number of millimetres from -5.9 to 5.9."},
        // Numbers no integer holds are out of range, not 0.
        {{{"media-left-offset", "930000000000000000"}},
         "The horizontal offset must be a number of millimetres from -5.9 to 5.9."},
        {{{"media-top-offset", "1e308"}},
         "The vertical offset must be a number of millimetres from -5.9 to 5.9."},
        {{{"label-mode", "peel-off"}}, "The printer has no label mode \"peel-off\"."},
        {{{"gap-height", "11"}}, "\"11\" is not a choice of Gap or mark height."},
        // A valid change together with a wrong one is not made either.
        {{{"printer-darkness", "5"}, {"round-label", "maybe"}},
         "\"maybe\" is not a choice of Round labels."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(FormEncode(c.fields));
        // The session value is a valid one, so a refusal comes from the fields and not from the
        // session check, which has its own sentence below.
        FormFields fields{{"session", web.Get("/lt20/labels").Session()}};
        fields.insert(fields.end(), c.fields.begin(), c.fields.end());
        // Banner undoes HTML's escapes, so the expected sentences can hold plain quotation marks.
        EXPECT_EQ(web.Post("/lt20/labels", fields).Banner(), c.banner);
    }
    // A form without the session value of the page is not taken.
    EXPECT_EQ(web.Post("/lt20/labels", {{"printer-darkness", "5"}}).Banner(),
              "Invalid form submission.");
    // A made-up session value has to be refused just like a missing one.
    EXPECT_EQ(web.Post("/lt20/labels", {{"session", "0123"}, {"printer-darkness", "5"}}).Banner(),
              "Invalid form submission.");
    // One job after all the refusals stands for every case: darkness 5, for example, would have
    // put a DENSITY command on the label if any of its forms had been taken.
    EXPECT_EQ(Commands(app.Print("lt20", label, "image/png")), before);

    // Only the kit's printers have the page.
    EXPECT_EQ(web.Get("/nosuch/labels").status, HTTP_STATUS_NOT_FOUND);
}

} // namespace
} // namespace thermkit::apptest
