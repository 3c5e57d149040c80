// The table of label options as PAPPL names its stocks and finishing: the
// engine's table gives each setting's PPD word, this one its PAPPL value,
// IPP keyword and web text, and the darkness levels beside PAPPL's percent.
#pragma once

#include "options.h"

#include <pappl/pappl.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace thermkit::app {

// The label stock (zeMediaTracking).
struct StockName {
    MediaTracking setting;
    pappl_media_tracking_t tracking;
    std::string_view keyword, text; // media-tracking, and its text on the web page
};
inline constexpr StockName kStocks[] = {
    {MediaTracking::Gap, PAPPL_MEDIA_TRACKING_GAP, "gap", "Gap"},
    {MediaTracking::BLine, PAPPL_MEDIA_TRACKING_MARK, "mark", "Black mark"},
    {MediaTracking::Continuous, PAPPL_MEDIA_TRACKING_CONTINUOUS, "continuous", "Continuous"},
};

// The finishing choices (AfterPrint) as label modes. "none" (the label
// stays at the print head) has no label mode, so it is offered only through
// a CUPS queue.
struct FinishingName {
    AfterPrint setting;
    pappl_label_mode_t mode;
    std::string_view keyword, text; // label-mode, and its text on the web page
};
inline constexpr FinishingName kFinishings[] = {
    {AfterPrint::tear, PAPPL_LABEL_MODE_TEAR_OFF, "tear-off", "Tear-off"},
    {AfterPrint::peel, PAPPL_LABEL_MODE_PEEL_OFF, "peel-off", "Peel-off"},
    {AfterPrint::cut, PAPPL_LABEL_MODE_CUTTER, "cutter", "Cutter"},
};

// The PPD word that sets a word option to a value, empty when none does.
constexpr std::string_view PpdWord(std::string_view keyword, int value) {
    if (const LabelOption *option = FindLabelOption(keyword))
        for (const OptionWord &word : option->words)
            if (word.value == value)
                return word.ppd;
    return {};
}
constexpr std::string_view PpdWord(MediaTracking stock) {
    return PpdWord("zeMediaTracking", static_cast<int>(stock));
}
constexpr std::string_view PpdWord(AfterPrint finishing) {
    return PpdWord("AfterPrint", static_cast<int>(finishing));
}

// The stock of a zeMediaTracking choice, 0 for a choice that names none.
constexpr pappl_media_tracking_t TrackingOf(std::string_view choice) {
    for (const StockName &stock : kStocks)
        if (PpdWord(stock.setting) == choice)
            return stock.tracking;
    return 0;
}

// The label mode of an AfterPrint choice, 0 for a choice that has none.
constexpr pappl_label_mode_t LabelModeOf(std::string_view choice) {
    for (const FinishingName &finishing : kFinishings)
        if (PpdWord(finishing.setting) == choice)
            return finishing.mode;
    return 0;
}

// Every stock and finishing mode has its PPD word in the table.
static_assert(TrackingOf("Gap") == PAPPL_MEDIA_TRACKING_GAP &&
              TrackingOf("BLine") == PAPPL_MEDIA_TRACKING_MARK &&
              TrackingOf("Continuous") == PAPPL_MEDIA_TRACKING_CONTINUOUS && TrackingOf("") == 0);
static_assert(LabelModeOf("tear") == PAPPL_LABEL_MODE_TEAR_OFF &&
              LabelModeOf("peel") == PAPPL_LABEL_MODE_PEEL_OFF &&
              LabelModeOf("cut") == PAPPL_LABEL_MODE_CUTTER && LabelModeOf("none") == 0);

// The darkness level of a percent in a driver's levels (0: the printer's
// own darkness), and the percent PAPPL's own page shows for a level.
inline int DarknessLevel(long long percent, int levels) {
    const int clamped = static_cast<int>(std::clamp(percent, 0LL, 100LL));
    return static_cast<int>(std::lround(clamped * levels / 100.0));
}
constexpr int DarknessPercent(int level, int levels) {
    return levels ? level * 100 / levels : 0;
}

} // namespace thermkit::app
