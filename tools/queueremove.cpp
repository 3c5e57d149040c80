// queueremove: deletes the CUPS queues of every supported label printer.
#include "arguments.h"
#include "removal.h"
#include "report.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: queueremove [-n | --dry-run]\n"
    "       queueremove -h | --help | --version\n"
    "\n"
    "Deletes every CUPS queue of a thermkit label printer: each queue whose\n"
    "make-and-model is one of the kit's models, or names one of its PPD files\n"
    "without \".ppd\". A deleted queue goes with its settings and pending jobs;\n"
    "queues of other printers are left alone. Creates nothing.\n"
    "\n"
    "  -n, --dry-run  print the queues it would delete, and change nothing\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "The scheduler is the one CUPS_SERVER names. Exit status: 0 done, 1 when a\n"
    "request failed or the scheduler could not be reached, 2 for bad arguments.\n";

} // namespace

// The report outlives the pass and collects its failures, so one refused delete among many still
// ends the run with status 1.
int main(int argc, char **argv) {
    const thermkit::Arguments arguments = thermkit::parse_arguments(argc, argv);
    // Help, version and misuse end here with their own status, before the scheduler is contacted;
    // a negative status lets the run go on.
    if (const int status = thermkit::answer_without_scheduler(arguments, "queueremove", kUsage);
        status >= 0)
        return status;
    thermkit::Report report("queueremove");
    // The result is not needed: no step follows that depends on the scheduler, and a lost
    // connection is already counted in the report.
    thermkit::removal_pass(report, arguments.action == thermkit::Action::DryRun);
    return report.exit_status();
}
