/*
 * Turns the model table and the PPD catalog into a fixed list of drivers and answers lookups in
 * it. On first use each table row whose PPD is found becomes one driver, with its sizes, options,
 * label modes, speeds and device ID worked out from that PPD. The list then stays unchanged for
 * the life of the program. The lookups by name, printer or device ID, and PAPPL's own list, give
 * out pointers into it, so its entries must never move.
 */
#include "drivers.h"

#include "device.h"
#include "media_hold.h"
#include "models.h"
#include "label_options.h"
#include "units.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace thermkit::app {

namespace {

// Rounds to the nearest hundredth: 72 points are 25.4 mm and give 2540.
int HundredthsMm(double points) { return static_cast<int>(std::lround(HundredthsMmFromPoints(points))); }

// "57", "28.5" or "2.25": a dimension as PWG media names write it.
std::string Dimension(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::round(value * 100) / 100);
    std::string s = text;
    // The two fixed decimals ensure a point is there to stop the stripping: 50 is written "50.00",
    // cut to "50." and then "50", where a bare "50" would lose its own zero.
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// A PPD keyword as a PWG name part or IPP keyword: lower case, words
// joined by '-' ("thermalTransfer" → "thermal-transfer", "30x260mm(ZUNA)"
// → "30x260mm-zuna").
std::string IppWord(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c)) {
            // Only a capital right after a small letter starts a new word, so a run such as "ZUNA"
            // stays whole. The i > 0 test guards the look back at text[i - 1].
            if (std::isupper(c) && i > 0 && std::islower(static_cast<unsigned char>(text[i - 1])))
                out += '-';
            out += static_cast<char>(std::tolower(c));
        } else if (!out.empty() && out.back() != '-') {
            // A run of other characters gives a single '-', and none at the start of the word.
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

std::string CustomName(const char *which, double width, double length) {
    return std::string("custom_") + which + "_" + Dimension(MmFromPoints(width)) + "x" +
           Dimension(MmFromPoints(length)) + "mm";
}

// "Thermkit LT-20 HR Plus" → "thermkit_lt-20_hr_plus".
std::string DriverName(std::string_view makeAndModel) {
    std::string name;
    for (const char c : makeAndModel) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Unlike in IppWord, '-' is kept and capitals start no new word; a run of other characters
        // becomes one '_'.
        if (std::isalnum(u) || c == '-')
            name += static_cast<char>(std::tolower(u));
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

bool IsPointsName(std::string_view name) {
    // "w288h432": width and height in points
    if (name.size() < 4 || name[0] != 'w')
        return false;
    const auto h = name.find('h');
    // Both numbers must have digits: h == 1 means an empty width, and an h at the end an empty
    // height.
    if (h == std::string_view::npos || h == 1 || h + 1 == name.size())
        return false;
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(name.substr(1, h - 1)) && digits(name.substr(h + 1));
}

// Takes the text only when all of it is a number that fits an int; "12mm", an empty text or an
// overflow gives nullopt.
std::optional<int> Integer(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Offers a PPD option as a number range or as keywords. The views kept in ppd and ppdChoices do
// not own their text, so the catalog must outlive the drivers.
VendorOption MakeVendor(const catalog::Option &option, std::string_view ipp) {
    VendorOption vendor;
    vendor.ipp = ipp;
    vendor.ppd = option.keyword;
    // An option without choices is not numeric, and the first choice that is no whole number ends
    // the scan.
    bool numeric = !option.choices.empty();
    int low = 0, high = 0;
    for (std::size_t i = 0; i < option.choices.size() && numeric; ++i) {
        const std::optional<int> value = Integer(option.choices[i].keyword);
        numeric = value.has_value();
        if (numeric) {
            low = i == 0 ? *value : std::min(low, *value);
            high = i == 0 ? *value : std::max(high, *value);
        }
    }
    // Numbers that leave no gap become a range; anything else keywords.
    if (numeric && static_cast<std::size_t>(high - low + 1) == option.choices.size()) {
        // Choices 0 to 5 pass, as 5 - 0 + 1 is their count of 6; 0, 5 and 10 do not, as 11 is not
        // 3. The test counts on the choices being distinct.
        vendor.numeric = true;
        vendor.low = low;
        vendor.high = high;
        vendor.defaultValue = std::string(option.defaultChoice);
        return vendor;
    }
    for (const catalog::Choice &choice : option.choices) {
        // keywords and ppdChoices grow together, so one index leads from an IPP keyword back to
        // its PPD choice.
        vendor.keywords.push_back(IppWord(choice.keyword));
        vendor.ppdChoices.push_back(choice.keyword);
        if (choice.keyword == option.defaultChoice)
            vendor.defaultValue = vendor.keywords.back();
    }
    return vendor;
}

// The device ID the PPD carries, or one made from the make-and-model; the
// MDL of a row that shares another model's PPD is its own.
std::string DeviceIdFor(std::string_view makeAndModel, const catalog::PpdModel &ppd) {
    // The PPD's own ID names one model, so it serves only the row whose make-and-model is the
    // PPD's nickname.
    if (!ppd.deviceId.empty() && ppd.nickname == makeAndModel)
        return std::string(ppd.deviceId);
    std::string_view command = kCommandSet;
    if (const auto at = ppd.deviceId.find("CMD:"); at != std::string_view::npos)
        command = ppd.deviceId.substr(at + 4, ppd.deviceId.find(';', at) - at - 4);
    return MakeDeviceId(makeAndModel, command);
}

Driver MakeDriver(std::string_view makeAndModel, const catalog::PpdModel &ppd) {
    Driver driver;
    driver.description = makeAndModel;
    driver.name = DriverName(makeAndModel);
    driver.deviceId = DeviceIdFor(makeAndModel, ppd);
    // Kept as a pointer, not copied: the catalog's model must live as long as the driver.
    driver.ppd = &ppd;

    for (const catalog::MediaSize &size : ppd.media)
        driver.sizes.push_back({PwgMediaName(size.name, size.width, size.length),
                                std::string(size.name), HundredthsMm(size.width),
                                HundredthsMm(size.length)});
    if (ppd.customSizes) {
        driver.customSizes.push_back(CustomName("min", ppd.minWidth, ppd.minLength));
        driver.customSizes.push_back(CustomName("max", ppd.maxWidth, ppd.maxLength));
    }
    for (const LabelOption &label : kLabelOptions)
        if (label.source == IppSource::vendor)
            if (const catalog::Option *option = ppd.FindOption(label.ppd))
                driver.vendor.push_back(MakeVendor(*option, label.ipp));
    // Added for every driver, whatever its PPD offers.
    driver.vendor.push_back(MediaMismatchOption());

    driver.hasTracking = ppd.FindOption("zeMediaTracking") != nullptr;
    if (const catalog::Option *after = ppd.FindOption("AfterPrint")) {
        driver.hasAfterPrint = true;
        // Clears the tear-off preset, so that only modes the PPD's choices map to are offered.
        driver.labelModes = 0;
        for (const catalog::Choice &choice : after->choices)
            if (const pappl_label_mode_t mode = LabelModeOf(choice.keyword)) {
                driver.labelModes |= mode;
                if (choice.keyword == after->defaultChoice)
                    driver.labelModeDefault = mode;
            }
        // When the default is not among the offered modes, x & -x keeps the lowest set bit: 0110
        // gives 0010. That is the first in PAPPL's bit order, not in the PPD's.
        if (!(driver.labelModes & driver.labelModeDefault))
            driver.labelModeDefault = driver.labelModes & -driver.labelModes; // the first
    }
    if (const catalog::Option *rate = ppd.FindOption("zePrintRate")) {
        for (const catalog::Choice &choice : rate->choices)
            if (const std::optional<int> ips = Integer(choice.keyword)) {
                // Zero means no speed seen yet; taking the minimum with it would hold the low end
                // at 0. Choices 2, 4 and 6 give 2 and 6, and a word is passed over.
                driver.speedLow = driver.speedLow ? std::min(driver.speedLow, *ips) : *ips;
                driver.speedHigh = std::max(driver.speedHigh, *ips);
            }
    }
    if (const catalog::Option *darkness = ppd.FindOption("Darkness"))
        for (const catalog::Choice &choice : darkness->choices)
            driver.darknessLevels += Integer(choice.keyword).has_value();
    return driver;
}

std::vector<Driver> MakeDrivers() {
    std::vector<Driver> drivers;
    // printerPPDs and printerModels are read by the same row number, so their rows must stay in
    // step. A row whose PPD the catalog lacks gets no driver.
    for (std::size_t row = 0; row < kModelRowCount; ++row)
        if (const catalog::PpdModel *ppd = catalog::FindModel(cell_text(printerPPDs[row])))
            drivers.push_back(MakeDriver(cell_text(printerModels[row]), *ppd));
    return drivers;
}

} // namespace

// Tries the standard name first, then builds one in inches for a name in points, or in millimetres
// for any other. The name is copied because CUPS needs a terminated string.
std::string PwgMediaName(std::string_view ppdName, double widthPoints, double lengthPoints) {
    const int width = HundredthsMm(widthPoints), length = HundredthsMm(lengthPoints);
    const std::string name(ppdName);
    if (const pwg_media_t *known = pwgMediaForPPD(name.c_str());
        known && std::abs(known->width - width) <= 2 && std::abs(known->length - length) <= 2)
        return known->pwg;
    if (IsPointsName(ppdName)) {
        // For "w288h432" the size is 4 by 6 inches, which has a standard name. CUPS makes up a
        // "custom_" name for a size it does not know, and that one is refused here.
        if (const pwg_media_t *standard = pwgMediaForSize(width, length);
            standard && !std::string_view(standard->pwg).starts_with("custom_"))
            return standard->pwg;
        return "oe_" + IppWord(ppdName) + "_" + Dimension(widthPoints / kPointsPerInch) + "x" +
               Dimension(lengthPoints / kPointsPerInch) + "in";
    }
    return "om_" + IppWord(ppdName) + "_" + Dimension(MmFromPoints(widthPoints)) + "x" +
           Dimension(MmFromPoints(lengthPoints)) + "mm";
}

// The result points into sizes, so it holds only while that vector is unchanged; null when no size
// has the name.
const LabelSize *Driver::FindPwg(std::string_view pwg) const {
    const auto it = std::find_if(sizes.begin(), sizes.end(),
                                 [&](const LabelSize &s) { return s.pwg == pwg; });
    return it == sizes.end() ? nullptr : &*it;
}

// Compares the PPD's spelling exactly; DriverCallback finds the default label this way and falls
// back to the first size on null.
const LabelSize *Driver::FindPpd(std::string_view ppdName) const {
    const auto it = std::find_if(sizes.begin(), sizes.end(),
                                 [&](const LabelSize &s) { return s.ppd == ppdName; });
    return it == sizes.end() ? nullptr : &*it;
}

const VendorOption *Driver::FindVendor(std::string_view ipp) const {
    const auto it = std::find_if(vendor.begin(), vendor.end(),
                                 [&](const VendorOption &v) { return v.ipp == ipp; });
    return it == vendor.end() ? nullptr : &*it;
}

// Built once, on the first call, even when threads race for it. DriverOf compares the addresses of
// these entries, and the printers' data hold them.
const std::vector<Driver> &Drivers() {
    static const std::vector<Driver> drivers = MakeDrivers();
    return drivers;
}

std::vector<pappl_pr_driver_t> &PapplDrivers() {
    static std::vector<pappl_pr_driver_t> list = [] {
        std::vector<pappl_pr_driver_t> drivers;
        // The entries borrow their text from Drivers(). Calling it in here also completes that
        // table first, so it is destroyed after this list.
        for (const Driver &driver : Drivers())
            drivers.push_back({driver.name.c_str(), driver.description.c_str(),
                               driver.deviceId.c_str(), nullptr});
        return drivers;
    }();
    return list;
}

// An exact match, case included; the first of equal names wins.
const Driver *FindDriver(std::string_view name) {
    for (const Driver &driver : Drivers())
        if (driver.name == name)
            return &driver;
    return nullptr;
}

const Driver *DriverOf(pappl_printer_t *printer) {
    pappl_pr_driver_data_t data;
    if (!printer || !papplPrinterGetDriverData(printer, &data))
        return nullptr;
    // The pointer is only compared with the known addresses, and not followed, until it proves to
    // be one of them.
    const auto *driver = static_cast<const Driver *>(data.extension);
    // Only the kit's drivers put one of theirs there.
    for (const Driver &known : Drivers())
        if (&known == driver)
            return driver;
    return nullptr;
}

namespace {

// The value of a key of a device ID ("MDL" or "MODEL").
std::string IdValue(std::string_view id, std::string_view shortKey, std::string_view longKey) {
    std::size_t start = 0;
    while (start < id.size()) {
        // min turns a missing ';' into the end of the text, so a last pair without one is still
        // read.
        const std::size_t end = std::min(id.find(';', start), id.size());
        const std::string_view pair = id.substr(start, end - start);
        // The first colon splits the pair, so a value may hold colons itself.
        const std::size_t colon = pair.find(':');
        if (colon != std::string_view::npos) {
            std::string_view key = pair.substr(0, colon);
            while (!key.empty() && key.front() == ' ')
                key.remove_prefix(1);
            if (key == shortKey || key == longKey)
                return std::string(pair.substr(colon + 1));
        }
        start = end + 1;
    }
    return {};
}

} // namespace

// Matches the model exactly against the drivers' own IDs. An absent key reads as empty, so an ID
// without a model finds nothing.
const Driver *DriverForDeviceId(std::string_view deviceId) {
    const std::string make = IdValue(deviceId, "MFG", "MANUFACTURER");
    const std::string model = IdValue(deviceId, "MDL", "MODEL");
    if (make != kMake || model.empty())
        return nullptr;
    for (const Driver &driver : Drivers())
        if (IdValue(driver.deviceId, "MDL", "MODEL") == model)
            return &driver;
    return nullptr;
}

// The name returned belongs to Drivers() and stays valid after the call; null means that no driver
// fits the device.
const char *AutoAddCallback(const char *, const char *, const char *device_id, void *) {
    const Driver *driver = device_id ? DriverForDeviceId(device_id) : nullptr;
    return driver ? driver->name.c_str() : nullptr;
}

} // namespace thermkit::app
