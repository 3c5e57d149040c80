// The printer application's drivers: one per row of the model table, each
// with what its PPD offers (model number, resolution, label sizes, options),
// and the IPP names of those sizes and options.
#pragma once

#include "catalog.h"

#include <pappl/pappl.h>

#include <string>
#include <string_view>
#include <vector>

namespace thermkit::app {

// A label size as IPP names it and as the PPD names it.
struct LabelSize {
    std::string pwg;       // "om_50x30mm_50x30mm", "na_index-4x6_4x6in", "om_a30252_50x30mm"
    std::string ppd;       // "50x30mm", "w288h432", "A30252"
    int width = 0;         // hundredths of millimetres
    int length = 0;
};

// An option IPP has no attribute for, offered as a vendor attribute.
struct VendorOption {
    std::string ipp;        // "gap-height"
    std::string_view ppd;   // "GapHeight"
    bool numeric = false;   // rangeOfInteger of the PPD's numeric choices, else keywords
    int low = 0, high = 0;  // range of a numeric option
    std::vector<std::string> keywords; // IPP keywords of a word option, PPD order
    std::vector<std::string_view> ppdChoices; // the PPD choice of each keyword
    std::string defaultValue; // IPP value of the PPD's default
};

struct Driver {
    std::string name;        // PAPPL driver name, "thermkit_lt-20"
    std::string description; // make-and-model, "Thermkit LT-20"
    std::string deviceId;    // "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;"
    const catalog::PpdModel *ppd = nullptr;
    std::vector<LabelSize> sizes;
    std::vector<std::string> customSizes; // "custom_min_…" and "custom_max_…", when offered
    std::vector<VendorOption> vendor;
    bool hasTracking = false;   // the PPD has zeMediaTracking
    bool hasAfterPrint = false; // model 22's finishing choice
    // The label modes of the PPD's finishing choices; tear-off alone for a
    // model without them, whose label setup always ends with the tear bar.
    pappl_label_mode_t labelModes = PAPPL_LABEL_MODE_TEAR_OFF;
    pappl_label_mode_t labelModeDefault = PAPPL_LABEL_MODE_TEAR_OFF;
    int speedLow = 0, speedHigh = 0; // inches per second, 0: no speed option
    int darknessLevels = 0;          // the PPD's Darkness levels, without "Default"

    const LabelSize *FindPwg(std::string_view pwg) const;
    const LabelSize *FindPpd(std::string_view ppdName) const;
    const VendorOption *FindVendor(std::string_view ipp) const;
};

// Every driver, in the model table's order.
const std::vector<Driver> &Drivers();
const Driver *FindDriver(std::string_view name);
// The printer's driver, or null for a printer not on one of the kit's.
const Driver *DriverOf(pappl_printer_t *printer);

// The drivers as PAPPL lists them; PAPPL keeps pointers into the list for
// the life of the program.
std::vector<pappl_pr_driver_t> &PapplDrivers();

// The driver for an IEEE 1284 device ID (its MFG and MDL), or null.
const Driver *DriverForDeviceId(std::string_view deviceId);

// The IPP name of a PPD label size.
std::string PwgMediaName(std::string_view ppdName, double widthPoints, double lengthPoints);

// PAPPL's driver callback: fills the driver data and attributes of a printer.
bool DriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri,
                    const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                    void *context);

// PAPPL's auto-add callback: the driver for a device, by its device ID.
const char *AutoAddCallback(const char *device_info, const char *device_uri,
                            const char *device_id, void *context);

} // namespace thermkit::app
