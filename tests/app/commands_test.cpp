// The client sub-commands against a private server: modify sets every
// option "options" lists and refuses what the printer does not take,
// delete and default find printers added since the server started, autoadd
// adds the devices a kit driver matches, cancel -a ends every job, and with
// no server a client says so instead of starting one.
#include "app_support.h"
#include "printer_settings.h"
#include "private_app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace thermkit::apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fetches the printer's attributes anew on each call, so it shows the server's present state. The
// value comes back as text whatever its type, a collection with its members as name=value. A
// missing reply or attribute gives an empty string, and text beyond 2047 bytes is cut off.
std::string Value(const PrivateApp &app, const std::string &printer, const char *name) {
    const IppPtr attrs = app.PrinterAttributes(printer);
    ipp_attribute_t *attr = attrs ? ippFindAttribute(attrs.get(), name, IPP_TAG_ZERO) : nullptr;
    char text[2048] = "";
    if (attr)
        ippAttributeString(attr, text, sizeof text);
    return text;
}

// One row of the table: the option is set by modify, then the attribute is read back. The expected
// text needs only to occur in the value, because a media-col attribute shows all its members
// together.
struct Modified {
    std::string option;    // -o NAME=VALUE
    const char *attribute; // what Get-Printer-Attributes then says
    std::string expected;  // in its value
};

// Every name "options" and thermkit(8) give, on a model with label modes,
// tracking and speeds.
TEST(ModifyCommand, SetsEveryOptionTheOptionsCommandLists) {
    PrivateApp app;
    app.AddPrinter("shelf", "thermkit_lt-22");
    // Must not be empty: every string contains an empty one, so the check of the media row built
    // from it would pass whatever the server said.
    const std::string media = Value(app, "shelf", "media-default");
    ASSERT_FALSE(media.empty());
    // The rows run in order on one printer and leave their settings behind. Where two rows set the
    // same attribute, the later one stays, and the checks after the loop rely on that.
    const std::vector<Modified> cases = {
        {"label-mode=peel-off", "label-mode-configured", "peel-off"},
        {"label-mode-configured=cutter", "label-mode-configured", "cutter"},
        {"printer-darkness=40", "printer-darkness-configured", "40"},
        {"printer-darkness-configured=20", "printer-darkness-configured", "20"},
        {"printer-location=Shelf3", "printer-location", "Shelf3"},
        {"printer-organization=Acme", "printer-organization", "Acme"},
        {"printer-organizational-unit=Shipping", "printer-organizational-unit", "Shipping"},
        {"printer-geo-location=geo:52.5,13.4", "printer-geo-location", "geo:52.5,13.4"},
        {"media=" + media, "media-default", media},
        {"media=oe_w288h144_4x2in", "media-default", "oe_w288h144_4x2in"},
        {"media-tracking=continuous", "media-col-default", "media-tracking=continuous"},
        {"media-top-offset=1.5mm", "media-col-default", "media-top-offset=150"},
        {"media-source=main-roll", "media-col-default", "media-source=main-roll"},
        {"media-type=labels", "media-col-default", "media-type=labels"},
        {"orientation-requested=landscape", "orientation-requested-default", "landscape"},
        {"print-color-mode=monochrome", "print-color-mode-default", "monochrome"},
        {"print-content-optimize=text", "print-content-optimize-default", "text"},
        {"print-quality=high", "print-quality-default", "high"},
        {"printer-resolution=203dpi", "printer-resolution-default", "203dpi"},
        {"gap-height=4", "gap-height-default", "4"},
    };
    // The table covers every name "options" lists (speed and darkness: the
    // next test).
    const ProcessResult listed = app.Run({"options", "-d", "shelf"});
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    std::istringstream lines(listed.out);
    std::size_t names = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("-o ");
        if (at == std::string::npos)
            continue;
        // The name lies between "-o " and the next equals sign: in "  -o media=", at is 2 and the
        // sign is at 10, so 5 characters from position 5 give "media".
        const std::string name = line.substr(at + 3, line.find('=', at) - at - 3);
        ++names;
        // The equals sign is part of the comparison, so "media" is not taken as covered by
        // "media-type=labels".
        EXPECT_TRUE(
            name == "print-darkness" || name == "print-speed" ||
            std::any_of(cases.begin(), cases.end(),
                        [&](const Modified &c) { return c.option.starts_with(name + "="); }))
            << name << " is listed by options but not tried";
    }
    // Without this, a listing whose lines no longer contain "-o " would yield no names and the
    // loop above would pass without checking one.
    EXPECT_GE(names, 15u) << listed.out;

    for (const Modified &c : cases) {
        const ProcessResult result = app.Run({"modify", "-d", "shelf", "-o", c.option});
        EXPECT_EQ(result.exit_status, 0) << c.option << ": " << result.err;
        EXPECT_NE(Value(app, "shelf", c.attribute).find(c.expected), std::string::npos)
            << c.option << " gave " << c.attribute << "=" << Value(app, "shelf", c.attribute);
    }
    // A change of one media-col member keeps the others.
    const std::string col = Value(app, "shelf", "media-col-default");
    // The size was set before the tracking, top offset, source and type rows, so it must have
    // survived four later changes to the same collection.
    EXPECT_NE(col.find("media-size-name=oe_w288h144_4x2in"), std::string::npos) << col;
    EXPECT_NE(col.find("media-tracking=continuous"), std::string::npos) << col;

    // Kept across a restart, as the web pages' settings are.
    app.Restart();
    EXPECT_EQ(Value(app, "shelf", "printer-location"), "Shelf3");
    EXPECT_EQ(Value(app, "shelf", "orientation-requested-default"), "landscape");
    // The table sets peel-off first and cutter second, so cutter is the mode that has to survive.
    EXPECT_EQ(Value(app, "shelf", "label-mode-configured"), "cutter");
}

// The job defaults Get-Printer-Attributes does not show reach the next job.
TEST(ModifyCommand, SetsTheSpeedAndDarknessOfTheNextJob) {
    PrivateApp app;
    app.AddPrinter("jobs", "thermkit_lt-22");
    const ProcessResult result =
        app.Run({"modify", "-d", "jobs", "-o", "print-speed=3in", "-o", "print-darkness=50"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // These two settings are checked by their effect: the test looks at the setup commands of a
    // job sent after modify.
    const std::vector<std::string> commands = NextJobCommands(app, "jobs", 203);
    EXPECT_NE(std::find(commands.begin(), commands.end(), "SPEED 3"), commands.end());
    // Only the presence of a density command is checked, not the level that 50 turns into.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(),
                            [](const std::string &c) { return c.starts_with("DENSITY "); }));
}

// Nothing changes when one name or value is wrong, and the message says
// which.
TEST(ModifyCommand, RefusesUnknownNamesAndValues) {
    PrivateApp app;
    app.AddPrinter("strict", "thermkit_lt-20");
    const char *watched[] = {"label-mode-configured", "printer-darkness-configured",
                             "media-default", "media-col-default", "printer-location"};
    // Values taken before the first refused command; they are compared once, after all of them, so
    // a change made by any case would show unless a later one undid it.
    std::vector<std::string> before;
    for (const char *name : watched)
        before.push_back(Value(app, "strict", name));
    // Most rows hold one wrong name or value. The row with Elsewhere puts a good option before a
    // bad one, to show that the good one is not applied alone. The last three try a new device, a
    // new driver and no option at all.
    const std::vector<std::vector<std::string>> cases = {
        {"-o", "label-mode=bogus"},
        {"-o", "label-mode=peel-off"}, // not a mode of this model
        {"-o", "bogus=1"},
        {"-o", "printer-darkness=101"},
        {"-o", "printer-darkness=dark"},
        {"-o", "media=om_nope_1x1mm"},
        {"-o", "media-top-offset=9mm"},
        {"-o", "media-top-offset=2"},
        {"-o", "media-tracking=web"},
        {"-o", "print-speed=99in"},
        {"-o", "orientation-requested=sideways"},
        {"-o", "print-quality=best"},
        {"-o", "printer-geo-location=Shelf3"},
        {"-o", "printer-location=Elsewhere", "-o", "label-mode=bogus"},
        {"-v", "thermemu://emulated/other"},
        {"-m", "thermkit_lt-22"},
        {},
    };
    for (const std::vector<std::string> &options : cases) {
        std::vector<std::string> args{"modify", "-d", "strict"};
        args.insert(args.end(), options.begin(), options.end());
        // The last argument is the wrong one in each row, also in the row with two options, so it
        // serves as the label and as the source of the name to look for.
        const std::string what = options.empty() ? "(no option)" : options.back();
        const ProcessResult result = app.Run(args);
        EXPECT_EQ(result.exit_status, 1) << what;
        EXPECT_NE(result.err.find(": "), std::string::npos) << what << ": " << result.err;
        // Just the NAME=VALUE rows have a name the message must repeat, such as "label-mode" for
        // "label-mode=bogus". The device, driver and empty rows contain no equals sign and skip
        // this.
        if (what.find('=') != std::string::npos) {
            EXPECT_NE(result.err.find(what.substr(0, what.find('='))), std::string::npos)
                << what << ": " << result.err;
        }
    }
    for (std::size_t i = 0; i < std::size(watched); ++i)
        EXPECT_EQ(Value(app, "strict", watched[i]), before[i]) << watched[i];
    // The option itself is one that modify accepts, so the failure comes from the unknown printer.
    EXPECT_EQ(app.Run({"modify", "-d", "missing", "-o", "printer-location=x"}).exit_status, 1);
}

// add -o sets the options as modify does; a refused one adds no printer.
TEST(AddCommand, SetsThePrinterOptionsItIsGiven) {
    PrivateApp app;
    // The single quotes are part of the option syntax: they hold the blank in the value together
    // and are absent from the location read back.
    ProcessResult result =
        app.Run({"add", "-d", "peel", "-m", "thermkit_lt-22", "-v", "thermemu://emulated/peel",
                 "-o", "label-mode=peel-off", "-o", "printer-location='Bin 4'"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(Value(app, "peel", "label-mode-configured"), "peel-off");
    EXPECT_EQ(Value(app, "peel", "printer-location"), "Bin 4");
    result = app.Run({"add", "-d", "bad", "-m", "thermkit_lt-20", "-v", "thermemu://emulated/bad",
                      "-o", "label-mode=bogus"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("label-mode"), std::string::npos) << result.err;
    // The whole list is compared, so a printer created and left behind by the refused command
    // would fail here.
    EXPECT_EQ(PrinterNames(app), std::vector<std::string>{"peel"});
}

// PAPPL 1.3.1 gives a printer added since the server started printer-id 0.
TEST(DeleteCommand, DeletesAndDefaultsAPrinterAddedSinceTheStart) {
    PrivateApp app;
    app.AddPrinter("kept", "thermkit_lt-20");
    app.AddPrinter("gone", "thermkit_lt-20");
    ProcessResult result = app.Run({"default", "-d", "gone"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Without -d, default prints the present default printer, which shows that the command before
    // it took effect.
    EXPECT_EQ(app.Run({"default"}).out, "gone\n");

    // The printer deleted is the current default, and the other one must remain.
    result = app.Run({"delete", "-d", "gone"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(PrinterNames(app), std::vector<std::string>{"kept"});
    result = app.Run({"delete", "-d", "gone"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("No printer named \"gone\""), std::string::npos) << result.err;
}

// Offers the server three devices, two with an ID that a kit driver matches and one of another
// make, and expects printers for the first two alone. Their names come from the device
// description, with blanks turned into dashes and brackets dropped: "Thermkit LT-20 (emulated)"
// becomes Thermkit-LT-20-emulated.
TEST(AutoaddCommand, AddsTheDevicesAKitDriverMatches) {
    PrivateApp app;
    // The raw strings need the x delimiter because the text contains a closing bracket followed by
    // a quote, which would end a plain raw string.
    app.SetDevices({
        R"x(direct thermemu://emulated/a?serial=A1 "Thermkit LT-20" "Thermkit LT-20 (emulated)" "MFG:Thermkit;MDL:LT-20;CMD:THERMKIT;" "")x",
        R"x(direct thermemu://emulated/b?serial=B1 "Thermkit LT-22" "Thermkit LT-22 (emulated)" "MFG:Thermkit;MDL:LT-22;CMD:THERMKIT;" "")x",
        R"x(direct thermemu://emulated/c?serial=C1 "Other X" "Other X (emulated)" "MFG:Other;MDL:X;" "")x",
    });
    ProcessResult result = app.Run({"autoadd"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> added{"Thermkit-LT-20-emulated", "Thermkit-LT-22-emulated"};
    EXPECT_EQ(PrinterNames(app), added) << result.out;
    // The driver is chosen for each device: the LT-22 must get its own model, not that of the
    // first match.
    EXPECT_EQ(Value(app, "Thermkit-LT-22-emulated", "printer-make-and-model"), "Thermkit LT-22");
    // The printers print on their devices.
    EXPECT_EQ(Value(app, "Thermkit-LT-20-emulated", "smi55357-device-uri"),
              "thermemu://emulated/a?serial=A1");

    // Devices that have a printer get no second one.
    result = app.Run({"autoadd"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(PrinterNames(app), added);
}

// Every job of the printer, whoever sent it, the one printing too.
TEST(CancelCommand, CancelsEveryJobOfThePrinter) {
    PrivateApp app;
    // The jobs must still be unfinished when cancel runs, as a completed job can no longer become
    // canceled; the device URI therefore carries a rate.
    app.AddPrinter("busy", "thermkit_lt-20", "thermemu://emulated/busy?rate=4000");
    app.AddPrinter("idle", "thermkit_lt-20");
    const fs::path page = app.dir() / "page.png";
    WriteFile(page, Png(MarkedPage(400, 240)));
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        std::string why;
        ids.push_back(app.Submit("busy", page, "image/png", {}, &why));
        ASSERT_NE(ids.back(), 0) << why;
    }
    // Pausing comes before the submission, so the job on this printer cannot start and is still
    // pending at the end.
    ASSERT_EQ(app.Run({"pause", "-d", "idle"}).exit_status, 0);
    const int other = app.Submit("idle", page, "image/png");
    ASSERT_NE(other, 0);

    const ProcessResult result = app.Run({"cancel", "-d", "busy", "-a"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Each job is waited for, since the one being printed may need a moment to stop after the
    // command returns.
    for (const int id : ids)
        EXPECT_EQ(app.Wait("busy", id, 60).state, IPP_JSTATE_CANCELED) << "job " << id;
    // Another printer's jobs stay.
    EXPECT_EQ(app.Wait("idle", other, 0.5).state, IPP_JSTATE_PENDING);
}

// A client of a program name no server has: a message, no server started,
// nothing left in $TMPDIR; a non-root client finds root's (the system's)
// server through its socket.
TEST(ClientCommands, SayThatNoServerRunsInsteadOfStartingOne) {
    PrivateApp app;
    app.AddPrinter("here", "thermkit_lt-20");
    const fs::path tmp = app.dir() / "client-tmp";
    fs::create_directories(tmp);
    // The name the program is run under decides which server it looks for, so a link with an
    // unused name gives a client without a server, although the private one is running.
    const fs::path lonely = app.dir() / "bin" / "thermkit-nobody-runs";
    fs::create_symlink(PrivateApp::Program(), lonely);
    const std::vector<std::string> environment{"TMPDIR=" + tmp.string(), "LANG=C"};
    // The printer "here" does exist on the private server, so a command that wrongly reached it
    // would not fail for want of the printer.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"printers"},
                                               {"status"},
                                               {"modify", "-d", "here", "-o", "printer-location=x"},
                                               {"delete", "-d", "here"},
                                               {"submit", "-d", "here", "/dev/null"}}) {
        std::vector<std::string> argv{lonely.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult result = RunProcess(argv, environment);
        EXPECT_EQ(result.exit_status, 1) << args[0];
        EXPECT_NE(result.err.find("No server is running"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("server"), std::string::npos) << result.err;
    }
    // A server started by one of the clients would be expected to leave files here or a socket in
    // /run; both places are checked.
    EXPECT_TRUE(fs::is_empty(tmp));
    EXPECT_FALSE(fs::exists("/run/thermkit-nobody-runs.sock"));
    // "drivers" needs no server.
    const ProcessResult drivers = RunProcess({lonely.string(), "drivers"}, environment);
    EXPECT_EQ(drivers.exit_status, 0);
    EXPECT_NE(drivers.out.find("thermkit_lt-20 \"Thermkit LT-20\""), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp));

    // The checks above have already run for any user; only the part that changes to another user
    // is skipped.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root: a client of another user reaching root's server";
    // The server's own program name, run as nobody from a folder nobody may
    // enter: its own socket is missing, root's (/run/NAME.sock) answers.
    std::string folder = "/tmp/thermkit-client.XXXXXX";
    // mkdtemp replaces the X characters in place, so folder holds the real path only after this
    // call.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const fs::path open = folder;
    fs::create_directory(open / "tmp");
    // mkdtemp creates the folder for its owner alone; without these permissions the other user
    // could not reach the link inside it.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The client's user owns its temporary folder and could write there, so finding it empty later
    // means something.
    ASSERT_EQ(chown((open / "tmp").c_str(), 65534, 65534), 0);
    // This link has the private server's own program name, unlike the one above, so the client
    // looks for that server.
    const fs::path program = open / app.ProgramName();
    fs::create_symlink(PrivateApp::Program(), program);
    // setpriv changes user and group and then runs the client. Clearing the supplementary groups
    // keeps it from holding on to root's.
    const ProcessResult printers = RunProcess({"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups", program.string(), "printers"},
                                              {"TMPDIR=" + (open / "tmp").string(), "LANG=C"});
    const ProcessResult modified =
        RunProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program.string(),
                    "modify", "-d", "here", "-o", "printer-location=Desk"},
                   {"TMPDIR=" + (open / "tmp").string(), "LANG=C"});
    // Read before the folder is removed, and checked only after the clean-up.
    const bool emptied = fs::is_empty(open / "tmp");
    fs::remove_all(open);
    EXPECT_EQ(printers.exit_status, 0) << printers.err;
    EXPECT_EQ(printers.out, "here\n");
    // It reached root's server, which lets only its administrators change it.
    EXPECT_EQ(modified.exit_status, 1) << modified.err;
    // The refusal has to come from the server, which proves the client got through to it; the
    // location is then read back to show that nothing changed.
    EXPECT_NE(modified.err.find("Unauthorized"), std::string::npos) << modified.err;
    EXPECT_NE(Value(app, "here", "printer-location"), "Desk");
    EXPECT_TRUE(emptied);
}

// Checks that the socket is there while the server runs and gone after it stops. The first check
// is fatal, because the absence at the end would prove nothing if the socket had never existed.
TEST(ServerCommand, RemovesItsLocalSocketWhenItStops) {
    PrivateApp app;
    const fs::path socket = app.LocalSocket();
    struct stat st;
    ASSERT_EQ(lstat(socket.c_str(), &st), 0) << socket;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    app.Stop();
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing and fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << socket;
}

} // namespace
} // namespace thermkit::apptest
