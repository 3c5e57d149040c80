// Faults of the queue tools' peers, against a real private scheduler: it
// stops in the middle of a run, refuses every administration request, or
// reports hostile devices. Nothing may crash, every line printed is one of
// the designed messages, and a run exits 1 exactly when it reported a
// failure on standard error.
//
// The stop times come from a fixed seed; THERMKIT_FAULT_SEED=N explores
// others (failures print the seed).
#include "models.h"
#include "private_cupsd.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace thermkit::test {
namespace {

namespace fs = std::filesystem;

unsigned FaultSeed() {
    const char *seed = std::getenv("THERMKIT_FAULT_SEED");
    return seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261218u;
}

fs::path KitPpd(std::size_t row) {
    return kit_ppd(cell_text(printerPPDs[row]));
}

Device Attached(std::size_t row, const std::string &serial) {
    const std::string model(cell_text(printerModels[row]));
    return {"direct", "thermemu://emulated/" + serial, model, model, "", ""};
}

Device Wifi(std::size_t row, const std::string &serial) {
    return {"network",
            "dnssd://" + std::string(cell_text(wifiPrinterURI[row])) + "%20%5B" + serial +
                "%5D._pdl-datastream._tcp.local/",
            "Generic Label Printer",
            "Generic Label Printer",
            "",
            ""};
}

// The lines the tools are designed to print, and nothing else. The removal
// pass prints each destination's make-and-model as it is, so those are
// given by the test.
bool IsDesignedLine(const std::string &line, const std::set<std::string> &makesAndModels) {
    static const std::set<std::string> kExact = {"find ", "connect server", "Connect CUPS",
                                                 "success!"};
    static const char *const kPrefixes[] = {
        "class is ",
        "add device-uri and num_options is ",
        "ppds/",
        "name is ",
        "lpadmin: ",
        "Unable to connect to server:",
        "Unable to connect to CUPS:",
        "Find ",
        "Device URI of ",
    };
    if (kExact.count(line) || makesAndModels.count(line))
        return true;
    for (const char *prefix : kPrefixes)
        if (line.starts_with(prefix))
            return true;
    return false;
}

// A failure as the tools report it on standard error, naming the scheduler.
// The one other line they may write there is the note that no supported
// printer was found.
bool IsFailureLine(const std::string &line, const std::string &tool, const std::string &server) {
    return line.starts_with(tool + ": ") &&
           line.find(" at " + server + " failed: ") != std::string::npos;
}

const std::string kNoneFound =
    "queueinstall: no supported printer found; `lpinfo -v` lists what CUPS sees";

// The failure lines of a run; every other line must be designed.
std::vector<std::string> ExpectDesignedOutput(const ProcessResult &result,
                                              const std::set<std::string> &makesAndModels,
                                              const PrivateCupsd &cupsd, const std::string &tool,
                                              const std::string &context) {
    SCOPED_TRACE(context + " (seed " + std::to_string(FaultSeed()) + ")");
    for (const std::string &line : lines_of(result.out))
        EXPECT_TRUE(IsDesignedLine(line, makesAndModels)) << "undesigned line: " << line;
    std::vector<std::string> failures;
    for (const std::string &line : lines_of(result.err)) {
        if (IsFailureLine(line, tool, cupsd.server()))
            failures.push_back(line);
        else
            EXPECT_EQ(line, kNoneFound) << "undesigned line on standard error";
    }
    EXPECT_EQ(result.exit_status, failures.empty() ? 0 : 1) << result.err;
    return failures;
}

// Runs the tool and stops the scheduler after `delay`, while the tool may be
// in any of its passes; the tool's own output and exit status come back.
ProcessResult RunAndStopAfter(const PrivateCupsd &cupsd, const std::string &tool,
                              std::chrono::microseconds delay) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", static_cast<double>(delay.count()) / 1e6);
    return cupsd.run({"sh", "-c",
                      tool + " & tool=$!; sleep " + std::string(seconds) +
                          "; sh \"$0\" stop \"$1\" >&2; wait $tool",
                      PrivateCupsd::script_path().string(), cupsd.dir().string()});
}

// Ten attached printers of different rows and two Wi-Fi printers.
std::vector<Device> ManyPrinters() {
    std::vector<Device> devices;
    for (std::size_t row = 0; row < 10; row++)
        devices.push_back(Attached(row * 5 % kModelRowCount, std::to_string(row)));
    devices.push_back(Wifi(1, "W1"));
    devices.push_back(Wifi(4, "W4"));
    return devices;
}

std::set<std::string> MakesAndModelsOf(const PrivateCupsd &cupsd) {
    std::set<std::string> all;
    for (const std::string &name : cupsd.queue_names())
        all.insert(cupsd.queue(name)->make_and_model);
    return all;
}

TEST(ToolFaults, SchedulerStoppingAtRandomMomentsOfQueueinstallLeavesDesignedMessages) {
    std::mt19937 random(FaultSeed());
    const std::vector<Device> devices = ManyPrinters();
    // How long an undisturbed run takes here; the stops fall within it.
    std::chrono::microseconds whole{};
    std::set<std::string> makesAndModels;
    {
        PrivateCupsd cupsd;
        cupsd.set_devices(devices);
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult first = cupsd.run({"bin/queueinstall"});
        whole = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
        makesAndModels = MakesAndModelsOf(cupsd);
        EXPECT_TRUE(
            ExpectDesignedOutput(first, {}, cupsd, "queueinstall", "undisturbed run").empty());
        const std::vector<std::string> lines = lines_of(first.out);
        ASSERT_EQ(std::count(lines.begin(), lines.end(), "success!"), 12) << first.out;
    }
    for (int trial = 0; trial < 4; trial++) {
        PrivateCupsd cupsd;
        cupsd.set_devices(devices);
        // A second run: the removal pass finds the first run's queues.
        ASSERT_EQ(cupsd.run({"bin/queueinstall"}).exit_status, 0);
        const std::chrono::microseconds delay{
            std::uniform_int_distribution<long long>(0, 2 * whole.count())(random)};
        const ProcessResult result = RunAndStopAfter(cupsd, "bin/queueinstall", delay);
        const std::string context = "stopped after " + std::to_string(delay.count()) + " us";
        ExpectDesignedOutput(result, makesAndModels, cupsd, "queueinstall", context);
        // A run that reports no failure made every queue.
        const std::vector<std::string> lines = lines_of(result.out);
        if (result.exit_status == 0) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "success!"), 12) << context << "\n"
                                                                              << result.out;
        }
    }
}

TEST(ToolFaults, SchedulerStoppingAtRandomMomentsOfQueueremoveLeavesDesignedMessages) {
    std::mt19937 random(FaultSeed() + 1);
    for (int trial = 0; trial < 3; trial++) {
        PrivateCupsd cupsd;
        for (std::size_t row = 0; row < 8; row++)
            cupsd.add_queue("stale" + std::to_string(row), KitPpd(row * 7 % kModelRowCount));
        const std::set<std::string> makesAndModels = MakesAndModelsOf(cupsd);
        const std::chrono::microseconds delay{
            std::uniform_int_distribution<long long>(0, 150000)(random)};
        const ProcessResult result = RunAndStopAfter(cupsd, "bin/queueremove", delay);
        const std::string context = "stopped after " + std::to_string(delay.count()) + " us";
        ExpectDesignedOutput(result, makesAndModels, cupsd, "queueremove", context);
        // A run that reports no failure went through every queue.
        if (result.exit_status == 0) {
            EXPECT_EQ(lines_of(result.out).size(), 8u) << context << "\n" << result.out;
        }
    }
}

// --- refused requests ------------------------------------------------------

// From now on the scheduler refuses every administration request: its
// policy asks for a user nobody has, and cupsd takes it in on SIGHUP. (The
// /admin location cannot refuse: cupsd always lets localhost through it.)
void DenyAdmin(const PrivateCupsd &cupsd) {
    const fs::path conf = cupsd.dir() / "cupsd.conf";
    std::string text = read_file(conf);
    const std::size_t at = text.find("  <Limit All>\n");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at, "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class "
                    "CUPS-Delete-Class>\n    AuthType Basic\n    Require user thermkit-nobody\n"
                    "  </Limit>\n");
    std::ofstream(conf, std::ios::trunc) << text;

    auto reloads = [&] {
        const std::string log = cupsd.error_log();
        std::size_t count = 0;
        for (std::size_t p = 0; (p = log.find("Full reload complete.", p)) != std::string::npos;
             p++)
            count++;
        return count;
    };
    const std::size_t before = reloads();
    const pid_t pid = std::stoi(read_file(cupsd.dir() / "cupsd.pid"));
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    for (int attempt = 0; attempt < 200 && reloads() == before; attempt++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(reloads(), before) << "the scheduler did not reload its configuration";
}

// The tools as an administrator without the rights runs them. In a session
// of their own they have no terminal, so libcups cannot ask for a password
// and gives up at once.
ProcessResult RunWithoutRights(const PrivateCupsd &cupsd, const std::string &tool) {
    return cupsd.run({"setsid", "-w", tool});
}

class RefusingScheduler : public PrivateCupsdTest {};

// The line of a refusal for want of rights.
std::string Refused(const PrivateCupsd &cupsd, const std::string &tool, const std::string &action,
                    const std::string &reason) {
    return tool + ": " + action + " at " + cupsd.server() + " failed: " + reason + " (run " + tool +
           " as root or as a member of the lpadmin group)";
}

TEST_F(RefusingScheduler, QueueinstallReportsEachRefusalAndChangesNothing) {
    cupsd().add_queue("stale", KitPpd(2));
    cupsd().set_devices({Attached(0, "1"), Wifi(1, "W1")});
    const std::set<std::string> makesAndModels = MakesAndModelsOf(cupsd());
    DenyAdmin(cupsd());

    const ProcessResult result = RunWithoutRights(cupsd(), "bin/queueinstall");

    const std::vector<std::string> failures =
        ExpectDesignedOutput(result, makesAndModels, cupsd(), "queueinstall", "admin denied");
    EXPECT_EQ(result.exit_status, 1);
    const std::vector<std::string> lines = lines_of(result.out);
    // One refusal for the attached printer's queue, one for the Wi-Fi one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "lpadmin: Unauthorized"), 2) << result.out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "success!"), 0) << result.out;
    // The refused delete and both refused queues, on standard error.
    EXPECT_EQ(failures,
              (std::vector<std::string>{
                  Refused(cupsd(), "queueinstall", "deleting queue stale", "Unauthorized"),
                  Refused(cupsd(), "queueinstall", "creating queue LT-20", "Unauthorized"),
                  Refused(cupsd(), "queueinstall", "creating queue LT-21_Wi-Fi", "Unauthorized")}))
        << result.err;
    EXPECT_EQ(cupsd().queue_names(), std::vector<std::string>{"stale"});
}

TEST_F(RefusingScheduler, QueueremoveReportsEachRefusedDeleteAndLeavesTheQueues) {
    cupsd().add_queue("stale1", KitPpd(0));
    cupsd().add_queue("stale2", KitPpd(3));
    const std::set<std::string> makesAndModels = MakesAndModelsOf(cupsd());
    DenyAdmin(cupsd());

    const ProcessResult result = RunWithoutRights(cupsd(), "bin/queueremove");

    const std::vector<std::string> failures =
        ExpectDesignedOutput(result, makesAndModels, cupsd(), "queueremove", "admin denied");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(lines_of(result.out).size(), 2u) << result.out; // the two make-and-model lines
    // stale1 matches two rows: a delete for each, both refused.
    std::vector<std::string> sorted = failures;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{
                  Refused(cupsd(), "queueremove", "deleting queue stale1", "Unauthorized"),
                  Refused(cupsd(), "queueremove", "deleting queue stale1", "Unauthorized"),
                  Refused(cupsd(), "queueremove", "deleting queue stale2", "Unauthorized")}))
        << result.err;
    EXPECT_EQ(cupsd().queue_names().size(), 2u);
}

// --- hostile devices ---------------------------------------------------------

constexpr std::size_t kHostileLengths[] = {0, 49, 50, 253, 254, 5000};

// Exactly n bytes: the start, then quotes, percent escapes, spaces (when
// allowed) and non-ASCII bytes, valid UTF-8 and not, in turn.
std::string Hostile(std::size_t n, const std::string &start, bool spaces) {
    static const std::string kPieces[] = {"\"", "%41",  " ",  "\xC3\xA9", "'",
                                          "%",  "\xFF", "%2", "\\",       "\xE2\x82"};
    std::string text = start.substr(0, n);
    for (std::size_t i = 0; text.size() < n; i++)
        if (spaces || kPieces[i % std::size(kPieces)] != " ")
            text += kPieces[i % std::size(kPieces)];
    text.resize(n);
    return text;
}

struct HostileDevice {
    std::string deviceClass, uri, makeAndModel;
    std::string Line() const {
        return Device{deviceClass, uri, makeAndModel, makeAndModel, "", ""}.line();
    }
};

// A backend that reports the test's device lines as they are, whatever
// their scheme (thermemu reports only lines it can parse).
fs::path VerbatimBackend(const fs::path &dir) {
    const fs::path path = dir / "verbatim";
    std::ofstream(path) << "#!/bin/sh\n"
                           "# Discovery only: the test's device lines, once.\n"
                           "[ $# -eq 0 ] && [ \"$(basename \"$0\")\" = thermemu ] && "
                           "cat \"$THERMEMU_DEVICES\"\n"
                           "exit 0\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

class HostileDevices : public PrivateCupsdTest {
  protected:
    // The scheduler copies the backend as it starts.
    CupsdOptions cupsd_options() const override {
        CupsdOptions options;
        options.backend = VerbatimBackend(backendDir_.path());
        return options;
    }

  private:
    testsupport::TempDir backendDir_;
};

TEST_F(HostileDevices, GetTheirDeviceLinesAndNothingBreaks) {
    std::vector<HostileDevice> devices = {
        {"direct", "thermemu://clean/1", std::string(cell_text(printerModels[0]))}};
    const std::string model(cell_text(printerModels[1]));
    const std::string wifiFragment(cell_text(wifiPrinterURI[2]));
    for (std::size_t n : kHostileLengths) {
        // A make-and-model of every length, matching no row.
        devices.push_back(
            {"direct", "thermemu://hostile/" + std::to_string(n), Hostile(n, "Hostile ", true)});
        // A supported printer behind a URI of every length.
        devices.push_back({"direct", Hostile(n, "thermemu://hostile/", false), model});
        // A Wi-Fi printer whose URI holds the service fragment, when it fits.
        devices.push_back({"network", Hostile(n, "dnssd://" + wifiFragment + "%20", false),
                           Hostile(n, "Generic ", true)});
    }
    std::string lines;
    for (const HostileDevice &d : devices)
        lines += d.Line() + "\n";
    std::ofstream(cupsd().dir() / "devices", std::ios::trunc | std::ios::binary) << lines;

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    // Device URIs the scheduler refuses fail their queue's option push.
    for (const std::string &failure :
         ExpectDesignedOutput(result, {}, cupsd(), "queueinstall", "hostile devices"))
        EXPECT_TRUE(failure.starts_with("queueinstall: setting the options and PPD of queue "))
            << failure;
    // What the scheduler makes of the hostile lines differs from one
    // discovery to the next (long lines are cut where its reads end), so the
    // output is checked against itself: no device line twice, and every one
    // whose make-and-model matches a row starts that row's install.
    const std::vector<std::string> out = lines_of(result.out);
    std::set<std::string> deviceLines;
    std::size_t rowMatches = 0;
    for (const std::string &line : out) {
        if (!line.starts_with("class is "))
            continue;
        EXPECT_TRUE(deviceLines.insert(line).second) << "twice: " << line;
        const std::size_t make = line.find(" model is ");
        if (make == std::string::npos)
            continue;
        const std::string makeAndModel = line.substr(make + 10);
        for (std::size_t row = 0; row < kModelRowCount; row++)
            rowMatches += makeAndModel == cell_text(printerModels[row]);
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), "find "), rowMatches) << result.out;
    // A well-behaved printer reported before the hostile ones still gets its queue.
    EXPECT_GE(std::count(out.begin(), out.end(), "success!"), 1) << result.out;
    const std::optional<Queue> clean = cupsd().queue(std::string(cell_text(printerNames[0])));
    ASSERT_TRUE(clean) << result.out;
    EXPECT_EQ(clean->device_uri, "thermemu://clean/1");
}

} // namespace
} // namespace thermkit::test
