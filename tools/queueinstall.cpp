// queueinstall: deletes the queues of supported label printers, then creates
// a configured queue for every supported printer the scheduler can see.
#include "arguments.h"
#include "discovery.h"
#include "removal.h"
#include "report.h"

namespace {

// Status 2 can come only from answer_without_scheduler; Report::exit_status gives 0 or 1.
constexpr std::string_view kUsage =
    "Usage: queueinstall [-n | --dry-run]\n"
    "       queueinstall -h | --help | --version\n"
    "\n"
    "Deletes every CUPS queue of a thermkit label printer, as queueremove does\n"
    "(with its settings and pending jobs), then creates a queue for every\n"
    "supported printer CUPS sees (lpinfo -v lists them): attached printers by\n"
    "their make-and-model, Wi-Fi printers announced over DNS-SD by their service\n"
    "name, with a socket:// URI. Each queue is named from the model table and\n"
    "gets the model's PPD from ppds/ under the working directory, sharing off\n"
    "and the user's name as location.\n"
    "\n"
    "  -n, --dry-run  print the queues it would delete and create (names, device\n"
    "                 URIs and PPDs), and change nothing\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "The scheduler is the one CUPS_SERVER names. Exit status: 0 done, 1 when a\n"
    "request failed or the scheduler could not be reached, 2 for bad arguments.\n";

} // namespace

int main(int argc, char **argv) {
    const thermkit::Arguments arguments = thermkit::parse_arguments(argc, argv);
    // A status of 0 or more means the command line has been dealt with and the run ends before any
    // request; a negative one means go on.
    if (const int status = thermkit::answer_without_scheduler(arguments, "queueinstall", kUsage);
        status >= 0)
        return status;
    const bool dry_run = arguments.action == thermkit::Action::DryRun;
    thermkit::Report report("queueinstall");
    // Removal must come first: it would match the queues that discovery creates. A false result,
    // already reported, skips discovery. A delete that is merely refused still returns true, so
    // discovery runs, but the failure is counted and the exit status is 1.
    if (thermkit::removal_pass(report, dry_run))
        thermkit::discovery_passes(report, dry_run);
    return report.exit_status();
}
