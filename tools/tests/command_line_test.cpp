// The tools' options against a private scheduler that holds kit queues:
// help, version and bad arguments answer without asking it anything, a dry
// run changes nothing and names what a real run then does.
#include "param_names.h"
#include "private_cupsd.h"
#include "queue_fixtures.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <tuple>

namespace thermkit::test {
namespace {

namespace fs = std::filesystem;

Device attached(const std::string &make_and_model, const std::string &serial) {
    return {"direct", "thermemu://emulated/" + serial, make_and_model, make_and_model, "", ""};
}

// The scheduler's queues, each with the PPD it keeps for it.
std::map<std::string, std::string> holdings(const PrivateCupsd &cupsd) {
    // Comparing two of these maps shows a queue that was added, removed or given another PPD. It
    // does not show a changed device URI or description.
    std::map<std::string, std::string> held;
    for (const std::string &name : cupsd.queue_names())
        held[name] = read_file(cupsd.queue_ppd(name));
    return held;
}

// Two kit queues (the first matches two table rows), one of another make,
// and devices for three kit queues beside one of another make.
class ToolsWithKitQueues : public PrivateCupsdTest {
  protected:
    void SetUp() override {
        PrivateCupsdTest::SetUp();
        cupsd().add_queue("stale1", kit_ppd("Thermkit LT-20.ppd"));
        cupsd().add_queue("stale2", kit_ppd("Thermkit LT-104 HR.ppd"));
        cupsd().add_queue("theirs", ppd_reporting(cupsd().dir(), "Othermake Label 4"));
        // The last device has a generic make-and-model, so only its URI names a kit model:
        // Thermkit%20LT-101%20Wi-Fi decodes to "Thermkit LT-101 Wi-Fi".
        cupsd().set_devices(
            {attached("Thermkit LT-21", "1"),
             attached("Thermkit LT-20 HR", "2"),
             attached("Othermake Label 4", "3"),
             {"network",
              "dnssd://Thermkit%20LT-101%20Wi-Fi%20%5BEMU9%5D._pdl-datastream._tcp.local/",
              "Generic Label Printer", "Generic Label Printer", "", ""}});
    }

    ProcessResult run_tool(const std::string &tool, const std::vector<std::string> &args) {
        std::vector<std::string> argv{"bin/" + tool};
        argv.insert(argv.end(), args.begin(), args.end());
        return cupsd().run(argv);
    }
};

// Usage, Version and DryRun expect exit status 0, Misuse expects 2. All but DryRun must also come
// out the same with the scheduler stopped.
enum class Answer { Usage, Version, Misuse, DryRun };

struct OptionCase {
    const char *label;
    std::vector<std::string> args;
    Answer answer;
    std::string complaint; // for misuse: the line before the usage, after "TOOL: "
};

// googletest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.label;
}

class Options : public ToolsWithKitQueues,
                public ::testing::WithParamInterface<std::tuple<std::string, OptionCase>> {};

TEST_P(Options, ChangeNoQueue) {
    const auto &[tool, c] = GetParam();
    const std::map<std::string, std::string> before = holdings(cupsd());
    const std::string log_before = cupsd().access_log();

    const ProcessResult result = run_tool(tool, c.args);

    // Read before holdings() is called again below, so that requests made by that call cannot be
    // taken for the tool's. The log_before snapshot follows the first holdings() call for the same
    // reason.
    const std::string log = cupsd().access_log();
    // The tool's requests are cut out by length, which only works if the old log is still an
    // unchanged prefix of the new one.
    ASSERT_TRUE(log.starts_with(log_before)) << log;
    const std::string requests = log.substr(log_before.size());
    EXPECT_EQ(holdings(cupsd()), before);
    // This catches what holdings() cannot: a modify request that leaves names and PPDs alone, or a
    // change to a class. The spaces around each name make it match as a whole word of the log
    // line.
    for (const char *operation : {" CUPS-Delete-Printer ", " CUPS-Add-Modify-Printer ",
                                  " CUPS-Delete-Class ", " CUPS-Add-Modify-Class "})
        EXPECT_EQ(requests.find(operation), std::string::npos) << requests;

    const std::string usage = "Usage: " + tool + " [-n | --dry-run]\n";
    switch (c.answer) {
    case Answer::Usage:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(result.out.starts_with(usage)) << result.out;
        for (const char *option : {"-n, --dry-run", "-h, --help", "--version", "Deletes"})
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        EXPECT_EQ(result.err, "");
        break;
    case Answer::Version:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, tool + " (thermkit) " + std::string(kVersion) + "\n");
        EXPECT_EQ(result.err, "");
        break;
    case Answer::Misuse:
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        // Standard error must be the complaint line followed by exactly what --help prints on
        // standard output, so both texts have to stay one. The extra run does no harm to the
        // request check below, as the requests were cut from the log before it.
        EXPECT_EQ(result.err, tool + ": " + c.complaint + "\n" + run_tool(tool, {"--help"}).out);
        break;
    case Answer::DryRun:
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        // The loop below would pass on empty output, so that is ruled out first.
        EXPECT_FALSE(result.out.empty());
        for (const std::string &line : lines_of(result.out))
            EXPECT_TRUE(line.starts_with("would ")) << line;
        break;
    }
    // A dry run has to ask the scheduler for queues and devices, so the two checks that follow
    // cannot hold for it.
    if (c.answer == Answer::DryRun)
        return;

    // Not one request, and without a scheduler the same answer.
    EXPECT_EQ(requests, "");
    // With the scheduler down, a tool that contacted it before looking at its arguments would now
    // fail or print something else.
    cupsd().stop();
    const ProcessResult without = run_tool(tool, c.args);
    EXPECT_EQ(without.exit_status, result.exit_status);
    EXPECT_EQ(without.out, result.out);
    EXPECT_EQ(without.err, result.err);
}

// Two tools times ten cases make twenty tests. "--help -x" is expected to be misuse, not help: the
// arguments after --help still count, while "-n --help" is valid and answers with the usage.
INSTANTIATE_TEST_SUITE_P(
    Cases, Options,
    ::testing::Combine(
        ::testing::Values("queueinstall", "queueremove"),
        ::testing::Values(OptionCase{"help", {"--help"}, Answer::Usage, ""},
                          OptionCase{"short help", {"-h"}, Answer::Usage, ""},
                          OptionCase{"help and a dry run", {"-n", "--help"}, Answer::Usage, ""},
                          OptionCase{"version", {"--version"}, Answer::Version, ""},
                          OptionCase{"unknown option",
                                     {"--frobnicate"},
                                     Answer::Misuse,
                                     "unknown option '--frobnicate'"},
                          OptionCase{"unknown option after help",
                                     {"--help", "-x"},
                                     Answer::Misuse,
                                     "unknown option '-x'"},
                          OptionCase{
                              "operand", {"LT-20"}, Answer::Misuse, "unexpected argument 'LT-20'"},
                          OptionCase{"operand after a dry run",
                                     {"--dry-run", "now"},
                                     Answer::Misuse,
                                     "unexpected argument 'now'"},
                          OptionCase{"dry run", {"--dry-run"}, Answer::DryRun, ""},
                          OptionCase{"short dry run", {"-n"}, Answer::DryRun, ""})),
    [](const ::testing::TestParamInfo<std::tuple<std::string, OptionCase>> &param) {
        // Test names may hold only letters, digits and underscores, and must differ.
        // "queueinstall" with "help and a dry run" becomes queueinstall_help_and_a_dry_run.
        std::string name = std::get<0>(param.param) + "_" + std::get<1>(param.param).label;
        // The cast is needed because isalnum is undefined for negative char values.
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A dry run's lines: the queues it would delete (name, make-and-model) and
// those it would create (name, device URI, PPD file under the build tree).
struct WouldDo {
    std::map<std::string, std::string> deleted;
    std::map<std::string, std::pair<std::string, std::string>> created;
};

WouldDo parse_dry_run(const std::string &out) {
    WouldDo would;
    const std::string del = "would delete queue ";
    const std::string create = "would create queue ";
    for (const std::string &line : lines_of(out)) {
        if (line.starts_with(del) && line.ends_with(")")) {
            // In "would delete queue stale1 (Thermkit LT-20)" the prefix is 19 characters and " ("
            // is found at 25, so the name is the 6 characters from 19. The model starts at 27 and
            // is 42 - 25 - 3 = 14 long; the 3 stands for " (" and the closing parenthesis.
            const std::size_t open = line.find(" (", del.size());
            would.deleted[line.substr(del.size(), open - del.size())] =
                line.substr(open + 2, line.size() - open - 3);
        } else if (line.starts_with(create)) {
            // The separators are 5 and 6 characters long, hence the offsets below. The PPD path
            // comes last and runs to the end of the line, so it may contain spaces. If " for " is
            // missing, the second search starts at npos and gives npos too.
            const std::size_t for_at = line.find(" for ", create.size());
            const std::size_t with_at = line.find(" with ", for_at);
            if (for_at == std::string::npos || with_at == std::string::npos) {
                ADD_FAILURE() << "no URI and PPD: " << line;
                continue;
            }
            would.created[line.substr(create.size(), for_at - create.size())] = {
                line.substr(for_at + 5, with_at - for_at - 5), line.substr(with_at + 6)};
        } else {
            // Unknown lines fail the test instead of being skipped, so a "would not create" line
            // cannot go unnoticed here.
            ADD_FAILURE() << "not a dry run's line: " << line;
        }
    }
    return would;
}

class DryRun : public ToolsWithKitQueues, public ::testing::WithParamInterface<std::string> {};

TEST_P(DryRun, NamesWhatARealRunThenDoes) {
    const std::string tool = GetParam();
    const std::map<std::string, std::string> before = holdings(cupsd());
    // Noted now because the real run deletes some of these queues, and their make-and-model could
    // not be asked for afterwards.
    std::map<std::string, std::string> makes_and_models;
    for (const auto &[name, ppd] : before)
        makes_and_models[name] = cupsd().queue(name)->make_and_model;

    const ProcessResult dry = run_tool(tool, {"--dry-run"});
    ASSERT_EQ(dry.exit_status, 0) << dry.err;
    const WouldDo would = parse_dry_run(dry.out);
    // The real run must start from the state the dry run described; otherwise the comparisons
    // below mean nothing.
    ASSERT_EQ(holdings(cupsd()), before);

    const ProcessResult real = run_tool(tool, {});
    ASSERT_EQ(real.exit_status, 0) << real.err;
    const std::map<std::string, std::string> after = holdings(cupsd());

    // Deleted: the kit queues, each once, named with its make-and-model.
    std::map<std::string, std::string> deleted;
    for (const auto &[name, ppd] : before)
        if (!after.count(name))
            deleted[name] = makes_and_models[name];
    EXPECT_EQ(would.deleted, deleted);
    // The literal list keeps two empty maps from agreeing with each other, and shows that
    // "theirs", of another make, is left alone.
    EXPECT_EQ(would.deleted, (std::map<std::string, std::string>{
                                 {"stale1", "Thermkit LT-20"}, {"stale2", "Thermkit LT-104 HR"}}));

    // Created: each queue with that device URI and that PPD.
    std::set<std::string> created;
    for (const auto &[name, ppd] : after)
        if (!before.count(name))
            created.insert(name);
    std::set<std::string> would_create;
    for (const auto &[name, what] : would.created) {
        would_create.insert(name);
        const std::optional<Queue> queue = cupsd().queue(name);
        ASSERT_TRUE(queue) << name;
        EXPECT_EQ(queue->device_uri, what.first) << name;
        // The path in the dry run's line is relative to the build directory. The PPD the scheduler
        // keeps must equal that file byte for byte.
        EXPECT_EQ(after.at(name), read_file(PrivateCupsd::build_dir() / what.second)) << name;
    }
    EXPECT_EQ(would_create, created);
    // queueremove must announce no new queue, while queueinstall must announce at least one with
    // these devices, so the loop above really ran for it.
    EXPECT_EQ(would_create.empty(), tool == "queueremove");
}

INSTANTIATE_TEST_SUITE_P(Tools, DryRun, ::testing::Values("queueinstall", "queueremove"),
                         thermkit_test::Named());

} // namespace
} // namespace thermkit::test
