// How labels are separated on the stock: gap, black line or continuous.
#include "calibration.h"
#include "setup.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int sensorOffset = 8; // mm from the label's centre line to the gap sensor

struct NamedCommand {
    std::string_view name;
    const char *format;
};

// Each format must keep exactly one %s, because it goes to printf with ENDFLAG as its only
// argument.
constexpr NamedCommand kLabelWriterGaps[] = {
    {"LW1744907", "GAP 6.1 mm,0 mm%s"}, {"LW30252", "GAP 4.6 mm,0 mm%s"},
    {"LW30336", "GAP 7.6 mm,0 mm%s"},   {"LW30256", "GAP 4.3 mm,0 mm%s"},
    {"LW30334", "GAP 9.5 mm,0 mm%s"},   {"DK1201", "GAP 6 mm,0 mm%s"},
    {"DK1202", "GAP 6 mm,0 mm%s"},      {"DK1241", "GAP 6 mm,0 mm%s"},
};

constexpr NamedCommand kBlackLines[] = {
    {"30x280mm", "BLINE 5 mm,6 mm%s"},   {"30x260mm", "BLINE 4 mm,-2 mm%s"},
    {"30x270mm", "BLINE 4 mm,-1 mm%s"},  {"30x275mm", "BLINE 4 mm,9 mm%s"},
    {"30x184mm", "BLINE 3 mm,0.5 mm%s"}, {"30x260mm(ZUNA)", "BLINE 3 mm,5 mm%s"},
};

// The whole name must match, case included; null leaves the fallback to the caller.
const char *FindCommand(std::string_view name, const auto &table) {
    for (const NamedCommand &entry : table)
        if (entry.name == name)
            return entry.format;
    return nullptr;
}

// Round labels pass the sensor off-centre, so the gap it sees starts later.
double RoundLabelDelta(ppd_file_t *ppd) {
    if (ModelNumber != 20 && ModelNumber != 100)
        return 0;
    const int difference = bHeight - bWidth;
    // Up to 2 mm of difference still counts as round. The width limit keeps the root below real:
    // 18 gives 81 - 64 = 17, while 15 would give 56 - 64 = -8.
    if (difference < -2 || difference > 2 || bWidth < 18)
        return 0;
    const char *round = MarkedChoice(ppd, "RoundLabel");
    if (!round || std::string_view(round) != "Yes")
        return 0;
    // Half the chord at the sensor's distance from the centre, by Pythagoras. A 50 mm label gives
    // 625 - 64 = 561, whose root is 23.7, so the delta is 25 - 23.7 = 1.3 mm.
    const std::int64_t underRoot =
        (std::int64_t{bWidth} * bWidth) / 4 - sensorOffset * sensorOffset;
    return (bWidth / 2) - std::sqrt(static_cast<double>(underRoot));
}

void WriteMediaTracking(ppd_file_t *ppd) {
    const char *tracking = MarkedChoice(ppd, "zeMediaTracking");
    if (!tracking)
        return;
    const std::string_view mediaType = tracking;
    const char *heightChoice = MarkedChoice(ppd, "GapHeight");
    const char *offsetChoice = MarkedChoice(ppd, "GapOffset");
    // A choice that is not marked, or does not start with a number, counts as 0.
    const int gapHeight = heightChoice ? atoi(heightChoice) : 0;
    const int gapOffset = offsetChoice ? atoi(offsetChoice) : 0;

    if (mediaType == "Gap") {
        const double delta = RoundLabelDelta(ppd);
        // A height of 0 becomes 3 mm here, but not for BLine. With no height and offset 2, the 50
        // mm round label gets "GAP 3.0 mm,3.3 mm".
        printf("GAP %d.0 mm,%.1lf mm%s", gapHeight ? gapHeight : 3, gapOffset + delta, ENDFLAG);
    } else if (mediaType == "Continuous") {
        printf("GAP 0 mm,0 mm%s", ENDFLAG);
    } else if (mediaType == "BLine") {
        printf("BLINE %d mm,%d mm%s", gapHeight, gapOffset, ENDFLAG);
    }
}

} // namespace

// Rules tied to the model and page size come first and return once they have written a command;
// otherwise the choices marked in the PPD decide.
void WriteGapCommand(ppd_file_t *ppd, const cups_page_header2_t &header) {
    const std::string_view papername = PageSizeName(header);

    if (ModelNumber == 102 || ModelNumber == 103) {
        // For these models the special value is itself the gap printed; for 104 and 105 it only
        // selects a fixed 3.0 mm.
        const double specialGap = GetSpecial(papername, 0);
        if (specialGap != 0) {
            printf("GAP %.1f mm,0 mm%s", specialGap, ENDFLAG);
            return;
        }
    } else if (ModelNumber == 104 || ModelNumber == 105) {
        if (GetSpecial(papername, 0) != 0) {
            printf("GAP 3.0 mm,0 mm%s", ENDFLAG);
            return;
        }
    } else if ((ModelNumber == 21 || ModelNumber == 121) &&
               (papername.find("LW") != std::string_view::npos ||
                papername.find("DK") != std::string_view::npos)) {
        const char *format = FindCommand(papername, kLabelWriterGaps);
        printf(format ? format : "GAP 3 mm,0 mm%s", ENDFLAG);
        return;
    } else if (ModelNumber == 106) {
        if (const char *format = FindCommand(papername, kBlackLines))
            printf(format, ENDFLAG);
        // Returns even when no name matched, so model 106 never uses the marked tracking choices.
        return;
    }
    WriteMediaTracking(ppd);
}
