// The label options in one table: for each, its PPD keyword and the PPD
// choices it reads, the setting it fills, the name the printer application
// offers it under (a vendor attribute or a standard IPP attribute) and its
// field on the application's web page, so that the filter, the application
// and their tests read one meaning of each option.
#pragma once

#include "settings.h"

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// How a PPD choice becomes the setting.
enum class OptionKind {
    number,          // the choice's digits (atoi)
    numberOrDefault, // digits, or "Default" for the printer's own setting
    word,            // one of the listed choices; any other leaves the setting
};

// A word option's PPD choice and the value it sets.
struct OptionWord {
    std::string_view ppd;
    int value;
};

// Where the printer application takes an option from.
enum class IppSource {
    none,     // offered only through a CUPS queue
    vendor,   // a vendor attribute of the same name, and the web form's field
    standard, // a standard IPP attribute, read by its own rule
};

struct LabelOption {
    std::string_view ppd; // the PPD keyword, spelt as the PPDs spell it
    OptionKind kind;
    std::span<const OptionWord> words; // a word option's choices
    IppSource source;
    std::string_view ipp; // the attribute's name, empty for none
    void (*set)(LabelSettings &, int value);
    // The field of the printer application's web page that sets the
    // printer's default, empty for none; a vendor option's is its name.
    std::string_view web = {};
};

namespace options_detail {

inline constexpr OptionWord kTracking[] = {
    {"Gap", static_cast<int>(MediaTracking::Gap)},
    {"Continuous", static_cast<int>(MediaTracking::Continuous)},
    {"BLine", static_cast<int>(MediaTracking::BLine)}};
inline constexpr OptionWord kYes[] = {{"Yes", 1}};
inline constexpr OptionWord kAfterPrint[] = {{"none", static_cast<int>(AfterPrint::none)},
                                             {"tear", static_cast<int>(AfterPrint::tear)},
                                             {"peel", static_cast<int>(AfterPrint::peel)},
                                             {"cut", static_cast<int>(AfterPrint::cut)}};
inline constexpr OptionWord kPrintMethod[] = {
    {"thermal", static_cast<int>(PrintMethod::thermal)},
    {"thermalTransfer", static_cast<int>(PrintMethod::thermalTransfer)}};
inline constexpr OptionWord kGrayScale[] = {{"GrayScale", 1}};
// A number option reads its choice's digits, no words.
inline constexpr std::span<const OptionWord> kNoWords;

} // namespace options_detail

// Vendor options in the order the printer application offers them.
inline constexpr LabelOption kLabelOptions[] = {
    {"zeMediaTracking", OptionKind::word, options_detail::kTracking, IppSource::standard,
     "media-tracking",
     [](LabelSettings &s, int v) { s.zeMediaTracking = static_cast<MediaTracking>(v); },
     "media-tracking"},
    {"GapHeight", OptionKind::number, options_detail::kNoWords, IppSource::vendor, "gap-height",
     [](LabelSettings &s, int v) { s.GapHeight = v; }},
    {"GapOffset", OptionKind::number, options_detail::kNoWords, IppSource::vendor, "gap-offset",
     [](LabelSettings &s, int v) { s.GapOffset = v; }},
    {"RoundLabel", OptionKind::word, options_detail::kYes, IppSource::vendor, "round-label",
     [](LabelSettings &s, int v) { s.RoundLabel = v != 0; }},
    {"AfterPrint", OptionKind::word, options_detail::kAfterPrint, IppSource::standard,
     "label-mode-configured",
     [](LabelSettings &s, int v) { s.afterPrint = static_cast<AfterPrint>(v); }, "label-mode"},
    {"FeedOffset", OptionKind::number, options_detail::kNoWords, IppSource::vendor, "feed-offset",
     [](LabelSettings &s, int v) { s.FeedOffset = v; }},
    {"Darkness", OptionKind::numberOrDefault, options_detail::kNoWords, IppSource::standard,
     "print-darkness", [](LabelSettings &s, int v) { s.Darkness = v; }, "printer-darkness"},
    {"zePrintRate", OptionKind::numberOrDefault, options_detail::kNoWords, IppSource::standard,
     "print-speed", [](LabelSettings &s, int v) { s.zePrintRate = v; }, "print-speed"},
    {"PrintMethod", OptionKind::word, options_detail::kPrintMethod, IppSource::vendor,
     "print-method", [](LabelSettings &s, int v) { s.printMethod = static_cast<PrintMethod>(v); }},
    {"TemplateMode", OptionKind::number, options_detail::kNoWords, IppSource::vendor,
     "template-calibration", [](LabelSettings &s, int v) { s.TemplateMode = v; }},
    {"Rotate", OptionKind::number, options_detail::kNoWords, IppSource::standard,
     "orientation-requested", [](LabelSettings &s, int v) { s.Rotate = v; }},
    {"ColorOption", OptionKind::word, options_detail::kGrayScale, IppSource::standard,
     "print-color-mode", [](LabelSettings &s, int v) { s.GrayScale = v != 0; }},
    {"DegreeOfBlackRecognition", OptionKind::number, options_detail::kNoWords, IppSource::vendor,
     "black-threshold", [](LabelSettings &s, int v) { s.DegreeOfBlackRecognition = v; }},
    {"DegreeOfGrayRecognition", OptionKind::number, options_detail::kNoWords, IppSource::vendor,
     "gray-floor", [](LabelSettings &s, int v) { s.DegreeOfGrayRecognition = v; }},
    {"AdjustHoriaontal", OptionKind::number, options_detail::kNoWords, IppSource::standard,
     "media-left-offset", [](LabelSettings &s, int v) { s.AdjustHoriaontal = v; },
     "media-left-offset"},
    {"AdjustMinorHoriaontal", OptionKind::number, options_detail::kNoWords, IppSource::standard,
     "media-left-offset", [](LabelSettings &s, int v) { s.AdjustMinorHoriaontal = v; }},
    {"AdjustVertical", OptionKind::number, options_detail::kNoWords, IppSource::standard,
     "media-top-offset", [](LabelSettings &s, int v) { s.AdjustVertical = v; }, "media-top-offset"},
    {"AdjustMinorVertical", OptionKind::number, options_detail::kNoWords, IppSource::standard,
     "media-top-offset", [](LabelSettings &s, int v) { s.AdjustMinorVertical = v; }},
};

// The option of a PPD keyword, or null.
constexpr const LabelOption *FindLabelOption(std::string_view ppd) {
    for (const LabelOption &option : kLabelOptions)
        if (option.ppd == ppd)
            return &option;
    return nullptr;
}

// The value a word option's PPD choice sets, or null for a choice it does
// not read.
constexpr const OptionWord *FindWord(const LabelOption &option, std::string_view choice) {
    for (const OptionWord &word : option.words)
        if (word.ppd == choice)
            return &word;
    return nullptr;
}

// Sets what one PPD choice of an option means; a choice the option does
// not read leaves the setting as it was.
inline void ApplyChoice(LabelSettings &s, const LabelOption &option, std::string_view choice) {
    switch (option.kind) {
    case OptionKind::numberOrDefault:
        if (choice == "Default")
            return;
        [[fallthrough]];
    case OptionKind::number:
        option.set(s, std::atoi(std::string(choice).c_str()));
        return;
    case OptionKind::word:
        if (const OptionWord *word = FindWord(option, choice))
            option.set(s, word->value);
        return;
    }
}
