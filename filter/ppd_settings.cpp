/*
 * Turns a PPD's marked choices into a LabelSettings value and takes the model number into the
 * filter state. SettingsFromPpd reads its options through Word, Number and NumberOrDefault, which
 * all rely on MarkedChoice, so the PPD has to be marked beforehand. Nothing is cached: a later
 * change of marks shows up only in a new call.
 */
#include "ppd_settings.h"

#include <cstdlib>
#include <string_view>

namespace {

// An unmarked option gives nullopt, which a caller can tell from a marked 0; atoi also yields 0
// for text that does not start with a number.
std::optional<int> Number(ppd_file_t *ppd, const char *keyword) {
    if (const char *value = MarkedChoice(ppd, keyword))
        return atoi(value);
    return std::nullopt;
}

// A number whose "Default" choice leaves the printer's own setting.
std::optional<int> NumberOrDefault(ppd_file_t *ppd, const char *keyword) {
    const char *value = MarkedChoice(ppd, keyword);
    // The word is caught before atoi, which would turn "Default" into 0 and so into a real
    // setting.
    if (!value || std::string_view(value) == "Default")
        return std::nullopt;
    return atoi(value);
}

std::string_view Word(ppd_file_t *ppd, const char *keyword) {
    const char *value = MarkedChoice(ppd, keyword);
    // A string_view must not be built from a null pointer, so an unmarked option becomes an empty
    // view, which matches none of the words compared below.
    return value ? value : "";
}

} // namespace

void Setup(FilterState &s, ppd_file_t *ppd) {
    if (ppd)
        s.ModelNumber = ppd->model_number;
}

const char *MarkedChoice(ppd_file_t *ppd, const char *keyword) {
    ppd_choice_t *choice = ppdFindMarkedChoice(ppd, keyword);
    // The text belongs to the PPD, so the pointer must not be used after ppdClose.
    return choice ? choice->choice : nullptr;
}

LabelSettings SettingsFromPpd(ppd_file_t *ppd) {
    LabelSettings options;

    const std::string_view tracking = Word(ppd, "zeMediaTracking");
    if (tracking == "Gap")
        options.zeMediaTracking = MediaTracking::Gap;
    else if (tracking == "Continuous")
        options.zeMediaTracking = MediaTracking::Continuous;
    else if (tracking == "BLine")
        options.zeMediaTracking = MediaTracking::BLine;
    // Absent and 0 mean the same for the gap and feed numbers; the optional fields further down
    // keep the two apart.
    options.GapHeight = Number(ppd, "GapHeight").value_or(0);
    options.GapOffset = Number(ppd, "GapOffset").value_or(0);
    options.RoundLabel = Word(ppd, "RoundLabel") == "Yes";

    const std::string_view after = Word(ppd, "AfterPrint");
    if (after == "none")
        options.afterPrint = AfterPrint::none;
    else if (after == "tear")
        options.afterPrint = AfterPrint::tear;
    else if (after == "peel")
        options.afterPrint = AfterPrint::peel;
    else if (after == "cut")
        options.afterPrint = AfterPrint::cut;

    options.FeedOffset = Number(ppd, "FeedOffset").value_or(0);
    options.Darkness = NumberOrDefault(ppd, "Darkness");
    options.zePrintRate = NumberOrDefault(ppd, "zePrintRate");

    const std::string_view method = Word(ppd, "PrintMethod");
    if (method == "thermal")
        options.printMethod = PrintMethod::thermal;
    else if (method == "thermalTransfer")
        options.printMethod = PrintMethod::thermalTransfer;

    options.Rotate = Number(ppd, "Rotate");
    options.GrayScale = Word(ppd, "ColorOption") == "GrayScale";
    options.DegreeOfBlackRecognition = Number(ppd, "DegreeOfBlackRecognition");
    options.DegreeOfGrayRecognition = Number(ppd, "DegreeOfGrayRecognition");
    options.TemplateMode = Number(ppd, "TemplateMode");

    options.AdjustHoriaontal = Number(ppd, "AdjustHoriaontal");
    options.AdjustMinorHoriaontal = Number(ppd, "AdjustMinorHoriaontal");
    options.AdjustVertical = Number(ppd, "AdjustVertical");
    options.AdjustMinorVertical = Number(ppd, "AdjustMinorVertical");
    return options;
}
