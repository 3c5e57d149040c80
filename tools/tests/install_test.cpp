// queueinstall, its discovery passes and the option push, against a private
// scheduler whose thermemu backend reports the devices each test chooses.
#include "admin.h"
#include "capture.h"
#include "process_state.h"
#include "discovery.h"
#include "ppd_options.h"
#include "private_cupsd.h"
#include "param_names.h"

#include <gtest/gtest.h>

#include <cups/adminutil.h>
#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace thermkit::test {
namespace {

namespace fs = std::filesystem;

// This must match the tool's wording exactly, since model_pass_block() finds a device's section by
// comparing whole lines with it.
std::string device_line(const Device &d) {
    return "class is " + d.device_class + " and uri is " + d.uri + " model is " + d.make_and_model;
}

// The lines the model pass prints for a device after its device line. The
// order of devices is the scheduler's; the Wi-Fi pass starts with "Find ".
std::vector<std::string> model_pass_block(const std::string &out, const Device &device) {
    // The result is empty both when the device line is missing and when nothing was printed after
    // it. Tests that expect an empty block therefore check the device line separately where that
    // matters.
    const std::vector<std::string> lines = lines_of(out);
    std::vector<std::string> block;
    bool inside = false;
    for (const std::string &line : lines) {
        // The order of the three steps matters. A new device line or "Find " first ends the
        // current block, then lines are collected, and only then is the wanted device line
        // recognised, which keeps that line itself out of the block.
        if (line.starts_with("class is ") || line.starts_with("Find "))
            inside = false;
        if (inside)
            block.push_back(line);
        if (line == device_line(device))
            inside = true;
    }
    return block;
}

// The Wi-Fi pass's lines for a queue, from its "Find" line to its last one.
std::vector<std::string> wifi_pass_block(const std::string &out, const std::string &queue) {
    const std::vector<std::string> lines = lines_of(out);
    std::vector<std::string> block;
    bool inside = false;
    for (const std::string &line : lines) {
        // Here the start is decided before collecting, so the "Find" line is part of the block,
        // unlike in model_pass_block(). A "Find" line for another queue ends the block; without
        // one it runs to the end of the output.
        if (line.starts_with("Find "))
            inside = line == "Find " + queue + " and install it...";
        if (inside)
            block.push_back(line);
    }
    return block;
}

// The tool sends the user's name as printer-location, so the expected texts take it from the same
// libcups call rather than from a fixed string.
const std::string kUser = cupsUser();

const std::string kNoneFound =
    "queueinstall: no supported printer found; `lpinfo -v` lists what CUPS sees\n";

Device attached(const std::string &make_and_model, const std::string &serial = "1") {
    return {"direct",
            "thermemu://emulated/" + serial + "?serial=EMU" + serial,
            make_and_model,
            make_and_model + " (emulated)",
            "MFG:Thermkit;CMD:TSPL;",
            ""};
}

// The service fragment must already be percent-encoded, as it is put into the URI unchanged. The
// make-and-model is a separate argument so that a test can decide whether the device is
// recognisable by its model, by its URI or by both.
Device wifi(const std::string &service_fragment, const std::string &make_and_model,
            const std::string &scheme = "dnssd") {
    return {"network",
            scheme + "://" + service_fragment + "%20%5BEMU9%5D._pdl-datastream._tcp.local/",
            make_and_model,
            make_and_model,
            "",
            ""};
}

std::string socket_uri(const Device &d) {
    return "socket" + d.uri.substr(5);
}

struct AttachedCase {
    const char *label;
    std::string make_and_model;
    std::string ppd;                  // file in ppds/
    std::string queue;                // as the scheduler names it
    std::string info;                 // the table's queue name
    std::string queue_make_and_model; // *NickName of the PPD
};

void PrintTo(const AttachedCase &c, std::ostream *os) {
    *os << c.label;
}

class InstallAttached : public PrivateCupsdTest,
                        public ::testing::WithParamInterface<AttachedCase> {};

// A device of another make is offered beside the supported one, so the test also shows that
// queueinstall picks out the right one.
TEST_P(InstallAttached, CreatesAConfiguredQueueWithTheDesignedMessages) {
    const AttachedCase &c = GetParam();
    const Device device = attached(c.make_and_model);
    const Device stranger = attached("Othermake Label 4", "2");
    cupsd().set_devices({device, stranger});

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // enable_printer and set_printer_options: a type query and a change each.
    EXPECT_EQ(cupsd().count_operations("Get-Printer-Attributes"), 2);
    // Both counts are taken before queue_names() and queue() below, so that requests made by those
    // calls cannot add to them. Including the status in the text leaves rejected requests out of
    // this count.
    EXPECT_EQ(cupsd().count_operations("CUPS-Add-Modify-Printer successful-ok"), 2);
    const std::string ppd = "ppds/" + c.ppd;
    // The block is compared as a whole, so an added, missing or reordered message fails the test.
    // Sorted by name, device-uri comes first and printer-location last, whatever order the tool
    // adds them in.
    EXPECT_EQ(
        model_pass_block(result.out, device),
        (std::vector<std::string>{
            "find ", "add device-uri and num_options is 1", ppd, "connect server",
            // libcups keeps options sorted by name.
            "name is device-uri and value is " + device.uri, "name is ppd-name and value is " + ppd,
            "name is printer-info and value is " + c.info,
            "name is printer-is-shared and value is false",
            "name is printer-location and value is " + kUser, "success!"}))
        << result.out;
    // The other make's device is still listed, but nothing follows its line because no model
    // matches it.
    EXPECT_NE(result.out.find(device_line(stranger) + "\n"), std::string::npos) << result.out;
    EXPECT_TRUE(model_pass_block(result.out, stranger).empty()) << result.out;

    // The whole list is compared, which also proves that no queue was made for the other device.
    EXPECT_EQ(cupsd().queue_names(), std::vector<std::string>{c.queue});
    const std::optional<Queue> queue = cupsd().queue(c.queue);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->device_uri, device.uri);
    EXPECT_EQ(queue->make_and_model, c.queue_make_and_model);
    EXPECT_EQ(queue->info, c.info);
    EXPECT_EQ(queue->location, kUser);
    EXPECT_FALSE(queue->shared);
    EXPECT_EQ(queue->state, IPP_PSTATE_IDLE);
    EXPECT_TRUE(queue->accepting);
    // Defaults unchanged: the kit's file itself was sent, no copy is left.
    EXPECT_EQ(read_file(cupsd().queue_ppd(c.queue)), read_file(kit_ppd(c.ppd)));
    EXPECT_TRUE(cupsd().client_temp_files().empty());
}

// The queue name comes from the table, not from the model: "Thermkit LT-20 HR" has the table name
// "LT-20 (300 dpi)". The scheduler's name for it has underscores for the spaces and keeps the
// parentheses, while printer-info keeps the table's spelling.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallAttached,
    ::testing::Values(AttachedCase{"plain name", "Thermkit LT-21", "Thermkit LT-21.ppd", "LT-21",
                                   "LT-21", "Thermkit LT-21"},
                      AttachedCase{"name with space and parentheses", "Thermkit LT-20 HR",
                                   "Thermkit LT-20 HR.ppd", "LT-20_(300_dpi)", "LT-20 (300 dpi)",
                                   "Thermkit LT-20 HR"},
                      AttachedCase{"PPD named other than the model", "Thermkit LT-100",
                                   "Thermkit LT-100 Series.ppd", "LT-100", "LT-100",
                                   "Thermkit LT-100 Series"}),
    thermkit_test::Named());

class Install : public PrivateCupsdTest {};

TEST_F(Install, ModelPassPrintsEveryDeviceLine) {
    // None of these may match. The second is a kit model in lower case, so the comparison has to
    // respect case; the third has a 200-character model, which must be printed in full; the fourth
    // uses dnssd but names another make.
    const std::vector<Device> devices{
        attached("Othermake Label 4", "1"), attached("thermkit lt-21", "2"),
        attached(std::string(200, 'M'), "3"), wifi("Othermake%20Wi-Fi", "Othermake Wi-Fi Label")};
    cupsd().set_devices(devices);

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, kNoneFound);
    // One line per device and nothing more: neither pass may print a message about installing.
    EXPECT_EQ(lines_of(result.out).size(), devices.size()) << result.out;
    for (const Device &device : devices)
        EXPECT_NE(result.out.find(device_line(device) + "\n"), std::string::npos) << result.out;
    EXPECT_TRUE(cupsd().queue_names().empty());
}

TEST_F(Install, WifiDeviceGetsASocketQueueWithoutPrinterInfo) {
    // The generic make-and-model keeps the model pass from matching, so only the service name in
    // the URI can lead to this queue.
    const Device device = wifi("Thermkit%20LT-101%20Wi-Fi", "Generic Label Printer");
    cupsd().set_devices({device});

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(model_pass_block(result.out, device).empty()) << result.out;
    const std::string ppd = "ppds/Thermkit LT-101 Wi-Fi.ppd";
    EXPECT_EQ(
        wifi_pass_block(result.out, "LT-101 Wi-Fi"),
        (std::vector<std::string>{"Find LT-101 Wi-Fi and install it...", "Connect CUPS",
                                  "name is device-uri and value is " + socket_uri(device),
                                  "name is ppd-name and value is " + ppd,
                                  "name is printer-is-shared and value is false",
                                  "name is printer-location and value is " + kUser, "success!"}))
        << result.out;

    const std::optional<Queue> queue = cupsd().queue("LT-101_Wi-Fi");
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->device_uri, socket_uri(device));
    EXPECT_EQ(queue->make_and_model, "Thermkit LT-101 Wi-Fi");
    // No printer-info was sent: the scheduler shows the queue's own name.
    EXPECT_EQ(queue->info, "LT-101_Wi-Fi");
    EXPECT_EQ(queue->location, kUser);
    EXPECT_FALSE(queue->shared);
    EXPECT_EQ(queue->state, IPP_PSTATE_IDLE);
    EXPECT_TRUE(queue->accepting);
}

TEST_F(Install, WifiFragmentWithoutDnssdMatchesNothing) {
    // Differs from the device of the previous test only in its scheme, so the scheme alone must be
    // what prevents the match.
    const Device device = wifi("Thermkit%20LT-101%20Wi-Fi", "Generic Label Printer", "socket");
    cupsd().set_devices({device});

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    EXPECT_EQ(result.exit_status, 0);
    // Equality with the single device line also rules out a "Find" line from the Wi-Fi pass.
    EXPECT_EQ(result.out, device_line(device) + "\n");
    EXPECT_EQ(result.err, kNoneFound);
    EXPECT_TRUE(cupsd().queue_names().empty());
}

struct NoneFoundCase {
    const char *label;
    std::vector<Device> devices;
    std::vector<std::string> argv;
};

void PrintTo(const NoneFoundCase &c, std::ostream *os) {
    *os << c.label;
}

class NoSupportedPrinter : public PrivateCupsdTest,
                           public ::testing::WithParamInterface<NoneFoundCase> {};

TEST_P(NoSupportedPrinter, IsSaidOnStandardErrorAndTheRunSucceeds) {
    cupsd().set_devices(GetParam().devices);

    const ProcessResult result = cupsd().run(GetParam().argv);

    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, kNoneFound);
    // The queue list alone would not show a queue that was created and then removed again; the
    // count of requests does.
    EXPECT_EQ(cupsd().count_operations("CUPS-Add-Modify-Printer"), 0);
    EXPECT_TRUE(cupsd().queue_names().empty());
}

// "Thermkit LT-21 Deluxe" begins with the name of a kit model, so matching by prefix would wrongly
// install it. The dry run must give the same note as a real run.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoSupportedPrinter,
    ::testing::Values(
        NoneFoundCase{"no device at all", {}, {"bin/queueinstall"}},
        NoneFoundCase{"only other printers",
                      {attached("Othermake Label 4"), attached("Thermkit LT-21 Deluxe", "2"),
                       wifi("Othermake%20Wi-Fi", "Othermake Wi-Fi")},
                      {"bin/queueinstall"}},
        NoneFoundCase{"a dry run", {attached("Othermake Label 4")}, {"bin/queueinstall", "-n"}}),
    thermkit_test::Named());

TEST_F(Install, MainRowAndItsWifiTwinEndWithOneSocketQueue) {
    // This device is matched twice: by its make-and-model in the model pass and by its service
    // name in the Wi-Fi pass.
    const Device device = wifi("Thermkit%20LT-22%20Wi-Fi", "Thermkit LT-22 Wi-Fi");
    cupsd().set_devices({device});

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    EXPECT_EQ(result.exit_status, 0);
    const std::vector<std::string> model_block = model_pass_block(result.out, device);
    ASSERT_FALSE(model_block.empty()) << result.out;
    EXPECT_EQ(model_block.back(), "success!");
    const std::vector<std::string> wifi_block = wifi_pass_block(result.out, "LT-22 Wi-Fi");
    ASSERT_FALSE(wifi_block.empty()) << result.out;
    EXPECT_EQ(wifi_block.back(), "success!");

    // Both passes use the same queue name, so the second changes the queue of the first instead of
    // adding one. The socket URI replaces the dnssd one, while the info text stays because the
    // Wi-Fi pass sends no printer-info.
    EXPECT_EQ(cupsd().queue_names(), std::vector<std::string>{"LT-22_Wi-Fi"});
    const std::optional<Queue> queue = cupsd().queue("LT-22_Wi-Fi");
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->device_uri, socket_uri(device));
    EXPECT_EQ(queue->info, "LT-22 Wi-Fi") << "kept from the model pass";
}

TEST_F(Install, MissingPpdIsReportedAndLeavesTheEnabledQueueWithoutItsOptions) {
    const Device device = attached("Thermkit LT-20 HR");
    cupsd().set_devices({device});
    // PPDs are opened relative to the working directory. Here "ppds" exists but is empty, so the
    // file is missing. The program is given by its absolute path because "bin/queueinstall" does
    // not exist below this directory.
    const fs::path workdir = cupsd().dir() / "elsewhere";
    fs::create_directories(workdir / "ppds");

    const ProcessResult result =
        cupsd().run({(PrivateCupsd::build_dir() / "bin" / "queueinstall").string()}, workdir);

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "queueinstall: setting the options and PPD of queue LT-20_(300_dpi) at " +
                              cupsd().server() + " failed: ppds/Thermkit LT-20 HR.ppd: " +
                              std::strerror(ENOENT) + "\n");
    const std::vector<std::string> block = model_pass_block(result.out, device);
    // Nine lines are the four up to "connect server" plus the five options; a successful run has
    // "success!" as the tenth. The failure therefore comes after the options are printed.
    ASSERT_EQ(block.size(), 9u) << result.out;
    EXPECT_EQ(block[3], "connect server");
    EXPECT_EQ(block.back(), "name is printer-location and value is " + kUser);
    EXPECT_EQ(result.out.find("success!"), std::string::npos) << result.out;

    // enable_printer has already created the queue and made it accept jobs when the PPD turns out
    // to be missing. The options would have gone with the PPD in the second change, so URI, info
    // and model are still not the intended ones.
    const std::optional<Queue> queue = cupsd().queue("LT-20_(300_dpi)");
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->state, IPP_PSTATE_IDLE);
    EXPECT_TRUE(queue->accepting);
    EXPECT_NE(queue->device_uri, device.uri);
    EXPECT_NE(queue->info, "LT-20 (300 dpi)");
    EXPECT_NE(queue->make_and_model, "Thermkit LT-20 HR");
    EXPECT_FALSE(fs::exists(cupsd().queue_ppd("LT-20_(300_dpi)")));
    EXPECT_TRUE(cupsd().client_temp_files().empty());
}

TEST_F(Install, RunningAgainReplacesTheQueueOfTheEarlierRun) {
    const Device device = attached("Thermkit LT-104");
    cupsd().set_devices({device});
    // The first run must succeed, or the second would have no queue to replace.
    ASSERT_EQ(cupsd().run({"bin/queueinstall"}).exit_status, 0);

    const ProcessResult again = cupsd().run({"bin/queueinstall"});

    // Removing a queue prints its make-and-model, and this comes before the first device line
    // because old queues are deleted before discovery starts.
    EXPECT_EQ(lines_of(again.out).front(), "Thermkit LT-104") << "removal pass first";
    // The count covers both runs: the first found nothing to delete, so the one deletion belongs
    // to the second.
    EXPECT_EQ(cupsd().count_operations("CUPS-Delete-Printer successful-ok"), 1);
    EXPECT_EQ(cupsd().queue_names(), std::vector<std::string>{"LT-104"});
    EXPECT_EQ(model_pass_block(again.out, device).back(), "success!");
}

// The Wi-Fi rewrite fits a 255-byte buffer: "socket" and the URI after its
// five-character scheme, so device URIs of up to 253 characters.
struct LongUriCase {
    // Length of the device URI before the rewrite. At 253 the result is 6 + 248 = 254 characters,
    // which with the terminating null fills the 255 bytes; at 254 it would need 256.
    std::size_t length;
    bool installed;
};

void PrintTo(const LongUriCase &c, std::ostream *os) {
    *os << c.length << " characters";
}

class InstallLongUri : public PrivateCupsdTest,
                       public ::testing::WithParamInterface<LongUriCase> {};

TEST_P(InstallLongUri, RefusesAUriTooLongForTheSocketRewrite) {
    Device device = wifi("Thermkit%20LT-101%20Wi-Fi", "Generic Label Printer");
    device.uri += "?pad=";
    // Pads the URI to exactly the wanted length: it is 79 characters long here, so 174 are added
    // for 253. The subtraction is unsigned, so a length below 79 would wrap around to a huge
    // count.
    device.uri.append(GetParam().length - device.uri.size(), 'p');
    cupsd().set_devices({device});
    const std::string would =
        GetParam().installed
            ? "would create queue LT-101_Wi-Fi for " + socket_uri(device) +
                  " with ppds/Thermkit LT-101 Wi-Fi.ppd\n"
            : "would not create queue LT-101_Wi-Fi: device URI too long for a socket queue (" +
                  std::to_string(GetParam().length) + " characters, at most 253)\n";
    // The dry run comes first, while there is no queue yet. Its whole output must be this one
    // line, so it may not mention deleting anything.
    EXPECT_EQ(cupsd().run({"bin/queueinstall", "-n"}).out, would);

    const ProcessResult result = cupsd().run({"bin/queueinstall"});

    // A printer it refuses was still found: no note that none was.
    EXPECT_EQ(result.exit_status, 0);
    // The refusal is reported on standard output only, and the exit status stays 0.
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> block = wifi_pass_block(result.out, "LT-101 Wi-Fi");
    // back() is read below, so the block must hold more than its "Find" line for the check to mean
    // anything.
    ASSERT_GE(block.size(), 2u) << result.out;
    if (GetParam().installed) {
        EXPECT_EQ(block.back(), "success!");
        const std::optional<Queue> queue = cupsd().queue("LT-101_Wi-Fi");
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->device_uri, socket_uri(device));
    } else {
        EXPECT_EQ(block, (std::vector<std::string>{
                             "Find LT-101 Wi-Fi and install it...",
                             "Device URI of LT-101 Wi-Fi is too long for a socket queue (" +
                                 std::to_string(GetParam().length) +
                                 " characters, at most 253): not installed"}));
        EXPECT_TRUE(cupsd().queue_names().empty());
    }
}

// The first two lengths lie on either side of the limit; 900 shows that a URI far beyond the
// buffer is refused in the same way.
INSTANTIATE_TEST_SUITE_P(Lengths, InstallLongUri,
                         ::testing::Values(LongUriCase{253, true}, LongUriCase{254, false},
                                           LongUriCase{900, false}),
                         thermkit_test::Named());

struct UnreachableCase {
    std::vector<std::string> argv;
    // The name that starts the error line: the program's name without "bin/".
    std::string tool;
};

void PrintTo(const UnreachableCase &c, std::ostream *os) {
    for (const std::string &arg : c.argv)
        *os << arg << ' ';
}

class UnreachableScheduler : public PrivateCupsdTest,
                             public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableScheduler, IsReportedOnStandardErrorAndFailsTheRun) {
    cupsd().set_devices({attached("Thermkit LT-21")});
    // The queue gives both tools something to delete, so the empty standard output below shows
    // that they stop at the failed listing, not that there was nothing to do.
    cupsd().add_queue("stale", kit_ppd("Thermkit LT-21.ppd"));
    cupsd().stop();

    const ProcessResult result = cupsd().run(GetParam().argv);

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    // One line: the listing that could not be had, with the connection's
    // reason; nothing of discovery, which is not tried.
    const std::string start = GetParam().tool + ": listing the queues at " + cupsd().server() +
                              " failed: cannot connect: ";
    // The exact count matters: a second line would mean that the tool carried on after the listing
    // failed.
    ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with(start)) << result.err;
    // The 1 allows for the line end, so the message must have at least one character after the
    // prefix.
    EXPECT_GT(result.err.size(), start.size() + 1) << "a reason follows";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, UnreachableScheduler,
    ::testing::Values(UnreachableCase{{"bin/queueinstall"}, "queueinstall"},
                      UnreachableCase{{"bin/queueremove"}, "queueremove"},
                      UnreachableCase{{"bin/queueinstall", "--dry-run"}, "queueinstall"},
                      UnreachableCase{{"bin/queueremove", "-n"}, "queueremove"}),
    thermkit_test::Named());

// libcups marks cupsGetDevices deprecated; it is how discovery is asked for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::vector<Device> discover() {
    // The callback runs during the cupsGetDevices call, so handing it a pointer to this local
    // vector is fine. The call's status is not passed on; the caller has to check how many devices
    // came back.
    std::vector<Device> devices;
    cupsGetDevices(
        CUPS_HTTP_DEFAULT, CUPS_TIMEOUT_DEFAULT, CUPS_INCLUDE_ALL, CUPS_EXCLUDE_NONE,
        [](const char *device_class, const char *id, const char *info, const char *make_and_model,
           const char *uri, const char *location, void *user_data) {
            // The lambda captures nothing, as it must convert to a plain C function pointer; the
            // vector arrives through user_data. The fields of Device are in another order than the
            // callback's parameters. A null location becomes an empty string, since a std::string
            // must not be built from null.
            static_cast<std::vector<Device> *>(user_data)->push_back(
                {device_class, uri, make_and_model, info, id, location ? location : ""});
        },
        &devices);
    return devices;
}
#pragma GCC diagnostic pop

TEST_F(Install, SchedulerGoneAfterDiscoveryGivesEachPassItsMessage) {
    // Two devices for the model pass and one that only the Wi-Fi pass can recognise, so each kind
    // of message appears at least once.
    cupsd().set_devices({attached("Thermkit LT-21", "1"), attached("Thermkit LT-120", "2"),
                         wifi("Thermkit%20LT-102%20Wi-Fi", "Generic Label Printer")});
    // Has to come before discover(), which asks whatever server libcups is set to use in this
    // process. The scheduler is stopped only after the devices are known, so that the failure
    // falls between discovery and installation.
    cupsd().use_in_this_process();
    const std::vector<Device> devices = discover();
    ASSERT_EQ(devices.size(), 3u);
    cupsd().stop();

    // The callbacks, fed what discovery found, now meet a closed port.
    Report report("queueinstall");
    testsupport::CaptureFd capture(1);
    testsupport::CaptureFd capture_err(2);
    // Both passes see the full device list in the same order. Each pass gets its own DiscoveryRun,
    // but they share the report, so its failures add up over both.
    for (int pass : {kModelPass, kWifiPass}) {
        DiscoveryRun run{report, pass};
        for (const Device &d : devices)
            device_cb(d.device_class.c_str(), d.device_id.c_str(), d.info.c_str(),
                      d.make_and_model.c_str(), d.uri.c_str(), d.location.c_str(), &run);
    }
    const std::string err = capture_err.Finish();
    const std::string out = capture.Finish();

    // Each message carries the reason of the failed attempt, not the
    // "Bad file descriptor" that closing the failed handle leaves in errno.
    const std::string bad_fd = std::strerror(EBADF);
    // Checks the prefix and then what follows it. The min() keeps substr from throwing when a line
    // is shorter than the prefix, because a failed EXPECT does not end the lambda.
    auto reason_after = [&](const std::string &line, const std::string &prefix) {
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        const std::string reason = line.substr(std::min(prefix.size(), line.size()));
        EXPECT_FALSE(reason.empty()) << line;
        EXPECT_NE(reason, bad_fd) << line;
    };
    for (const Device &d : devices) {
        // The Wi-Fi device has a generic make-and-model, so the model pass prints nothing below
        // its line.
        if (d.device_class != "direct")
            continue;
        const std::vector<std::string> block = model_pass_block(out, d);
        // The fourth line, "connect server" in a successful run, is the failure here, and no
        // option lines come after it.
        ASSERT_EQ(block.size(), 4u) << out;
        reason_after(block.back(), "Unable to connect to server:");
    }
    const std::vector<std::string> wifi_block = wifi_pass_block(out, "LT-102 Wi-Fi");
    // The "Find" line and the failure: the "Connect CUPS" line and the options of a successful run
    // must not appear.
    ASSERT_EQ(wifi_block.size(), 2u) << out;
    EXPECT_EQ(wifi_block.front(), "Find LT-102 Wi-Fi and install it...");
    reason_after(wifi_block.back(), "Unable to connect to CUPS:");

    // Each also on standard error, naming the queue, with the same reason,
    // in the order of the passes and of discovery.
    const std::string reason = wifi_block.back().substr(std::strlen("Unable to connect to CUPS:"));
    const std::string at = " at " + cupsd().server() + " failed: cannot connect: " + reason;
    std::vector<std::string> expected;
    // Model pass errors come first, in the order discovery gave the devices, so the list is built
    // from that order and not from the one passed to set_devices. The queue name is the model
    // without the make: "Thermkit LT-120" gives LT-120.
    for (const Device &d : devices)
        if (d.device_class == "direct")
            expected.push_back("queueinstall: creating queue " +
                               d.make_and_model.substr(std::strlen("Thermkit ")) + at);
    expected.push_back("queueinstall: creating queue LT-102_Wi-Fi" + at);
    EXPECT_EQ(lines_of(err), expected) << err;
    // Two attached printers and one Wi-Fi printer, each counted once.
    EXPECT_EQ(report.failures(), 3);
}

// set_printer_options with the kit's PPD, or without one: then the queue's
// own PPD is fetched from the scheduler and rewritten.
class ChangedDefaults : public PrivateCupsdTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedDefaults, ReachTheQueuesPpd) {
    const bool with_file = GetParam();
    const fs::path kit = kit_ppd("Thermkit LT-22.ppd");
    // Without a file there must already be a queue with a PPD to fetch. In the other case
    // enable_printer below creates "desk" from nothing.
    if (!with_file)
        cupsd().add_queue("desk", kit);
    cupsd().use_in_this_process();
    const HttpPtr http = connect_scheduler();
    ASSERT_TRUE(http);
    ASSERT_EQ(enable_printer(http.get(), "desk"), 0);
    Options options;
    // The string mixes a queue attribute, device-uri, with three PPD options. The first must end
    // up in the queue itself, the others as defaults in its PPD.
    options.parse("device-uri=thermemu://emulated/1 Darkness=12 PageSize=w144h72 AfterPrint=cut");

    Report report("queueinstall");
    testsupport::CaptureFd capture(1);
    // A null file name selects the second way: the queue's own PPD is fetched and rewritten.
    const int result = set_printer_options(http.get(), "desk", options.count(), options.get(),
                                           with_file ? kit.c_str() : nullptr, report);
    // The printed text is not needed. The capture is ended before the checks because googletest
    // reports failures on standard output.
    capture.Finish();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(report.failures(), 0);
    const std::string ppd = read_file(cupsd().queue_ppd("desk"));
    // One PageSize option has to change four defaults: PageSize, PageRegion, ImageableArea and
    // PaperDimension must all name w144h72, or the PPD would contradict itself about the media.
    for (const char *line : {"*DefaultDarkness: 12\n", "*DefaultPageSize: w144h72\n",
                             "*DefaultPageRegion: w144h72\n", "*DefaultImageableArea: w144h72\n",
                             "*DefaultPaperDimension: w144h72\n", "*DefaultAfterPrint: cut\n"})
        EXPECT_NE(ppd.find(line), std::string::npos) << line;
    // Shows that device-uri went through in the same call, also when the PPD is the fetched one.
    EXPECT_EQ(cupsd().queue("desk")->device_uri, "thermemu://emulated/1");
    EXPECT_TRUE(cupsd().client_temp_files().empty()) << "no copy or fetched PPD is left";
}

INSTANTIATE_TEST_SUITE_P(Sources, ChangedDefaults, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "KitFile" : "QueuesOwnPpd";
                         });

TEST_F(Install, ClosesEveryConnectionItOpens) {
    const Device device = attached("Thermkit LT-21");
    cupsd().use_in_this_process();
    fs::current_path(PrivateCupsd::build_dir()); // for "ppds/"
    // Counted after the process has been pointed at the private scheduler and just before the
    // callback, so that only sockets opened by the callback can make a difference.
    const int before = open_sockets();

    Report report("queueinstall");
    // No pass is named, so the run uses the default one; the device is matched by its
    // make-and-model.
    DiscoveryRun run{report};
    testsupport::CaptureFd capture(1);
    device_cb(device.device_class.c_str(), "", "", device.make_and_model.c_str(),
              device.uri.c_str(), "", &run);
    const std::string out = capture.Finish();

    // Without a completed installation the socket count would prove nothing, since a callback that
    // gave up early might never have connected.
    ASSERT_NE(out.find("success!"), std::string::npos) << out;
    EXPECT_EQ(open_sockets(), before);
}

} // namespace
} // namespace thermkit::test
