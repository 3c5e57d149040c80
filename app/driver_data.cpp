// What a printer of each driver tells IPP clients: its resolution, label
// sizes, stock, darkness and speed ranges, label modes and vendor options.
#include "device_schemes.h"
#include "drivers.h"
#include "guard.h"
#include "log.h"
#include "label_options.h"
#include "printing.h"
#include "testpage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace thermkit::app {

namespace {

constexpr const char *kSource = "main-roll";
constexpr const char *kMediaType = "labels";
// The position adjustments reach 5 mm and 0.9 mm of tenths either way.
constexpr int kOffsetLimit = 590;
// The printers print to the label's edges, so every size is offered without
// margins. CUPS names such a size "50x30mm.Borderless" in the PPD of a
// driverless queue, yet defaults it to the plain "50x30mm": that default
// matches no size and the queue renders Letter pages. A twin of each size
// with margins of 0.01 mm, less than a dot at any resolution, gives CUPS the
// plain name; the loaded label and every job's default stay borderless.
constexpr int kTwinMargin = 1;

// Cuts the text to what fits and always ends it with a zero byte: a field of 8 takes at most 7
// characters. N comes from the array itself, so passing a bare pointer does not compile.
template <std::size_t N> void Copy(char (&field)[N], std::string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void AddVendorAttributes(const Driver &driver, pappl_pr_driver_data_t &data, ipp_t *attrs) {
    for (const VendorOption &option : driver.vendor) {
        // Tested before either the name or its attributes are added, so the vendor list and the
        // IPP attributes hold the same options when the list is full.
        if (data.num_vendor >= PAPPL_MAX_VENDOR)
            break;
        // Stores a pointer, not a copy. The string belongs to a Driver in the static list, so it
        // stays valid after this function returns.
        data.vendor[data.num_vendor++] = option.ipp.c_str();
        const std::string supported = option.ipp + "-supported";
        const std::string defaults = option.ipp + "-default";
        // A numeric option is announced as a range with an integer default, so choices 0 to 8
        // become one range attribute. The others list their keywords, and the default is one of
        // those same converted words.
        if (option.numeric) {
            ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), option.low, option.high);
            ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaults.c_str(),
                          std::atoi(option.defaultValue.c_str()));
        } else {
            std::vector<const char *> values;
            for (const std::string &keyword : option.keywords)
                values.push_back(keyword.c_str());
            ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                          static_cast<int>(values.size()), nullptr, values.data());
            ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaults.c_str(), nullptr,
                         option.defaultValue.c_str());
        }
    }
}

// What IPP Everywhere asks every printer to say, beyond PAPPL's own.
void AddEverywhereAttributes(ipp_t *attrs) {
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    static const char *const overrides[] = {"document-number", "pages"};
    // The count of 2 must follow the length of the overrides array if that changes.
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr,
                  overrides);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
                 nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
                 nullptr, "normal");
}

} // namespace

bool DriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *, pappl_pr_driver_data_t *data, ipp_t **attrs, void *) {
    // The web form and a saved state reach here without Create-Printer.
    if (const std::string refused = DeviceUriRefusal(device_uri ? device_uri : "");
        !refused.empty()) {
        LogSystem(system, PAPPL_LOGLEVEL_ERROR, "Printer not created on \"%s\": %s",
                  device_uri ? device_uri : "", refused.c_str());
        return false;
    }
    const Driver *found = driver_name ? FindDriver(driver_name) : nullptr;
    if (!found)
        return false;
    const Driver &driver = *found;
    const catalog::PpdModel &ppd = *driver.ppd;
    pappl_pr_driver_data_t &d = *data;

    d.extension = const_cast<Driver *>(&driver);
    SetPrintCallbacks(d);
    d.testpage_cb = [](pappl_printer_t *printer, char *buffer, std::size_t bufsize) {
        return Guarded(printer, "the test label", static_cast<const char *>(nullptr),
                       [&] { return TestPageCallback(printer, buffer, bufsize); });
    };
    d.format = kNativeFormat;
    Copy(d.make_and_model, driver.description);
    d.ppm = 20;
    d.kind = PAPPL_KIND_LABEL | PAPPL_KIND_ROLL;
    d.has_supplies = true;
    d.orient_default = IPP_ORIENT_PORTRAIT;
    d.quality_default = IPP_QUALITY_NORMAL;
    d.content_default = PAPPL_CONTENT_AUTO;
    d.scaling_default = PAPPL_SCALING_AUTO;
    d.color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_BI_LEVEL | PAPPL_COLOR_MODE_MONOCHROME;
    const catalog::Option *color = ppd.FindOption("ColorOption");
    d.color_default = color && color->defaultChoice == "GrayScale" ? PAPPL_COLOR_MODE_MONOCHROME
                                                                   : PAPPL_COLOR_MODE_BI_LEVEL;
    // One raster type, so that every page reaches the engine as 8-bit gray.
    d.raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    d.force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    d.duplex = PAPPL_DUPLEX_NONE;
    d.sides_supported = PAPPL_SIDES_ONE_SIDED;
    d.sides_default = PAPPL_SIDES_ONE_SIDED;

    d.num_resolution = 1;
    d.x_resolution[0] = d.x_default = ppd.xdpi;
    d.y_resolution[0] = d.y_default = ppd.ydpi;

    d.borderless = true;
    d.left_right = kTwinMargin;
    d.bottom_top = kTwinMargin;
    d.num_media = 0;
    for (const LabelSize &size : driver.sizes)
        if (d.num_media < PAPPL_MAX_MEDIA)
            d.media[d.num_media++] = size.pwg.c_str();
    for (const std::string &custom : driver.customSizes)
        if (d.num_media < PAPPL_MAX_MEDIA)
            d.media[d.num_media++] = custom.c_str();

    d.num_source = 1;
    d.source[0] = kSource;
    d.num_type = 1;
    d.type[0] = kMediaType;

    if (const catalog::Option *tracking = ppd.FindOption("zeMediaTracking"))
        for (const catalog::Choice &choice : tracking->choices)
            d.tracking_supported |= TrackingOf(choice.keyword);
    d.left_offset_supported[0] = d.top_offset_supported[0] = -kOffsetLimit;
    d.left_offset_supported[1] = d.top_offset_supported[1] = kOffsetLimit;

    pappl_media_col_t &ready = d.media_ready[0];
    const LabelSize *loaded = driver.FindPpd(ppd.defaultMedia);
    if (!loaded && !driver.sizes.empty())
        loaded = &driver.sizes.front();
    if (loaded) {
        Copy(ready.size_name, loaded->pwg);
        ready.size_width = loaded->width;
        ready.size_length = loaded->length;
    }
    Copy(ready.source, kSource);
    Copy(ready.type, kMediaType);
    if (const catalog::Option *tracking = ppd.FindOption("zeMediaTracking"))
        ready.tracking = TrackingOf(tracking->defaultChoice);
    d.media_default = ready;

    d.mode_supported = driver.labelModes;
    d.mode_configured = driver.labelModeDefault;
    if (driver.speedLow) {
        d.speed_supported[0] = driver.speedLow * 2540;
        d.speed_supported[1] = driver.speedHigh * 2540;
    }
    d.speed_default = 0;
    // Level 0 is the printer's own setting, then one level per DENSITY.
    d.darkness_supported = driver.darknessLevels ? driver.darknessLevels + 1 : 0;
    d.darkness_configured = 0;
    d.darkness_default = 0;

    d.identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    d.identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    *attrs = ippNew();
    AddVendorAttributes(driver, d, *attrs);
    AddEverywhereAttributes(*attrs);
    // PAPPL 1.3.1 does not say a printer's device; autoadd needs it, by the
    // name later PAPPL versions give it.
    if (device_uri && *device_uri)
        ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                     device_uri);
    return true;
}

} // namespace thermkit::app
