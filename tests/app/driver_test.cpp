// Every driver of the printer application offers what its PPD offers: the
// printers say so over IPP, and the PPDs are read with libcups here, apart
// from the application's own reading of them.
#include "models.h"
#include "options.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <cups/ppd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace thermkit::apptest {
namespace {

// Checks the printer application's drivers against the PPD files they are modelled on. One test
// adds a printer for every row of the model table, fetches its IPP attributes, opens the row's PPD
// with libcups and compares the two. The helpers before it reduce both sides to plain integers,
// strings and hundredths of a millimetre, so that each comparison is a simple equality or a small
// tolerance. A second test keeps the vendor option list used here equal to the vendor entries of
// kLabelOptions. PPDs are held by a smart pointer whose deleter is ppdClose, so a failed assertion
// that leaves the test early still closes the file.
struct PpdClose {
    void operator()(ppd_file_t *ppd) const noexcept { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdClose>;

// A missing attribute gives an empty vector, so a comparison with expected values fails instead of
// crashing. Values that are not strings are skipped.
std::vector<std::string> Strings(ipp_t *ipp, const char *name) {
    std::vector<std::string> values;
    if (ipp_attribute_t *attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO))
        for (int i = 0; i < ippGetCount(attr); ++i)
            if (const char *value = ippGetString(attr, i, nullptr))
                values.push_back(value);
    return values;
}

// "1 to 7" of a rangeOfInteger, or of a list of integers.
std::pair<int, int> Range(ipp_t *ipp, const char *name) {
    // A missing attribute gives {0, 0}. The tag is looked up as IPP_TAG_ZERO, which matches any
    // type, because the same attribute may be a range or a list.
    ipp_attribute_t *attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    if (!attr)
        return {0, 0};
    if (ippGetValueTag(attr) == IPP_TAG_RANGE) {
        int upper = 0;
        const int lower = ippGetRange(attr, 0, &upper);
        return {lower, upper};
    }
    // A list is judged by its first and last values, not by its minimum and maximum: 2, 3, 6 gives
    // {2, 6}, but 6, 3, 2 gives {6, 2}. Callers that compare with a minimum and maximum therefore
    // expect an ascending list.
    return {ippGetInteger(attr, 0), ippGetInteger(attr, ippGetCount(attr) - 1)};
}

// The first value of the attribute, with -1 standing for an attribute that is missing.
int Integer(ipp_t *ipp, const char *name) {
    ipp_attribute_t *attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
    return attr ? ippGetInteger(attr, 0) : -1;
}

// Keeps only the choices that are whole decimal numbers: "10" counts, "10mm" and "Off" do not. A
// null option gives an empty list, so the result of ppdFindOption can be passed in directly. The
// caller tells a numeric option from a keyword option by comparing the size of this list with
// num_choices.
std::vector<int> NumericChoices(ppd_option_t *option) {
    std::vector<int> numbers;
    for (int i = 0; option && i < option->num_choices; ++i) {
        char *end = nullptr;
        const long value = std::strtol(option->choices[i].choice, &end, 10);
        // The first test rejects an empty choice, where strtol stops at once on the terminator and
        // the second test alone would pass.
        if (end != option->choices[i].choice && *end == '\0')
            numbers.push_back(static_cast<int>(value));
    }
    return numbers;
}

// PPD sizes are in points, 72 to the inch, and pwg_media_t has hundredths of a millimetre, 2540 to
// the inch: 144 points become 5080. Rounding matters, as 141.73 points are 4999.9 and must become
// 5000.
int HundredthsMm(double points) { return static_cast<int>(std::lround(points * 2540 / 72)); }

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char can hold.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The options IPP has no attribute for, by the names the printers give them.
struct Vendor {
    const char *ppd, *ipp;
};
// The order counts, since the test below compares this list with kLabelOptions element by element.
// The IPP names are stems, to which the driver test adds "-supported" and "-default".
constexpr Vendor kVendor[] = {
    {"GapHeight", "gap-height"},       {"GapOffset", "gap-offset"},
    {"RoundLabel", "round-label"},     {"FeedOffset", "feed-offset"},
    {"PrintMethod", "print-method"},   {"TemplateMode", "template-calibration"},
    {"DegreeOfBlackRecognition", "black-threshold"}, {"DegreeOfGrayRecognition", "gray-floor"},
};

// The vendor options above are the table of label options' own, in order.
TEST(AppDrivers, VendorOptionsAreTheTablesOwn) {
    // String views compare by text, where the const char pointers of Vendor would compare by
    // address.
    std::vector<std::pair<std::string_view, std::string_view>> table, listed;
    for (const LabelOption &option : kLabelOptions)
        if (option.source == IppSource::vendor)
            table.emplace_back(option.ppd, option.ipp);
    for (const Vendor &vendor : kVendor)
        listed.emplace_back(vendor.ppd, vendor.ipp);
    EXPECT_EQ(table, listed);
}

// The PPD's finishing choices and the IPP label modes that stand for them.
struct FinishingMode {
    const char *choice, *mode;
};
constexpr FinishingMode kFinishingModes[] = {
    {"tear", "tear-off"}, {"peel", "peel-off"}, {"cut", "cutter"}};

// One application serves all rows. An ASSERT that fails ends the whole test, so later rows go
// unchecked, while a failed EXPECT lets the row go on; the trace names the row in either case.
TEST(AppDrivers, EveryModelIsADriverThatOffersWhatItsPpdOffers) {
    PrivateApp app;
    const ProcessResult drivers = app.Run({"drivers"});
    ASSERT_EQ(drivers.exit_status, 0) << drivers.err;

    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        const std::string model(cell_text(printerModels[row]));
        const std::string file(cell_text(printerPPDs[row]));
        SCOPED_TRACE(model + " (" + file + ")");
        // The driver name is the model name in lower case with underscores for spaces: "Thermkit
        // LT-20 HR" would give "thermkit_lt-20_hr".
        std::string driver = Lower(model);
        std::replace(driver.begin(), driver.end(), ' ', '_');
        EXPECT_NE(drivers.out.find(driver + " \"" + model + "\""), std::string::npos)
            << drivers.out;

        // The row number keeps printer names distinct within the shared application.
        const std::string printer = "p" + std::to_string(row);
        app.AddPrinter(printer, driver);
        const IppPtr attrs = app.PrinterAttributes(printer);
        ASSERT_TRUE(attrs);
        PpdPtr ppd(ppdOpenFile((std::string(THERMKIT_PPD_DIR) + "/" + file).c_str()));
        ASSERT_TRUE(ppd);
        // Without the defaults marked, ppdFindMarkedChoice below would return null and the read of
        // its choice would crash.
        ppdMarkDefaults(ppd.get());

        EXPECT_EQ(Strings(attrs.get(), "printer-make-and-model"), std::vector<std::string>{model});

        // The PPD's one resolution.
        ipp_attribute_t *resolution =
            ippFindAttribute(attrs.get(), "printer-resolution-supported", IPP_TAG_RESOLUTION);
        ASSERT_TRUE(resolution);
        ipp_res_t units;
        int yres = 0;
        const int xres = ippGetResolution(resolution, 0, &yres, &units);
        EXPECT_EQ(ippGetCount(resolution), 1);
        EXPECT_EQ(std::to_string(xres) + "dpi", ppdFindMarkedChoice(ppd.get(), "Resolution")->choice);

        // Every label size, by its size; named stock also by its name. The
        // custom size limits are the PPD's.
        const std::vector<std::string> media = Strings(attrs.get(), "media-supported");
        // Media names already paired with a PPD size. Each can be used once, so two PPD sizes of
        // equal dimensions need two media entries.
        std::set<std::string> matched;
        for (int i = 0; i < ppd->num_sizes; ++i) {
            const ppd_size_t &size = ppd->sizes[i];
            if (std::string_view(size.name) == "Custom")
                continue;
            const int width = HundredthsMm(size.width), length = HundredthsMm(size.length);
            const std::string name = Lower(size.name);
            auto same = [&](const std::string &pwg) {
                const pwg_media_t *m = pwgMediaForPWG(pwg.c_str());
                // A name made only of these characters, such as "50x30mm" or "w144h72", just
                // states dimensions, so the size alone decides. Any other name must also occur in
                // the PWG name, up to its first parenthesis. The tolerance of 2 is 0.02 mm, room
                // for rounding between the units.
                const bool plain = name.find_first_not_of("0123456789x.mmwh") == std::string::npos;
                return m && std::abs(m->width - width) <= 2 && std::abs(m->length - length) <= 2 &&
                       !pwg.starts_with("custom_") &&
                       (plain || pwg.find(name.substr(0, name.find('('))) != std::string::npos) &&
                       !matched.count(pwg);
            };
            const auto found = std::find_if(media.begin(), media.end(), same);
            ASSERT_NE(found, media.end()) << "no media for " << size.name;
            matched.insert(*found);
        }
        std::vector<std::string> custom;
        std::copy_if(media.begin(), media.end(), std::back_inserter(custom),
                     [](const std::string &m) { return m.starts_with("custom_"); });
        // The loop above shows that no PPD size is missing; this shows that the printer offers no
        // fixed size beyond those.
        EXPECT_EQ(matched.size() + custom.size(), media.size());
        if (ppd->variable_sizes) {
            ASSERT_EQ(custom.size(), 2u);
            std::sort(custom.begin(), custom.end()); // custom_max_..., custom_min_...
            // libcups answers custom names in one buffer of its own: copy.
            ASSERT_TRUE(pwgMediaForPWG(custom[1].c_str()));
            const pwg_media_t low = *pwgMediaForPWG(custom[1].c_str());
            ASSERT_TRUE(pwgMediaForPWG(custom[0].c_str()));
            const pwg_media_t high = *pwgMediaForPWG(custom[0].c_str());
            EXPECT_NEAR(low.width, HundredthsMm(ppd->custom_min[0]), 2);
            EXPECT_NEAR(low.length, HundredthsMm(ppd->custom_min[1]), 2);
            EXPECT_NEAR(high.width, HundredthsMm(ppd->custom_max[0]), 2);
            EXPECT_NEAR(high.length, HundredthsMm(ppd->custom_max[1]), 2);
        }

        // Speed in 1/2540 inch per second, darkness in levels with the
        // printer's own setting as level 0.
        const std::vector<int> speeds = NumericChoices(ppdFindOption(ppd.get(), "zePrintRate"));
        // min_element and max_element below are dereferenced, which an empty list would not allow.
        ASSERT_FALSE(speeds.empty());
        EXPECT_EQ(Range(attrs.get(), "print-speed-supported"),
                  std::make_pair(*std::min_element(speeds.begin(), speeds.end()) * 2540,
                                 *std::max_element(speeds.begin(), speeds.end()) * 2540));
        // With 15 numeric choices the printer must report 16; a choice that is not a number is not
        // counted.
        EXPECT_EQ(Integer(attrs.get(), "printer-darkness-supported"),
                  static_cast<int>(NumericChoices(ppdFindOption(ppd.get(), "Darkness")).size()) + 1);

        // Stock and label modes.
        std::set<std::string> tracking;
        // "BLine" is the one choice with a different IPP keyword; the others are only lowered, so
        // "Gap" becomes "gap". Without the option the set stays empty, and the printer must then
        // list no tracking.
        if (ppd_option_t *option = ppdFindOption(ppd.get(), "zeMediaTracking"))
            for (int i = 0; i < option->num_choices; ++i)
                tracking.insert(std::string_view(option->choices[i].choice) == "BLine"
                                    ? "mark"
                                    : Lower(option->choices[i].choice));
        const std::vector<std::string> served = Strings(attrs.get(), "media-tracking-supported");
        EXPECT_EQ(std::set<std::string>(served.begin(), served.end()), tracking);
        // A label mode for each finishing choice of the PPD that has one
        // ("none" has none); a model without the choice always sends the
        // tear bar's command, so tear-off alone.
        const std::vector<std::string> modes = Strings(attrs.get(), "label-mode-supported");
        std::set<std::string> finishing;
        std::string finishingDefault = "tear-off";
        if (ppd_option_t *option = ppdFindOption(ppd.get(), "AfterPrint")) {
            for (int i = 0; i < option->num_choices; ++i)
                for (const FinishingMode &m : kFinishingModes)
                    if (std::string_view(option->choices[i].choice) == m.choice)
                        finishing.insert(m.mode);
            // A default with no row in the table, such as "none", leaves "tear-off" in place.
            for (const FinishingMode &m : kFinishingModes)
                if (std::string_view(option->defchoice) == m.choice)
                    finishingDefault = m.mode;
        } else {
            finishing.insert("tear-off");
        }
        EXPECT_EQ(std::set<std::string>(modes.begin(), modes.end()), finishing);
        // The sets hide repeats, so the count is compared too: a mode listed twice fails here.
        EXPECT_EQ(modes.size(), finishing.size());
        EXPECT_EQ(Strings(attrs.get(), "label-mode-configured"),
                  std::vector<std::string>{finishingDefault});

        // The options IPP has no name for: the PPD's choices and default.
        for (const Vendor &vendor : kVendor) {
            ppd_option_t *option = ppdFindOption(ppd.get(), vendor.ppd);
            const std::string supported = std::string(vendor.ipp) + "-supported";
            const std::string defaults = std::string(vendor.ipp) + "-default";
            ipp_attribute_t *attr = ippFindAttribute(attrs.get(), supported.c_str(), IPP_TAG_ZERO);
            // The attribute must exist exactly when the PPD has the option. Past the check for a
            // missing option, both pointers are therefore known to be set.
            ASSERT_EQ(attr != nullptr, option != nullptr) << vendor.ipp;
            if (!option)
                continue;
            const std::vector<int> numbers = NumericChoices(option);
            // An option is numeric only if every choice parsed; a single keyword among the numbers
            // sends it to the other branch.
            if (numbers.size() == static_cast<std::size_t>(option->num_choices)) {
                EXPECT_EQ(Range(attrs.get(), supported.c_str()),
                          std::make_pair(*std::min_element(numbers.begin(), numbers.end()),
                                         *std::max_element(numbers.begin(), numbers.end())))
                    << vendor.ipp;
                EXPECT_EQ(Integer(attrs.get(), defaults.c_str()), std::atoi(option->defchoice))
                    << vendor.ipp;
            } else {
                EXPECT_EQ(ippGetCount(attr), option->num_choices) << vendor.ipp;
                const std::vector<std::string> keywords = Strings(attrs.get(), supported.c_str());
                const std::vector<std::string> chosen = Strings(attrs.get(), defaults.c_str());
                ASSERT_EQ(chosen.size(), 1u) << vendor.ipp;
                // "thermalTransfer" is offered as "thermal-transfer".
                std::string expected;
                // Each capital after the first character gets a hyphen before it, so a leading
                // capital adds none: "ThermalTransfer" would also give "thermal-transfer".
                for (const char *c = option->defchoice; *c; ++c) {
                    if (std::isupper(static_cast<unsigned char>(*c)) && c != option->defchoice)
                        expected += '-';
                    expected += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
                }
                EXPECT_EQ(chosen[0], expected) << vendor.ipp;
            }
        }

        // Added by their device ID: the make and model of the row.
        const std::vector<std::string> id = Strings(attrs.get(), "printer-device-id");
        // Stops the test before id[0] is read from an empty vector.
        ASSERT_EQ(id.size(), 1u);
        EXPECT_NE(id[0].find("MFG:Thermkit;"), std::string::npos) << id[0];
    }
}

} // namespace
} // namespace thermkit::apptest
