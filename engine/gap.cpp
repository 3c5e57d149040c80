// How labels are separated on the stock: gap, black line or continuous.
#include "calibration.h"
#include "setup.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int sensorOffset = 8; // mm from the label's centre line to the gap sensor

// The format must hold exactly one %s, which GapCommand fills with ENDFLAG.
struct NamedCommand {
    std::string_view name;
    const char *format;
};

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

// Only the full name matches, so "30x260mm" and "30x260mm(ZUNA)" keep their own commands. Null
// means the name is not listed, and the caller decides what follows.
const char *FindCommand(std::string_view name, const auto &table) {
    for (const NamedCommand &entry : table)
        if (entry.name == name)
            return entry.format;
    return nullptr;
}

// Round labels pass the sensor off-centre, so the gap it sees starts later.
double RoundLabelDelta(const FilterState &s) {
    if (!Traits(s).roundLabel)
        return 0;
    // Width and height may differ by up to 2 mm for a label to count as round. The minimum width
    // of 18 keeps the root below positive: 18 * 18 / 4 - 64 = 17.
    const int difference = s.bHeight - s.bWidth;
    if (difference < -2 || difference > 2 || s.bWidth < 18)
        return 0;
    if (!s.settings.RoundLabel)
        return 0;
    // Half the chord at the sensor's distance from the centre, by Pythagoras, taken from the
    // radius. A label 50 wide gives 625 - 64 = 561, whose root is about 23.7, so the gap starts
    // about 1.3 mm later.
    const std::int64_t underRoot =
        (std::int64_t{s.bWidth} * s.bWidth) / 4 - sensorOffset * sensorOffset;
    return (s.bWidth / 2) - std::sqrt(static_cast<double>(underRoot));
}

std::string MediaTrackingCommand(FilterState &s) {
    const LabelSettings &options = s.settings;
    const int gapHeight = options.GapHeight;
    const int gapOffset = options.GapOffset;

    switch (options.zeMediaTracking) {
    case MediaTracking::Gap: {
        const double delta = RoundLabelDelta(s);
        // A GapHeight of 0 means 3 mm here, while the BLINE command below sends 0 as it is. Height
        // 0, offset 2 and no round-label delta give "GAP 3.0 mm,2.0 mm".
        return Format("GAP %d.0 mm,%.1lf mm%s", gapHeight ? gapHeight : 3, gapOffset + delta,
                      ENDFLAG);
    }
    case MediaTracking::Continuous:
        return Format("GAP 0 mm,0 mm%s", ENDFLAG);
    case MediaTracking::BLine:
        return Format("BLINE %d mm,%d mm%s", gapHeight, gapOffset, ENDFLAG);
    // With no tracking set, the empty string returned below means no gap command.
    case MediaTracking::unset: break;
    }
    return {};
}

} // namespace

// The model's rule is tried first. A case that breaks out falls back to the media tracking
// options, and one that returns has settled the command.
std::string GapCommand(FilterState &s, const cups_page_header2_t &header) {
    const std::string_view papername = MediaName(s, header);

    switch (Traits(s).gap) {
    case GapRule::calibratedGap:
        // GetSpecial's 0 stands for no calibration, so it must not be sent as a gap. The value is
        // rounded to one decimal: 4.63 is sent as 4.6.
        if (const double specialGap = GetSpecial(s, papername, kGapColumn); specialGap != 0)
            return Format("GAP %.1f mm,0 mm%s", specialGap, ENDFLAG);
        break;
    case GapRule::fixedIfCalibrated:
        // The calibration only decides whether the fixed gap applies; its value is not sent.
        if (GetSpecial(s, papername, kGapColumn) != 0)
            return Format("GAP 3.0 mm,0 mm%s", ENDFLAG);
        break;
    case GapRule::labelWriterGaps:
        if (papername.find("LW") != std::string_view::npos ||
            papername.find("DK") != std::string_view::npos) {
            // A name with LW or DK that is not in the list gets 3 mm and does not reach the
            // options.
            const char *format = FindCommand(papername, kLabelWriterGaps);
            return Format(format ? format : "GAP 3 mm,0 mm%s", ENDFLAG);
        }
        break;
    case GapRule::blackLines:
        if (const char *format = FindCommand(papername, kBlackLines))
            return Format(format, ENDFLAG);
        // This rule has no fallback: for an unlisted name the tracking options are ignored.
        return {};
    case GapRule::mediaTracking:
        break;
    }
    return MediaTrackingCommand(s);
}
