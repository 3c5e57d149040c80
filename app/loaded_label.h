// A job for other labels than the loaded ones prints on the loaded labels
// as it asked (the printer cannot tell), and says so in its message.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace thermkit::app {

// "Printed on the loaded 50 x 30 mm labels; the job asked for 4 x 6 in.",
// or "" when the job's size is the loaded label's (or none is loaded).
std::string LoadedLabelNote(pappl_printer_t *printer, const pappl_media_col_t &asked);

} // namespace thermkit::app
