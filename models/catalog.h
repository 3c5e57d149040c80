// The kit's PPD set as data: every PPD's model number, resolution, label
// sizes, custom size limits and options with their choices. It is made at
// build time from the compiled PPDs themselves, so whatever reads it (the
// printer application) cannot disagree with what the PPDs offer.
#pragma once

#include <span>
#include <string_view>

namespace thermkit::catalog {

struct MediaSize {
    std::string_view name; // the PPD's PageSize keyword ("50x30mm", "A30252")
    std::string_view text; // its human-readable name
    double width = 0;      // points
    double length = 0;     // points
};

struct Choice {
    std::string_view keyword;
    std::string_view text;
};

struct Option {
    std::string_view keyword;
    std::string_view text;
    std::string_view defaultChoice;
    std::span<const Choice> choices;

    const Choice *Find(std::string_view keyword) const;
};

struct PpdModel {
    std::string_view file;      // "Thermkit LT-20.ppd"
    std::string_view nickname;  // the make-and-model, "Thermkit LT-20"
    std::string_view modelName; // "LT-20"
    std::string_view deviceId;  // the PPD's IEEE 1284 device ID ("" when it has none)
    int modelNumber = 0;
    int xdpi = 0, ydpi = 0;
    std::string_view defaultMedia;
    std::span<const MediaSize> media;
    bool customSizes = false;
    double minWidth = 0, minLength = 0, maxWidth = 0, maxLength = 0; // points
    std::span<const Option> options;

    const Option *FindOption(std::string_view keyword) const;
    const MediaSize *FindMedia(std::string_view name) const;
};

// Every PPD of the set, sorted by file name.
std::span<const PpdModel> Models();

// The PPD of that file name, or null.
const PpdModel *FindModel(std::string_view file);

} // namespace thermkit::catalog
