/*
 * Builds label settings by looking up each table option's marked PPD choice; the model number is
 * taken separately.
 */
#include "ppd_settings.h"

#include "options.h"

#include <string>

void Setup(FilterState &s, ppd_file_t *ppd) {
    if (ppd)
        s.ModelNumber = ppd->model_number;
}

const char *MarkedChoice(ppd_file_t *ppd, const char *keyword) {
    ppd_choice_t *choice = ppdFindMarkedChoice(ppd, keyword);
    // The text belongs to the PPD, so it must not outlive ppdClose.
    return choice ? choice->choice : nullptr;
}

LabelSettings SettingsFromPpd(ppd_file_t *ppd) {
    LabelSettings options;
    // An unmarked option is skipped and keeps its initial value.
    for (const LabelOption &option : kLabelOptions)
        if (const char *value = MarkedChoice(ppd, std::string(option.ppd).c_str()))
            ApplyChoice(options, option, value);
    return options;
}
