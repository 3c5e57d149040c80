// The queue tools' command line: -h/--help, --version, -n/--dry-run, and
// nothing else.
#pragma once

#include <string_view>

namespace thermkit {

enum class Action {
    Run,     // no arguments: delete (and create) queues
    DryRun,  // -n, --dry-run: only say what a run would delete and create
    Help,    // -h, --help
    Version, // --version
    Misuse,  // an unknown option or an operand
};

struct Arguments {
    Action action = Action::Run;
    std::string_view offending; // the argument that made it Misuse
};

// Reads the arguments after argv[0]. Every argument must be one of the
// options; help wins over version, version over a dry run.
Arguments parse_arguments(int argc, const char *const *argv) noexcept;

// Answers help, version and misuse without contacting the scheduler: the
// usage (on standard output for help, on standard error after a line
// naming the offending argument for misuse) or "TOOL (thermkit) VERSION".
// Returns the exit status (0, or 2 for misuse), or -1 when the tool is to
// run.
int answer_without_scheduler(const Arguments &arguments, std::string_view tool,
                             std::string_view usage) noexcept;

} // namespace thermkit
