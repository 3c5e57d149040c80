// thermkit: the kit's printers as IPP Everywhere printers, on the label
// engine that thermfilter uses. PAPPL's main loop gives the sub-commands
// (server, add, delete, devices, drivers, printers, options, submit, status,
// shutdown, ...) and their options.
#include "drivers.h"
#include "emu_device.h"
#include "pdf.h"
#include "submit.h"
#include "system.h"
#include "thermkit_version.h"

#include <pappl/pappl.h>
#include <poppler-global.h>

#include <string_view>
#include <vector>

namespace {

void QuietPoppler(const std::string &, void *) {}

} // namespace

int main(int argc, char *argv[]) {
    // poppler reports damaged files on stderr; the job's message says it.
    poppler::set_debug_error_function(QuietPoppler, nullptr);
    if (argc > 1 && std::string_view(argv[1]) == "submit")
        if (const std::optional<int> status = thermkit::app::Submit(argc, argv))
            return *status;
    thermkit::app::RegisterEmulatorDevice();
    std::vector<pappl_pr_driver_t> &drivers = thermkit::app::PapplDrivers();
    return papplMainloop(argc, argv, THERMKIT_VERSION, thermkit::app::kFooterHtml,
                         static_cast<int>(drivers.size()), drivers.data(),
                         thermkit::app::AutoAddCallback, thermkit::app::DriverCallback,
                         nullptr, nullptr, thermkit::app::SystemCallback, nullptr, nullptr);
}
