// What sets each printer model apart, keyed by the model number its PPD
// carries (cupsModelNumber). The page steps ask these traits instead of
// comparing model numbers, so a model is described in this one table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

// How the page bitmap reaches the printer.
enum class Family {
    none,      // outside the families: pages are read, nothing is written
    direct,    // packed bytes straight out
    paced,     // packed bytes with a drain every 128 bytes of a row
    compressed // packed page, compressed after the last row
};

// Which rule writes a page's gap or black-line command.
enum class GapRule {
    mediaTracking,     // the zeMediaTracking options
    calibratedGap,     // the calibration gap when it is not 0, else mediaTracking
    fixedIfCalibrated, // "GAP 3.0 mm" when the calibration has a gap, else mediaTracking
    labelWriterGaps,   // the LW/DK list for a name holding "LW" or "DK", else mediaTracking
    blackLines,        // the BLINE list by page-size name; no command for other names
};

// The finishing command after the gap.
enum class Finishing {
    tearOn,    // always "SET TEAR ON"
    afterPrint // the AfterPrint option's tear, peel or cut
};

struct ModelTraits {
    int model = 0;
    Family family = Family::none;
    double drainTimeout = 0.01;   // seconds; 0: the model takes its data in one piece
    std::string_view wakeUp = {}; // bytes before every page's SIZE
    GapRule gap = GapRule::mediaTracking;
    bool roundLabel = false; // the RoundLabel correction of the gap offset
    Finishing finishing = Finishing::tearOn;
    bool calibratedReference = false; // REFERENCE from the calibration offset
    bool calibratedBlanks = false;    // blank top and bottom from the calibration
    std::size_t streamChunk = 0;      // compressed stream in pieces of this size; 0: one write
};

// clang-format off
inline constexpr ModelTraits kModelTraits[] = {
    {.model = 20, .family = Family::direct, .roundLabel = true},
    {.model = 21, .family = Family::paced, .gap = GapRule::labelWriterGaps},
    {.model = 22, .family = Family::paced, .finishing = Finishing::afterPrint},
    {.model = 100, .family = Family::compressed, .drainTimeout = 0.0, .roundLabel = true},
    {.model = 101, .family = Family::compressed, .streamChunk = 32},
    {.model = 102, .family = Family::paced, .gap = GapRule::calibratedGap,
     .calibratedReference = true},
    {.model = 103, .family = Family::paced, .gap = GapRule::calibratedGap,
     .calibratedReference = true},
    {.model = 104, .family = Family::paced, .gap = GapRule::fixedIfCalibrated,
     .calibratedReference = true, .calibratedBlanks = true},
    {.model = 105, .family = Family::paced, .gap = GapRule::fixedIfCalibrated,
     .calibratedReference = true, .calibratedBlanks = true},
    {.model = 106, .family = Family::paced, .gap = GapRule::blackLines,
     .calibratedReference = true},
    {.model = 120, .family = Family::direct, .wakeUp = {"\x1F\x1B\x1F\xFC", 4}},
    {.model = 121, .family = Family::compressed, .gap = GapRule::labelWriterGaps,
     .streamChunk = 32},
};
// clang-format on

// Every other number: no family, nothing special.
inline constexpr ModelTraits kNoModelTraits{};

// The traits of a model number, kNoModelTraits for one outside the table.
constexpr const ModelTraits &TraitsOf(int model) {
    const auto it = std::find_if(std::begin(kModelTraits), std::end(kModelTraits),
                                 [model](const ModelTraits &t) { return t.model == model; });
    return it == std::end(kModelTraits) ? kNoModelTraits : *it;
}

constexpr Family FamilyOf(int model) {
    return TraitsOf(model).family;
}

// The drain time-out of a model, in seconds.
constexpr double DrainTimeout(int model) {
    return TraitsOf(model).drainTimeout;
}

// The page-size name whose labels are never turned a quarter: with a Rotate
// option set, they get Rotate 1, whatever the model.
inline constexpr std::string_view kNoQuarterTurnMedia = "wfw100h100";

static_assert(FamilyOf(0) == Family::none && DrainTimeout(0) == 0.01);
static_assert(std::ranges::all_of(kModelTraits, [](const ModelTraits &t) {
    return t.family != Family::none && (t.streamChunk == 0 || t.family == Family::compressed);
}));
