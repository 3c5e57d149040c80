// The devices a printer may be made on: PAPPL's own printer schemes beside
// the emulated printer, and nothing that writes to a file; a socket://
// printer on the emulated printer's network face, and one whose port is
// closed.
#include "app_support.h"
#include "network_printer.h"
#include "private_app.h"
#include "web_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;

// A null response and a missing attribute both give an empty list, so callers need no check of
// their own. IPP_TAG_ZERO matches the attribute whatever its value type, so names and keywords are
// found alike.
std::vector<std::string> Strings(ipp_t *ipp, const char *name) {
    std::vector<std::string> values;
    if (ipp_attribute_t *attr = ipp ? ippFindAttribute(ipp, name, IPP_TAG_ZERO) : nullptr)
        for (int i = 0; i < ippGetCount(attr); ++i)
            values.emplace_back(ippGetString(attr, i, nullptr));
    return values;
}

// No reply counts as no printer, so false is also what a server that has ended would give. The
// scheme test therefore checks app.Running() at its end.
bool HasPrinter(const PrivateApp &app, const std::string &name) {
    const IppPtr attrs = app.PrinterAttributes(name);
    return attrs && ippGetStatusCode(attrs.get()) == IPP_STATUS_OK;
}

// Builds the Create-Printer request by hand, so the device URI reaches the server without passing
// through the add command.
IppPtr CreatePrinter(const PrivateApp &app, const std::string &name, const std::string &uri) {
    ipp_t *request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 app.SystemUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 "tester");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 "thermkit_lt-20");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 uri.c_str());
    // printer-name belongs to the printer group, so it follows all the operation attributes. An
    // operation attribute added after it would open a second operation group in the message.
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    return app.Send(request);
}

// One device URI to try. The name labels the case in failures and becomes part of its printer's
// name; "/DIR" in the URI stands for a directory the test makes.
struct DeviceCase {
    const char *name;
    const char *uri;
    bool allowed;
};

constexpr DeviceCase kDevices[] = {
    {"socket", "socket://127.0.0.1:9100", true},
    {"usb", "usb://Thermkit/LT-20?serial=0001", true},
    {"dnssd", "dnssd://Label%20Printer._pdl-datastream._tcp.local/", true},
    {"snmp", "snmp://127.0.0.1", true},
    {"thermemu", "thermemu://emulated/1", true},
    {"file", "file:///DIR", false},
    {"ipp", "ipp://127.0.0.1:631/printers/x", false},
    {"bare_path", "/DIR", false},
};

// Allowed devices are tried through the add command; refused ones through the command, a bare IPP
// request and the web form, since each could let a printer in.
TEST(DeviceSchemes, AddTakesPapplsPrinterSchemesAndTheEmulatorAndRefusesTheRest) {
    PrivateApp app;
    const fs::path target = app.dir() / "target";
    // The directory exists and starts empty, so a file device that was opened after all could
    // leave something in it for the check after the loop to find.
    fs::create_directories(target);
    for (const DeviceCase &device : kDevices) {
        SCOPED_TRACE(device.name);
        std::string uri = device.uri;
        if (const auto at = uri.find("/DIR"); at != std::string::npos)
            uri.replace(at, 4, target.string());
        const std::string printer = std::string("p_") + device.name;
        const ProcessResult add =
            app.Run({"add", "-d", printer, "-m", "thermkit_lt-20", "-v", uri});
        if (device.allowed) {
            // Being accepted is enough here: nothing is printed, so no device has to answer at
            // these addresses.
            EXPECT_EQ(add.exit_status, 0) << add.err;
            EXPECT_TRUE(HasPrinter(app, printer));
            continue;
        }
        EXPECT_EQ(add.exit_status, 1);
        // The message's start and end are looked for separately, which leaves the text between
        // them free.
        EXPECT_NE(add.err.find("Unable to add printer: "), std::string::npos) << add.err;
        EXPECT_NE(add.err.find("; use usb, socket, dnssd, snmp or thermemu."), std::string::npos)
            << add.err;
        EXPECT_FALSE(HasPrinter(app, printer));

        // Straight over IPP, and through the web page's form.
        const IppPtr created = CreatePrinter(app, printer, uri);
        ASSERT_TRUE(created);
        // Bad-request is the lowest of the IPP error codes, so this accepts any client or server
        // error and rejects every success code.
        EXPECT_GE(ippGetStatusCode(created.get()), IPP_STATUS_ERROR_BAD_REQUEST);
        // The web attempt uses its own name, "p_file_web" beside "p_file", so a printer that
        // slipped through shows which way it came.
        const WebAnswer web = WebPostForm(app, "/addprinter",
                                          {{"printer_name", printer + "_web"},
                                           {"driver_name", "thermkit_lt-20"},
                                           {"device_uri", uri},
                                           {"hostname", ""}});
        // Any status but 0 will do; the refusal itself is shown by the two printer lookups that
        // follow.
        EXPECT_NE(web.status, 0);
        EXPECT_FALSE(HasPrinter(app, printer));
        EXPECT_FALSE(HasPrinter(app, printer + "_web"));
    }
    EXPECT_TRUE(fs::is_empty(target));
    // The server must log the refusal too, not just have the command print it. One such line from
    // any of the cases satisfies this.
    EXPECT_NE(app.Log().find("is not allowed; use usb, socket, dnssd, snmp or thermemu."),
              std::string::npos);
    EXPECT_TRUE(app.Running());
}

TEST(DeviceSchemes, SystemListsPapplsSchemesBesideTheEmulator) {
    PrivateApp app;
    ipp_t *request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 app.SystemUri().c_str());
    const IppPtr attrs = app.Send(request);
    const std::vector<std::string> schemes =
        Strings(attrs.get(), "smi55357-device-uri-schemes-supported");
    // Only the presence of these five is checked: their order is free, and further schemes in the
    // list do not fail the test.
    for (const char *scheme : {"usb", "socket", "dnssd", "snmp", "thermemu"})
        EXPECT_NE(std::find(schemes.begin(), schemes.end(), scheme), schemes.end()) << scheme;
}

// A socket:// printer, added by thermkit add or on the web page, sends the
// emulated printer's network port what an attached one receives.
TEST(SocketDevice, NetworkPrinterGetsTheLabelsAnAttachedOneGets) {
    PrivateApp app;
    testsupport::NetworkPrinter network(app.dir() / "network");
    // This printer's stream is the reference that both network printers are compared with.
    app.AddPrinter("attached", "thermkit_lt-20");
    app.AddPrinter("net", "thermkit_lt-20", network.Uri());
    const Image page = MarkedPage(400, 240);
    const fs::path file = app.dir() / "label.pwg";
    WriteFile(file, PwgRaster(page, 203));

    const JobResult attached = app.Print("attached", file, "image/pwg-raster");
    ASSERT_EQ(attached.state, IPP_JSTATE_COMPLETED) << attached.message;
    const JobResult net = app.Print("net", file, "image/pwg-raster");
    ASSERT_EQ(net.state, IPP_JSTATE_COMPLETED) << net.message << app.Log();
    // A completed job tells of the server's side only. The files read below are written by the
    // network printer, so its own job has to be waited for.
    ASSERT_TRUE(network.WaitForJob(1)) << network.Messages();
    const std::string stream = ReadFile(network.JobDir(1) / "stream");
    // Compared inside EXPECT_TRUE, so a mismatch does not dump two whole printer streams into the
    // test's output.
    EXPECT_TRUE(stream == attached.stream);
    const std::vector<Label> labels = Labels(stream);
    ASSERT_EQ(labels.size(), 1u);
    // Two equal streams could still be wrong in the same way, so the label's bitmap is also held
    // against the page as thresholding should render it.
    EXPECT_EQ(Differing(labels[0].bitmap,
                        systemtest::ExpectedLabel(page, systemtest::Shade::threshold, 0)),
              0u);
    EXPECT_TRUE(fs::exists(network.JobDir(1) / "label-1-reading.png"));

    // The web page's "Network Printer" (socket://HOST:PORT) prints the same.
    WebPostForm(app, "/addprinter",
                {{"printer_name", "web"},
                 {"driver_name", "thermkit_lt-20"},
                 {"device_uri", "socket"},
                 {"hostname", "127.0.0.1:" + std::to_string(network.port())}});
    // The form's answer is not looked at, so this lookup is what shows that the printer was made
    // before anything is printed on it.
    ASSERT_TRUE(HasPrinter(app, "web"));
    const JobResult web = app.Print("web", file, "image/pwg-raster");
    ASSERT_EQ(web.state, IPP_JSTATE_COMPLETED) << web.message << app.Log();
    // Both socket printers feed the same network printer, which counts jobs across them: the first
    // was 1, this one is 2.
    ASSERT_TRUE(network.WaitForJob(2)) << network.Messages();
    EXPECT_TRUE(ReadFile(network.JobDir(2) / "stream") == attached.stream);
}

std::vector<std::string> PrinterReasons(const PrivateApp &app, const std::string &printer) {
    const IppPtr attrs = app.PrinterAttributes(printer);
    return Strings(attrs.get(), "printer-state-reasons");
}

// An unanswered request gives no reasons and so reads as not offline.
bool Offline(const PrivateApp &app, const std::string &printer) {
    const std::vector<std::string> reasons = PrinterReasons(app, printer);
    return std::find(reasons.begin(), reasons.end(), "offline") != reasons.end();
}

// Polls until done() holds, at most timeout seconds.
template <typename Done> bool WaitUntil(Done done, double timeout) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    // The condition is tested before the clock, so it runs at least once even with a timeout of 0,
    // and a success found just past the deadline still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The tiny timeout turns Wait into a look at the job as it stands now, finished or not.
std::string JobMessage(const PrivateApp &app, const std::string &printer, int id) {
    return app.Wait(printer, id, 0.01).message;
}

// A socket:// printer whose port nobody listens on: offline, with the
// connection's error in its job's message, and the job prints once a
// printer listens there.
TEST(UnreachableDevice, PrinterIsOfflineWithWhyAndTheJobPrintsWhenThePortOpens) {
    PrivateApp app;
    // The port is picked while nothing listens on it and kept, because the printer that appears
    // later must open this same one.
    const int port = FreePort();
    const std::string uri = "socket://127.0.0.1:" + std::to_string(port);
    app.AddPrinter("net", "thermkit_lt-20", uri);
    const fs::path file = app.dir() / "label.png";
    const Image page = MarkedPage(400, 240);
    WriteFile(file, Png(page));
    std::string why;
    // Submit returns the job's id without waiting for its end, which this job cannot reach yet. An
    // id of 0 means it was not taken, with the reason in why.
    const int id = app.Submit("net", file, "image/png", {}, &why);
    ASSERT_NE(id, 0) << why;

    const std::string refused = "Unable to connect to 127.0.0.1:" + std::to_string(port) +
                                ": Connection refused; waiting for the printer.";
    // The job's message is asked for once the log says it was set: PAPPL
    // 1.3.1 copies a job's message for a client without the lock its
    // setter takes.
    const std::string waits = "job " + std::to_string(id) + " waits for the printer.";
    ASSERT_TRUE(WaitUntil([&] { return app.Log().find(waits) != std::string::npos; }, 15))
        << app.Log();
    ASSERT_TRUE(WaitUntil([&] { return Offline(app, "net"); }, 15)) << app.Log();
    EXPECT_TRUE(WaitUntil([&] { return JobMessage(app, "net", id) == refused; }, 5))
        << JobMessage(app, "net", id);
    // The job is held, not failed: it stays in processing while the printer is away.
    EXPECT_EQ(app.Wait("net", id, 0.01).state, IPP_JSTATE_PROCESSING);

    // Opening the port is all that changes. The job is not sent again, so its completion shows
    // that the server kept trying.
    testsupport::NetworkPrinter network(app.dir() / "network", port);
    const JobResult job = app.Wait("net", id, 30);
    ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << app.Log();
    // The waiting text must not outlive the wait, and the offline reason has to go as well; that
    // one is polled for, as it may clear after the job ends.
    EXPECT_NE(job.message, refused);
    EXPECT_TRUE(WaitUntil([&] { return !Offline(app, "net"); }, 5));
    ASSERT_TRUE(network.WaitForJob(1)) << network.Messages();
    const std::vector<Label> labels = Labels(ReadFile(network.JobDir(1) / "stream"));
    ASSERT_EQ(labels.size(), 1u);
    // At 203 dpi, 400 by 240 dots come to about 50 by 30 mm.
    EXPECT_EQ(labels[0].Command("SIZE"), "SIZE 50 mm,30 mm");
}

// Past the server's device-timeout the job ends with the device's message,
// and the printer takes the next job.
TEST(UnreachableDevice, JobEndsWithWhyOnceTheDeviceTimeoutIsOver) {
    PrivateApp app({"device-timeout=2"});
    const int port = FreePort();
    app.AddPrinter("net", "thermkit_lt-20", "socket://127.0.0.1:" + std::to_string(port));
    const fs::path file = app.dir() / "label.png";
    WriteFile(file, Png(MarkedPage(400, 240)));
    std::string why;
    const int id = app.Submit("net", file, "image/png", {}, &why);
    ASSERT_NE(id, 0) << why;
    // The log line comes first here as well, so the job's message is read only after the server
    // has given up.
    ASSERT_TRUE(WaitUntil(
        [&] { return app.Log().find("canceled after 2 seconds") != std::string::npos; }, 30))
        << app.Log();
    const JobResult job = app.Wait("net", id, 30);
    // The job ends as canceled, yet its reasons must hold aborted-by-system, which tells it from
    // one a user canceled.
    EXPECT_EQ(job.state, IPP_JSTATE_CANCELED);
    EXPECT_EQ(job.message, "Unable to connect to 127.0.0.1:" + std::to_string(port) +
                               ": Connection refused; gave up after 2 seconds.");
    EXPECT_NE(std::find(job.reasons.begin(), job.reasons.end(), "aborted-by-system"),
              job.reasons.end());

    // The listener starts only after the first job has ended, so that job never reached it and the
    // next one is its job 1.
    testsupport::NetworkPrinter network(app.dir() / "network", port);
    const JobResult next = app.Print("net", file, "image/png");
    EXPECT_EQ(next.state, IPP_JSTATE_COMPLETED) << next.message;
    EXPECT_TRUE(network.WaitForJob(1)) << network.Messages();
    EXPECT_TRUE(WaitUntil([&] { return !Offline(app, "net"); }, 5));
}

TEST(UnreachableDevice, DeviceTimeoutMustBeSeconds) {
    // A negative number, a word, and an exponent form that a floating-point parser would take as
    // 1000: all three must be refused.
    for (const char *value : {"-1", "soon", "1e3"}) {
        // The server is run directly because it should exit at once with an error, before there is
        // anything to connect to.
        const ProcessResult server = RunProcess(
            {PrivateApp::Program().string(), "server", "-o", std::string("device-timeout=") + value,
             "-o", "server-port=" + std::to_string(FreePort())});
        EXPECT_EQ(server.exit_status, 1) << value;
        EXPECT_NE(server.err.find("device-timeout \"" + std::string(value) +
                                  "\" is not a number of seconds"),
                  std::string::npos)
            << server.err;
    }
}

} // namespace
} // namespace thermkit::apptest
