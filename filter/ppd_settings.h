// What thermfilter reads from the queue's PPD: the model number and the
// marked choices of the label options.
#pragma once

#include "state.h"

#include <cups/ppd.h>

// Takes the model number from the opened PPD; a null PPD leaves it unchanged.
void Setup(FilterState &s, ppd_file_t *ppd);

// The label settings of the marked PPD (defaults marked, then the job's
// options). Numbers are read with atoi, words compared exactly; an absent or
// unexpected value leaves the setting at its fallback.
LabelSettings SettingsFromPpd(ppd_file_t *ppd);

// The keyword of the marked choice of an option, or null when none is marked.
const char *MarkedChoice(ppd_file_t *ppd, const char *keyword);
