// The queue tools' command line, read on its own.
#include "arguments.h"
#include "param_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace thermkit {
namespace {

// Feeds argument lists to parse_arguments and checks the action chosen and the argument blamed for
// a misuse. Each case holds only what follows the program's name; the test body puts "tool" in
// front and a null pointer behind, as main would receive them. The offending text stays empty
// unless the action is Misuse.
struct ArgumentsCase {
    std::vector<const char *> args; // after the program's name
    Action action;
    std::string offending;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ArgumentsCase. The quotes keep an empty argument visible, as in: tool ''.
void PrintTo(const ArgumentsCase &c, std::ostream *os) {
    *os << "tool";
    for (const char *arg : c.args)
        *os << " '" << arg << "'";
}

class ParseArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ParseArguments, GiveTheActionOrTheArgumentThatIsNotAnOption) {
    std::vector<const char *> argv{"tool"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    argv.push_back(nullptr);

    // The closing null is not counted: for "-n" "now" the vector holds four entries and argc is 3.
    const Arguments arguments = parse_arguments(static_cast<int>(argv.size() - 1), argv.data());

    EXPECT_EQ(arguments.action, GetParam().action);
    EXPECT_EQ(arguments.offending, GetParam().offending);
}

// A lone "--" is accepted and still means Run, but "-n" after it is an operand and so a misuse. A
// misuse also beats help, as "--help" "-x" shows. For the empty argument the offending text is ""
// too, so only the action tells it from a valid line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseArguments,
    ::testing::Values(ArgumentsCase{{}, Action::Run, ""}, ArgumentsCase{{"--"}, Action::Run, ""},
                      ArgumentsCase{{"-n"}, Action::DryRun, ""},
                      ArgumentsCase{{"--dry-run", "-n"}, Action::DryRun, ""},
                      ArgumentsCase{{"-h"}, Action::Help, ""},
                      ArgumentsCase{{"--help"}, Action::Help, ""},
                      ArgumentsCase{{"-n", "--version", "-h"}, Action::Help, ""},
                      ArgumentsCase{{"--version"}, Action::Version, ""},
                      ArgumentsCase{{"-n", "--version"}, Action::Version, ""},
                      // Anything else, wherever it stands, and whatever else is given.
                      ArgumentsCase{{"--frobnicate"}, Action::Misuse, "--frobnicate"},
                      ArgumentsCase{{"--help", "-x"}, Action::Misuse, "-x"},
                      ArgumentsCase{{"-hn"}, Action::Misuse, "-hn"},
                      ArgumentsCase{{"--dry-run=yes"}, Action::Misuse, "--dry-run=yes"},
                      ArgumentsCase{{"--HELP"}, Action::Misuse, "--HELP"},
                      ArgumentsCase{{"LT-20"}, Action::Misuse, "LT-20"},
                      ArgumentsCase{{"-n", "now"}, Action::Misuse, "now"},
                      ArgumentsCase{{"-"}, Action::Misuse, "-"},
                      ArgumentsCase{{""}, Action::Misuse, ""},
                      ArgumentsCase{{"--", "-n"}, Action::Misuse, "-n"}),
    thermkit_test::Numbered());

} // namespace
} // namespace thermkit
