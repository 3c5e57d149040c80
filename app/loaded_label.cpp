#include "loaded_label.h"

#include <cstdio>
#include <cstdlib>

namespace thermkit::app {

namespace {

// A size in hundredths of millimetres as a user names it: inches when both
// sides are whole tenths of an inch and not whole millimetres.
std::string SizeText(int width, int length) {
    const bool inches = width % 254 == 0 && length % 254 == 0 && (width % 100 || length % 100);
    char text[64];
    if (inches)
        std::snprintf(text, sizeof text, "%g x %g in", width / 2540.0, length / 2540.0);
    else
        std::snprintf(text, sizeof text, "%g x %g mm", width / 100.0, length / 100.0);
    return text;
}

} // namespace

std::string LoadedLabelNote(pappl_printer_t *printer, const pappl_media_col_t &asked) {
    pappl_pr_driver_data_t data;
    if (!printer || !papplPrinterGetDriverData(printer, &data))
        return {};
    const pappl_media_col_t &loaded = data.media_ready[0];
    if (loaded.size_width <= 0 || loaded.size_length <= 0 || asked.size_width <= 0 ||
        asked.size_length <= 0)
        return {};
    const int slack = 2; // hundredths of a millimetre of rounding
    if (std::abs(loaded.size_width - asked.size_width) <= slack &&
        std::abs(loaded.size_length - asked.size_length) <= slack)
        return {};
    return "Printed on the loaded " + SizeText(loaded.size_width, loaded.size_length) +
           " labels; the job asked for " + SizeText(asked.size_width, asked.size_length) + ".";
}

} // namespace thermkit::app
