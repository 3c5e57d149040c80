// What a job's options decide about its labels. The CUPS filter fills it from
// the PPD's marked choices, the printer application from IPP attributes; the
// label engine reads nothing else.
#pragma once

#include <optional>
#include <string>

// How labels are separated on the stock (zeMediaTracking).
enum class MediaTracking { unset, Gap, BLine, Continuous };

// The finishing command of model 22 (AfterPrint).
enum class AfterPrint { unset, none, tear, peel, cut };

// The ribbon command (PrintMethod).
enum class PrintMethod { unset, thermal, thermalTransfer };

struct LabelSettings {
    // Replaces each page header's cupsPageSizeName as the key of the media
    // rules when set (the printer application names the loaded label).
    std::optional<std::string> pageSizeName;

    MediaTracking zeMediaTracking = MediaTracking::unset;
    int GapHeight = 0; // mm; 0 means 3 mm for gap stock
    int GapOffset = 0; // mm
    bool RoundLabel = false;
    AfterPrint afterPrint = AfterPrint::unset;
    int FeedOffset = 0;                // mm
    std::optional<int> Darkness;       // unset: the printer's own setting
    std::optional<int> zePrintRate;    // inches per second; unset: the printer's own
    PrintMethod printMethod = PrintMethod::unset;
    std::optional<int> Rotate;         // unset: the standard half turn
    bool GrayScale = false;            // ColorOption: dither instead of threshold
    std::optional<int> DegreeOfBlackRecognition; // levels 1 to 7; others are ignored
    std::optional<int> DegreeOfGrayRecognition;
    std::optional<int> TemplateMode;   // 0 switches the calibration lookups off

    // Position adjustments: whole millimetres and tenths. The tenths count
    // only together with their whole part.
    std::optional<int> AdjustHoriaontal;
    std::optional<int> AdjustMinorHoriaontal;
    std::optional<int> AdjustVertical;
    std::optional<int> AdjustMinorVertical;
};
