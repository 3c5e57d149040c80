/*
 * Turns a tool's command line into one Arguments value and answers the cases that need no
 * scheduler. parse_arguments only classifies and prints nothing; answer_without_scheduler takes
 * its result and does the printing. The offending argument is a view into argv, so those strings
 * must outlive the Arguments.
 */
#include "arguments.h"

#include "version.h"

#include <cstdio>

namespace thermkit {

namespace {

void write(std::FILE *to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

} // namespace

Arguments parse_arguments(int argc, const char *const *argv) noexcept {
    bool help = false;
    bool version = false;
    bool dry_run = false;
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        // A null entry reads as an empty argument, which matches no option and ends as Misuse.
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (!operands_only && arg == "--")
            operands_only = true;
        else if (!operands_only && (arg == "-h" || arg == "--help"))
            help = true;
        else if (!operands_only && arg == "--version")
            version = true;
        else if (!operands_only && (arg == "-n" || arg == "--dry-run"))
            dry_run = true;
        else
            return {Action::Misuse, arg};
    }
    // Decided after the loop, so a bad argument wins wherever it stands: "--help foo" is Misuse.
    if (help)
        return {Action::Help, {}};
    if (version)
        return {Action::Version, {}};
    return {dry_run ? Action::DryRun : Action::Run, {}};
}

int answer_without_scheduler(const Arguments &arguments, std::string_view tool,
                             std::string_view usage) noexcept {
    switch (arguments.action) {
    case Action::Help:
        write(stdout, usage);
        return 0;
    case Action::Version:
        std::printf("%.*s (thermkit) %.*s\n", static_cast<int>(tool.size()), tool.data(),
                    static_cast<int>(kVersion.size()), kVersion.data());
        return 0;
    case Action::Misuse: {
        const std::string_view arg = arguments.offending;
        // The size test keeps arg[0] off an empty view and makes a lone "-" an unexpected
        // argument, while "-x" is an unknown option.
        const bool option = arg.size() > 1 && arg[0] == '-';
        std::fprintf(stderr, "%.*s: %s '%.*s'\n", static_cast<int>(tool.size()), tool.data(),
                     option ? "unknown option" : "unexpected argument",
                     static_cast<int>(arg.size()), arg.data());
        write(stderr, usage);
        return 2;
    }
    case Action::Run:
    case Action::DryRun:
        break;
    }
    return -1;
}

} // namespace thermkit
