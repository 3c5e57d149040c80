// The label test page: drawn in 8-bit gray for a printer's loaded label at
// its resolution (the model, resolution, size and stock in text, a frame
// 1 mm inside the label's edge, millimetre rulers along the top and left
// edges, bars of one and two dots and a gray ramp), printed through PAPPL's
// test-page hook as a job like any other (an 8-bit gray PWG raster of the
// label's dots, which the raster-file filter prints on the label engine),
// and kept for every printer as DIR/NAME.pwg, so that `thermkit submit`
// prints it too.
#pragma once

#include "gray_image.h"

#include <pappl/pappl.h>

#include <string>
#include <string_view>
#include <vector>

namespace thermkit::app {

// What the test label is drawn for.
struct TestLabelFacts {
    std::string model;      // make and model, "Thermkit LT-20"
    int xdpi = 0, ydpi = 0; // the printer's resolution
    int width = 0;          // the loaded label, hundredths of millimetres
    int length = 0;
    pappl_media_tracking_t tracking = 0;
    std::string sizeName; // its PWG name, "om_50x30mm_50x30mm"
};

using thermkit::GrayImage;

// The label's size in dots: its millimetres at the resolution, rounded up,
// as the printer application cuts every job's pages.
unsigned DotsOf(int hundredthsMm, int dpi);

// The test label drawn for that label and resolution.
GrayImage DrawTestLabel(const TestLabelFacts &facts);

// The test label of a printer's loaded label (its default media when none
// is loaded).
TestLabelFacts TestLabelFactsOf(pappl_printer_t *printer);

// Writes the picture as a one-page 8-bit gray PWG raster, through a
// temporary name in the same folder. False, with why, when it cannot.
bool WriteTestLabel(const GrayImage &image, const TestLabelFacts &facts, const std::string &path,
                    std::string *error);

// Where the test labels are kept when the state is kept in stateFile:
// beside it, in STATE-test-labels/ (STATE being the file's name without
// ".state"): /var/lib/thermkit/thermkit-test-labels/ for root.
std::string TestLabelDirectoryFor(std::string_view stateFile);

// The printers' kept test labels live in this folder from now on.
void SetTestLabelDirectory(std::string directory);

// The kept test label of the printer of that name: DIR/NAME.pwg, a '/' of
// the name (and a leading '.') written as '_'.
std::string TestLabelPath(std::string_view printerName);

// Draws every printer's kept test label now, and again within a second
// whenever its loaded label, resolution or stock changes.
void KeepTestLabels(pappl_system_t *system);

// PAPPL's test-page hook: draws the printer's test label, keeps it and
// returns its path for PAPPL to queue; null when it cannot be written.
const char *TestPageCallback(pappl_printer_t *printer, char *buffer, std::size_t bufsize);

} // namespace thermkit::app
