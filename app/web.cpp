/*
 * Serves a web page on which a printer's loaded label, offsets, darkness, speed, mode and vendor
 * options are set. A posted form is first read into a Changes value, with every field checked
 * against the driver; only a form without a fault is applied, so a refused one changes nothing.
 * The form is then drawn from freshly read driver data and so shows what the printer now holds.
 * The page is registered with the printer's id, by which each request finds the printer again. The
 * check can also run alone on a list of options, without a client.
 */
#include "web.h"

#include "drivers.h"
#include "guard.h"
#include "handles.h"
#include "label_options.h"
#include "units.h"
#include "log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thermkit::app {

namespace {

constexpr const char *kTitle = "Label Settings";

// The web form field of a label option; the table's names are literals,
// so each ends in a NUL.
const char *Field(std::string_view ppd) { return FindLabelOption(ppd)->web.data(); }

// Owns the CUPS option array and frees it at the end of its life; a copy would free it a second
// time, so copying is deleted. What Get returns points into the array, and is null for a field the
// form lacks.
struct Form {
    int count = 0;
    cups_option_t *options = nullptr;
    Form() = default;
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;
    ~Form() { cupsFreeOptions(count, options); }
    const char *Get(const char *name) const { return cupsGetOption(name, count, options); }
};

// One entry of a select list: value is what the form sends back, text is what the user reads.
struct Item {
    std::string value, text;
};

// The PPD's wording for a choice; the fallback serves when the option is null, lacks the keyword
// or gives it no text.
std::string Text(const catalog::Option *option, std::string_view keyword, std::string fallback) {
    if (option)
        if (const catalog::Choice *choice = option->Find(keyword); choice && !choice->text.empty())
            return std::string(choice->text);
    return fallback;
}

std::string OptionText(const catalog::Option *option, std::string fallback) {
    return option && !option->text.empty() ? std::string(option->text) : fallback;
}

std::optional<int> Integer(const char *text) {
    if (!text)
        return std::nullopt;
    // The whole text has to be the number: "5x", " 5", "+5" and the empty text are refused, and so
    // is a value too large for int.
    const std::string_view s(text);
    int value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

// "1.5" millimetres as hundredths, in tenths of a millimetre.
std::optional<int> Millimetres(const char *text, int limit) {
    if (!text)
        return std::nullopt;
    std::string_view s(text);
    // from_chars accepts a minus sign but no plus sign, so a plus is taken off first.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars also reads "inf" and "nan", which the last test refuses.
    if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    // Far out of range before it is rounded: no overflow on the way.
    if (std::abs(value) > limit / 100.0 + 1)
        return std::nullopt;
    // Rounds to the form's step of 0.1 mm: 1.26 becomes 13 tenths, which is 130.
    const long hundredths = std::lround(value * 10) * 10;
    // The test above allows 1 mm too much, so the rounded value is held to the exact limit: with a
    // limit of 1500, 15.04 becomes 1500 and passes, while 15.06 becomes 1510 and does not. The
    // limit counts in both directions; a caller with another minimum tests that itself.
    if (hundredths < -limit || hundredths > limit)
        return std::nullopt;
    return static_cast<int>(hundredths);
}

std::string MillimetreText(int hundredths) {
    char text[32];
    // One decimal, matching the step of the number fields: 150 gives "1.5".
    std::snprintf(text, sizeof text, "%.1f", hundredths / 100.0);
    return text;
}

// The darkness level that a job without print-darkness prints at: the
// printer's setting plus its default change, in the driver's levels.
int DarknessLevel(const Driver &driver, const pappl_pr_driver_data_t &data) {
    // The qualified name reaches the function of thermkit::app; the bare name would find this one.
    // Adding both settings is why Apply sets darkness_default to 0 when it stores a level.
    return thermkit::app::DarknessLevel(data.darkness_configured + data.darkness_default,
                                        driver.darknessLevels);
}

// The printer-darkness-configured value of a level: one of the steps that
// PAPPL's own page offers, so that both pages show the same darkness.
int DarknessPercent(const Driver &driver, int level) {
    return thermkit::app::DarknessPercent(level, driver.darknessLevels);
}

// The value of a vendor option for the next job: the printer's default,
// else the PPD's.
std::string VendorDefault(const VendorOption &option, ipp_t *attrs) {
    const std::string name = option.ipp + "-default";
    if (ipp_attribute_t *attr =
            attrs ? ippFindAttribute(attrs, name.c_str(), IPP_TAG_ZERO) : nullptr) {
        // Integers are turned into text here, so that every value can be compared with the items'
        // values and passed on as a CUPS option.
        if (ippGetValueTag(attr) == IPP_TAG_INTEGER)
            return std::to_string(ippGetInteger(attr, 0));
        if (const char *text = ippGetString(attr, 0, nullptr))
            return text;
    }
    return option.defaultValue;
}

std::vector<Item> VendorItems(const Driver &driver, const VendorOption &option) {
    // May be null for an option the PPD lacks; Text then falls back to the bare number or keyword.
    const catalog::Option *ppd = driver.ppd->FindOption(option.ppd);
    std::vector<Item> items;
    // A numeric option lists every number from low to high, both included. For the others
    // keywords[i] and ppdChoices[i] belong together, so the two lists need the same order and
    // length.
    if (option.numeric)
        for (int value = option.low; value <= option.high; ++value)
            items.push_back(
                {std::to_string(value), Text(ppd, std::to_string(value), std::to_string(value))});
    else
        for (std::size_t i = 0; i < option.keywords.size(); ++i)
            items.push_back(
                {option.keywords[i], Text(ppd, option.ppdChoices[i], option.keywords[i])});
    return items;
}

bool Offers(const std::vector<Item> &items, std::string_view value) {
    // Compares the text exactly, so "05" is not taken for an offered "5".
    return std::any_of(items.begin(), items.end(), [&](const Item &i) { return i.value == value; });
}

// What a form asks for, every value checked; what it leaves out stays.
struct Changes {
    // Null when the form names no size or a custom one; Apply prefers custom when that is set.
    const LabelSize *size = nullptr;
    std::optional<LabelSize> custom; // a size of the model's custom range
    std::optional<pappl_media_tracking_t> tracking;
    std::optional<int> leftOffset, topOffset; // hundredths of a millimetre
    // An empty optional means the form had no such field and the setting stays, which differs from
    // a chosen 0.
    std::optional<int> darkness;              // level, 0: the printer's setting
    std::optional<int> speed;                 // inches per second, 0: the printer's
    std::optional<pappl_label_mode_t> mode;
    std::vector<std::pair<std::string, std::string>> vendor;
};

// The value of the "Custom size" entry in the label list, sent in place of a PWG size name.
constexpr std::string_view kCustomSize = "custom";

// PPD sizes are in points, 72 to the inch: 288 points are 4 inches, or 10160.
int Hundredths(double points) { return static_cast<int>(std::lround(HundredthsMmFromPoints(points))); }

// The custom size of the form's width and length fields, within the
// model's range, named as IPP names custom sizes; empty, or what is wrong.
std::string ReadCustomSize(const Driver &driver, const Form &form, Changes &changes) {
    const catalog::PpdModel &ppd = *driver.ppd;
    const int minWidth = Hundredths(ppd.minWidth), maxWidth = Hundredths(ppd.maxWidth);
    const int minLength = Hundredths(ppd.minLength), maxLength = Hundredths(ppd.maxLength);
    // Millimetres holds the value to the maximum only; the minimum is tested below, which also
    // refuses negative numbers.
    const std::optional<int> width = Millimetres(form.Get("custom-width"), maxWidth);
    const std::optional<int> length = Millimetres(form.Get("custom-length"), maxLength);
    if (!width || !length || *width < minWidth || *length < minLength)
        return "The custom size must be from " + MillimetreText(minWidth) + " to " +
               MillimetreText(maxWidth) + " mm wide and from " + MillimetreText(minLength) +
               " to " + MillimetreText(maxLength) + " mm long.";
    char name[128];
    // 5000 by 3000 gives "custom_50x30mm_50x30mm". ShowForm knows a custom size by the "custom_"
    // at the start of this name.
    pwgFormatSizeName(name, sizeof name, "custom", nullptr, *width, *length, nullptr);
    changes.custom = LabelSize{name, "Custom", *width, *length};
    return {};
}

// Empty when every value is one the printer offers, else what is wrong.
std::string ReadForm(const Driver &driver, const pappl_pr_driver_data_t &data, const Form &form,
                     Changes &changes) {
    // The fields are read one after another and the first wrong one ends the reading, so changes
    // may be partly filled when a message is returned; it is used only after an empty result.
    if (const char *size = form.Get("media-ready")) {
        // For a model without custom sizes the word is looked up like any other name.
        if (std::string_view(size) == kCustomSize && driver.ppd->customSizes) {
            if (std::string why = ReadCustomSize(driver, form, changes); !why.empty())
                return why;
        } else if (changes.size = driver.FindPwg(size); !changes.size) {
            return "The printer has no label size \"" + std::string(size) + "\".";
        }
    }
    if (const char *tracking = form.Get(Field("zeMediaTracking"))) {
        // The keyword has to be known and its bit has to be among those the driver supports.
        for (const StockName &name : kStocks)
            if (name.keyword == tracking && (data.tracking_supported & name.tracking))
                changes.tracking = name.tracking;
        if (!changes.tracking)
            return "The printer has no label stock \"" + std::string(tracking) + "\".";
    }
    // Each row refers to its field in changes, so one loop checks and stores both offsets. The
    // limit is the upper end of the supported range and is used for both signs.
    const struct {
        const char *field;
        int limit;
        std::optional<int> &value;
        const char *what;
    } offsets[] = {
        {Field("AdjustHoriaontal"), data.left_offset_supported[1], changes.leftOffset,
         "horizontal"},
        {Field("AdjustVertical"), data.top_offset_supported[1], changes.topOffset, "vertical"},
    };
    for (const auto &offset : offsets)
        if (const char *text = form.Get(offset.field)) {
            offset.value = Millimetres(text, offset.limit);
            if (!offset.value)
                return std::string("The ") + offset.what +
                       " offset must be a number of millimetres from " +
                       MillimetreText(-offset.limit) + " to " + MillimetreText(offset.limit) + ".";
        }
    // Without darkness levels the model has no such setting, and a field sent all the same is
    // ignored. The speed below is treated alike.
    if (const char *text = form.Get(Field("Darkness")); text && driver.darknessLevels) {
        changes.darkness = Integer(text);
        if (!changes.darkness || *changes.darkness < 0 || *changes.darkness > driver.darknessLevels)
            return "The darkness must be a level from 0 to " +
                   std::to_string(driver.darknessLevels) + ".";
    }
    if (const char *text = form.Get(Field("zePrintRate")); text && driver.speedLow) {
        changes.speed = Integer(text);
        // 0 stands for the printer's own speed and lies outside the range: with speeds from 2 to
        // 6, 0 and 2 pass while 1 and 7 are refused.
        if (!changes.speed || (*changes.speed != 0 && (*changes.speed < driver.speedLow ||
                                                       *changes.speed > driver.speedHigh)))
            return "The print speed must be 0 or from " + std::to_string(driver.speedLow) + " to " +
                   std::to_string(driver.speedHigh) + " inches per second.";
    }
    if (const char *mode = form.Get(Field("AfterPrint"))) {
        for (const FinishingName &name : kFinishings)
            if (name.keyword == mode && (data.mode_supported & name.mode))
                changes.mode = name.mode;
        if (!changes.mode)
            return "The printer has no label mode \"" + std::string(mode) + "\".";
    }
    // Goes through all vendor options, including those without a PPD name that ShowForm leaves
    // out. The field carries the option's IPP name.
    for (const VendorOption &option : driver.vendor)
        if (const char *value = form.Get(option.ipp.c_str())) {
            if (!Offers(VendorItems(driver, option), value))
                return "\"" + std::string(value) + "\" is not a choice of " +
                       OptionText(driver.ppd->FindOption(option.ppd), option.ipp) + ".";
            changes.vendor.emplace_back(option.ipp, value);
        }
    return {};
}

// Sets what the next job reads: ready and default media, darkness, speed,
// label mode and the vendor options' defaults.
bool Apply(pappl_printer_t *printer, const Driver &driver, pappl_pr_driver_data_t &data,
           const Changes &changes) {
    // A reference into data, so the edits below land in the array that is handed to PAPPL.
    pappl_media_col_t &ready = data.media_ready[0];
    // Name, width and length change together; stock and offsets keep their values unless the form
    // changes them too.
    if (const LabelSize *size = changes.custom ? &*changes.custom : changes.size) {
        std::snprintf(ready.size_name, sizeof ready.size_name, "%s", size->pwg.c_str());
        ready.size_width = size->width;
        ready.size_length = size->length;
    }
    if (changes.tracking)
        ready.tracking = *changes.tracking;
    if (changes.leftOffset)
        ready.left_offset = *changes.leftOffset;
    if (changes.topOffset)
        ready.top_offset = *changes.topOffset;
    // At least one entry is passed, even when the driver counts no sources. If PAPPL refuses it,
    // the function ends before any default is set.
    if (!papplPrinterSetReadyMedia(printer, std::max(data.num_source, 1), data.media_ready))
        return false;
    // Jobs that name no media use the default, so it has to follow the loaded label, with its
    // stock and offsets.
    data.media_default = ready;

    if (changes.darkness) {
        // The chosen level goes wholly into the configured value. A default change left over from
        // before would be added to it, and jobs would print at another level than the one chosen.
        data.darkness_configured = DarknessPercent(driver, *changes.darkness);
        data.darkness_default = 0;
    }
    if (changes.speed)
        data.speed_default = *changes.speed * 2540;
    if (changes.mode)
        data.mode_configured = *changes.mode;

    // Every vendor option, the unchanged ones with their present values.
    const std::unique_ptr<ipp_t, IppDelete> attrs(papplPrinterGetDriverAttributes(printer));
    int count = 0;
    cups_option_t *vendor = nullptr;
    for (const VendorOption &option : driver.vendor) {
        // Starts from the present value, so an option the form did not send keeps it; a value from
        // the form then replaces it.
        std::string value = VendorDefault(option, attrs.get());
        for (const auto &[name, changed] : changes.vendor)
            if (name == option.ipp)
                value = changed;
        // CUPS copies name and value, so the local string may go at the end of the round. The call
        // returns the new count, which the next one needs.
        count = cupsAddOption(option.ipp.c_str(), value.c_str(), count, &vendor);
    }
    // The result is kept, so that the list is freed whether or not PAPPL accepts the defaults.
    const bool done = papplPrinterSetDriverDefaults(printer, &data, count, vendor);
    cupsFreeOptions(count, vendor);
    return done;
}

void Select(pappl_client_t *client, const char *name, const std::vector<Item> &items,
            std::string_view current) {
    // PAPPL's HTML printf escapes the strings it inserts, so names and texts may contain
    // characters that HTML reserves.
    papplClientHTMLPrintf(client, "<select name=\"%s\" id=\"%s\">", name, name);
    // If current matches no item, none is marked and a browser shows the first; callers that need
    // the true state shown have to include it in the items.
    for (const Item &item : items)
        papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", item.value.c_str(),
                              item.value == current ? " selected" : "", item.text.c_str());
    papplClientHTMLPuts(client, "</select>");
}

// Opens the table row and its cell; the caller puts in the field and closes both.
void Row(pappl_client_t *client, const std::string &label) {
    papplClientHTMLPrintf(client, "<tr><th>%s:</th><td>", label.c_str());
}

void OffsetField(pappl_client_t *client, const char *name, int limit, int value) {
    // The bounds and the step are those that Millimetres applies when the form comes back, so the
    // browser and ReadForm agree on the range.
    papplClientHTMLPrintf(client,
                          "<input type=\"number\" name=\"%s\" id=\"%s\" min=\"%s\" max=\"%s\" "
                          "step=\"0.1\" value=\"%s\">&nbsp;mm",
                          name, name, MillimetreText(-limit).c_str(), MillimetreText(limit).c_str(),
                          MillimetreText(value).c_str());
}

void ShowForm(pappl_client_t *client, pappl_printer_t *printer, const Driver &driver,
              const char *path) {
    pappl_pr_driver_data_t data;
    // Read anew instead of taking what the form sent, so after a post the fields show the stored
    // values.
    papplPrinterGetDriverData(printer, &data);
    const catalog::PpdModel &ppd = *driver.ppd;
    const pappl_media_col_t &ready = data.media_ready[0];

    // Starts the form with PAPPL's hidden session value, which papplClientIsValidForm looks for
    // when the form is posted.
    papplClientHTMLStartForm(client, path, false);
    papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");

    std::vector<Item> sizes;
    for (const LabelSize &size : driver.sizes) {
        // The list shows the PPD's text for a size, or the PPD's name for it if there is no text;
        // the value sent is the PWG name.
        const catalog::MediaSize *media = ppd.FindMedia(size.ppd);
        sizes.push_back(
            {size.pwg, media && !media->text.empty() ? std::string(media->text) : size.ppd});
    }
    const bool custom = ppd.customSizes && std::string_view(ready.size_name).starts_with("custom_");
    if (ppd.customSizes)
        sizes.push_back({std::string(kCustomSize), "Custom size"});
    // A size set by other means, which this list lacks, gets an entry of its own at the front.
    // Otherwise no entry would be selected and the browser would show a label that is not the
    // loaded one.
    if (!driver.FindPwg(ready.size_name) && !custom)
        sizes.insert(sizes.begin(),
                     {ready.size_name, std::string(ready.size_name) + " (set elsewhere)"});
    Row(client, "Loaded label");
    Select(client, "media-ready", sizes, custom ? kCustomSize : ready.size_name);
    papplClientHTMLPuts(client, "</td></tr>\n");
    if (ppd.customSizes) {
        // Used when "Custom size" is chosen; the loaded label's size meanwhile.
        Row(client, "Custom size");
        // The limits are in points and are converted for the fields, the value is already in
        // hundredths of a millimetre.
        const struct {
            const char *name;
            double low, high;
            int value;
        } fields[] = {{"custom-width", ppd.minWidth, ppd.maxWidth, ready.size_width},
                      {"custom-length", ppd.minLength, ppd.maxLength, ready.size_length}};
        for (const auto &field : fields)
            papplClientHTMLPrintf(
                client,
                "<input type=\"number\" name=\"%s\" id=\"%s\" min=\"%s\" max=\"%s\" "
                "step=\"0.1\" value=\"%s\">&nbsp;mm%s",
                field.name, field.name, MillimetreText(Hundredths(field.low)).c_str(),
                MillimetreText(Hundredths(field.high)).c_str(),
                MillimetreText(field.value).c_str(),
                field.name == fields[0].name ? " &times; " : "");
        papplClientHTMLPuts(client, "</td></tr>\n");
    }

    // A driver that supports no kind of stock tracking gets no such row, so its form never sends
    // the field.
    if (data.tracking_supported) {
        const catalog::Option *stock = ppd.FindOption("zeMediaTracking");
        std::vector<Item> items;
        std::string current;
        for (const StockName &name : kStocks)
            if (data.tracking_supported & name.tracking) {
                items.push_back({std::string(name.keyword),
                                 Text(stock, PpdWord(name.setting), std::string(name.text))});
                // If the present stock is not among the supported kinds, current stays empty and
                // no entry is marked.
                if (ready.tracking == name.tracking)
                    current = name.keyword;
            }
        Row(client, OptionText(stock, "Label stock"));
        Select(client, Field("zeMediaTracking"), items, current);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }

    Row(client, "Horizontal offset");
    OffsetField(client, Field("AdjustHoriaontal"), data.left_offset_supported[1],
                ready.left_offset);
    papplClientHTMLPuts(client, "</td></tr>\n");
    Row(client, "Vertical offset");
    OffsetField(client, Field("AdjustVertical"), data.top_offset_supported[1], ready.top_offset);
    papplClientHTMLPuts(client, "</td></tr>\n");

    if (driver.darknessLevels) {
        const catalog::Option *darkness = ppd.FindOption("Darkness");
        // Level 0 heads the list under the PPD's "Default" text; the numbered levels follow up to
        // the driver's highest.
        std::vector<Item> items{{"0", Text(darkness, "Default", "Printer setting")}};
        for (int level = 1; level <= driver.darknessLevels; ++level)
            items.push_back({std::to_string(level),
                             Text(darkness, std::to_string(level), std::to_string(level))});
        Row(client, OptionText(darkness, "Darkness"));
        // Shows the level a job would print at, with the default change included, not just the
        // configured part.
        Select(client, Field("Darkness"), items, std::to_string(DarknessLevel(driver, data)));
        papplClientHTMLPuts(client, "</td></tr>\n");
    }

    if (driver.speedLow) {
        const catalog::Option *rate = ppd.FindOption("zePrintRate");
        std::vector<Item> items{{"0", Text(rate, "Default", "Printer setting")}};
        for (int ips = driver.speedLow; ips <= driver.speedHigh; ++ips)
            items.push_back({std::to_string(ips),
                             Text(rate, std::to_string(ips), std::to_string(ips) + " in/s")});
        // Turns the stored speed back into inches per second: 10160 gives 4. Rounding lets a
        // stored speed that is not a whole number of inches find the nearest entry.
        const int current = static_cast<int>(std::lround(data.speed_default / 2540.0));
        Row(client, OptionText(rate, "Print speed"));
        Select(client, Field("zePrintRate"), items, std::to_string(current));
        papplClientHTMLPuts(client, "</td></tr>\n");
    }

    {
        const catalog::Option *after = ppd.FindOption("AfterPrint");
        std::vector<Item> items;
        std::string current;
        for (const FinishingName &name : kFinishings)
            if (data.mode_supported & name.mode) {
                items.push_back({std::string(name.keyword),
                                 Text(after, PpdWord(name.setting), std::string(name.text))});
                if (data.mode_configured == name.mode)
                    current = name.keyword;
            }
        Row(client, "Label mode");
        Select(client, Field("AfterPrint"), items, current);
        papplClientHTMLPuts(client, "</td></tr>\n");
    }

    // Fetched once for all the vendor rows and released when the function ends.
    const std::unique_ptr<ipp_t, IppDelete> attrs(papplPrinterGetDriverAttributes(printer));
    for (const VendorOption &option : driver.vendor) {
        if (option.ppd.empty())
            continue; // the kit's own (media-mismatch), set over IPP and by modify
        Row(client, OptionText(ppd.FindOption(option.ppd), option.ipp));
        Select(client, option.ipp.c_str(), VendorItems(driver, option),
               VendorDefault(option, attrs.get()));
        papplClientHTMLPuts(client, "</td></tr>\n");
    }

    papplClientHTMLPuts(
        client, "<tr><th></th><td><input type=\"submit\" id=\"save\" value=\"Save Changes\"> "
                "Changes apply to the next job.</td></tr>\n</tbody></table></form>\n");
}

pappl_printer_t *PrinterOf(pappl_client_t *client, void *data) {
    // The pointer carries the printer's id as a number, as AddLabelPage packed it, and not an
    // address. A printer deleted since then is simply not found, where a kept address would point
    // to freed memory.
    const int id = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    return papplSystemFindPrinter(papplClientGetSystem(client), nullptr, id, nullptr);
}

bool Serve(pappl_client_t *client, void *data) {
    pappl_printer_t *printer = PrinterOf(client, data);
    const Driver *driver = DriverOf(printer);
    // Without a driver there is nothing to show or check, so the request ends as not found.
    if (!driver)
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    // When this fails PAPPL has already sent its answer, such as the login page; true says that
    // the request is dealt with. It stands before the form is read, so nothing changes without it.
    if (!papplClientHTMLAuthorize(client))
        return true;

    std::string message;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        Form form;
        form.count = papplClientGetForm(client, &form.options);
        pappl_pr_driver_data_t current;
        // A copy of the present settings: ReadForm takes the supported ranges from it, and Apply
        // edits it and hands it back to PAPPL.
        papplPrinterGetDriverData(printer, &current);
        Changes changes;
        // The session value is tested before any field is read; a form without the right one is
        // neither checked nor applied.
        if (!papplClientIsValidForm(client, form.count, form.options))
            message = "Invalid form submission.";
        else if (message = ReadForm(*driver, current, form, changes); message.empty())
            message = Apply(printer, *driver, current, changes)
                          ? "Changes saved."
                          : "The printer refused the changes.";
    }

    char path[256];
    papplPrinterGetPath(printer, kLabelPage, path, sizeof path);
    // Sent after the changes are made, so the header and the form below both show the new state.
    papplClientHTMLPrinterHeader(client, printer, kTitle, 0, nullptr, nullptr);
    // The message can quote what the form sent, so it goes through the printf that escapes strings
    // and not through Puts.
    if (!message.empty())
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", message.c_str());
    ShowForm(client, printer, *driver, path);
    papplClientHTMLPrinterFooter(client);
    return true;
}

// PAPPL's resource callback, in the guard.
bool ServePage(pappl_client_t *client, void *data) {
    return Guarded(client, "the label settings page", false, [&] { return Serve(client, data); });
}

} // namespace

std::string CheckLabelForm(const Driver &driver, const pappl_pr_driver_data_t &data,
                           int num_options, const cups_option_t *options) {
    Form form;
    // Copied into a Form of its own, because its destructor frees the options and the caller's
    // array has to stay whole. If a name comes twice, the later value replaces the earlier one.
    for (int i = 0; i < num_options; ++i)
        form.count = cupsAddOption(options[i].name, options[i].value, form.count, &form.options);
    // Filled and then dropped: only the message matters here.
    Changes changes;
    return ReadForm(driver, data, form, changes);
}

void AddLabelPage(pappl_printer_t *printer) {
    // A printer without one of this program's drivers gets no page.
    if (!DriverOf(printer))
        return;
    char path[256];
    if (!papplPrinterGetPath(printer, kLabelPage, path, sizeof path))
        return;
    pappl_system_t *system = papplPrinterGetSystem(printer);
    // Removed before it is added, so calling this again for the same printer leaves one resource
    // and, below, one link.
    papplSystemRemoveResource(system, path);
    papplSystemAddResourceCallback(
        system, path, "text/html", ServePage,
        reinterpret_cast<void *>(static_cast<std::intptr_t>(papplPrinterGetID(printer))));
    papplPrinterRemoveLink(printer, kTitle);
    // Puts the link both in the printer's navigation and in its status section.
    papplPrinterAddLink(printer, kTitle, path, PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
}

} // namespace thermkit::app
