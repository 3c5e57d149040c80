/*
 * Sorts the command line into what the kit does itself and what PAPPL's main loop goes on with:
 * RunCommand returns an exit status when the command is finished, or nothing when the caller
 * should continue. For the kit's own commands Parse fills Arguments, Connect opens the Server,
 * Find picks the printer, and a function for the sub-command sends the IPP requests. For PAPPL's
 * client commands CheckServer first makes sure a server can be reached, and may change args and
 * TMPDIR for that. RunCommand sets programName before all this, because messages and socket paths
 * are built from it.
 */
#include "commands.h"

#include "client.h"
#include "drivers.h"

#include <pappl/pappl.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace thermkit::app {

namespace client {

namespace {

// RunCommand replaces this with the name the program was started by, so the messages and the
// socket paths follow that name.
std::string programName = "thermkit";

// The sub-commands PAPPL's main loop answers by asking a server.
constexpr std::string_view kClientCommands[] = {
    "add",     "autoadd", "cancel",   "default", "delete",   "jobs",   "modify",
    "options", "pause",   "printers", "resume",  "shutdown", "status", "submit",
};
// Those of them that act on one printer.
constexpr std::string_view kPrinterCommands[] = {"jobs",   "options", "pause",
                                                 "resume", "status",  "submit"};
// These run without asking a server. RunCommand answers "drivers" itself and hands the other two
// on.
constexpr std::string_view kLocalCommands[] = {"server", "devices", "drivers"};

template <std::size_t N> bool In(const std::string_view (&list)[N], std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// A missing message, a missing attribute and a value that is no string all give "", so callers
// cannot tell absent from empty. The default tag matches an attribute of any type.
std::string Text(ipp_t *ipp, const char *name, ipp_tag_t tag = IPP_TAG_ZERO) {
    ipp_attribute_t *attr = ipp ? ippFindAttribute(ipp, name, tag) : nullptr;
    const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return value ? value : "";
}

// The options of a client sub-command, as PAPPL's main loop takes them.
struct Arguments {
    std::string command;
    std::string printer, uri, device, driver;
    int job = 0;
    bool all = false;
    // Count and array belong together: cupsParseOptions updates both, and the destructor needs
    // both to free the list.
    int numOptions = 0;
    cups_option_t *options = nullptr;
    std::vector<std::string> files;

    Arguments() = default;
    // A copy would share the options array, and both destructors would free it.
    Arguments(const Arguments &) = delete;
    Arguments &operator=(const Arguments &) = delete;
    ~Arguments() { cupsFreeOptions(numOptions, options); }
};

// Parses args[2...]; false, with a message said, for one that is not known.
bool Parse(const std::vector<std::string> &args, Arguments *parsed) {
    // Needs at least two arguments, which RunCommand has checked.
    parsed->command = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" counts as a file name, like any word without a dash.
        if (arg.size() < 2 || arg[0] != '-') {
            parsed->files.push_back(arg);
            continue;
        }
        const char letter = arg[1];
        // -a takes no value. "-ab" does not match here and ends as an unknown option, since 'a' is
        // not in the list below.
        if (letter == 'a' && arg.size() == 2) {
            parsed->all = true;
            continue;
        }
        if (!std::strchr("djmnouv", letter)) {
            Fail("Unknown option \"" + arg + "\".");
            return false;
        }
        // "-dLabel" and "-d Label" both give "Label". In the second form the next argument is
        // taken whatever it looks like, even with a leading dash, and ++i keeps it from being
        // parsed again.
        std::string value;
        if (arg.size() > 2)
            value = arg.substr(2);
        else if (i + 1 < args.size())
            value = args[++i];
        else {
            Fail("Missing value after \"" + arg + "\".");
            return false;
        }
        switch (letter) {
        case 'd':
            parsed->printer = value;
            break;
        case 'j':
            // Text that is no number becomes 0, which Cancel treats as no job given.
            parsed->job = std::atoi(value.c_str());
            break;
        case 'm':
            parsed->driver = value;
            break;
        case 'o':
            // Passing the current count and array makes repeated -o options add up, and one value
            // may hold several: "a=1 b=2" adds two.
            parsed->numOptions =
                cupsParseOptions(value.c_str(), parsed->numOptions, &parsed->options);
            break;
        case 'u':
            parsed->uri = value;
            break;
        case 'v':
            parsed->device = value;
            break;
        default:
            break; // -n: copies, PAPPL's
        }
    }
    return true;
}

} // namespace

// A server answers on the socket (one a killed server left does not).
bool Reachable(const std::string &socket) {
    sockaddr_un address{};
    // The path must fit with its terminating null, so a length equal to the array's size is
    // already too long. The copy of size() + 1 bytes below relies on this.
    if (socket.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_LOCAL;
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool up = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

namespace {

// A path in place of a host name makes httpConnect2 use the local socket. Probing first gives a
// quick null when nobody listens; the connection itself may take up to 30000 ms.
HttpPtr ConnectSocket(const std::string &socket) {
    if (!Reachable(socket))
        return nullptr;
    return HttpPtr(httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                                30000, nullptr));
}

int NoServer() {
    return Fail("No server is running. Start one with \"" + programName + " server\" (see " +
                programName +
                "(8)), or the system's service with "
                "\"systemctl start " +
                programName + "\".");
}

// Connects as the sub-command asks: to -u's server, else to the user's own
// server, else to the system's service. False, with the message said.
bool Connect(const std::string &uri, Server *server) {
    // With -u the given server is the only one tried; a failure here does not fall back to the
    // local sockets.
    if (!uri.empty()) {
        char scheme[32], userpass[256], host[256], resource[1024];
        int port = 0;
        // Statuses below OK are errors, those above it mere warnings that pass. Schemes other than
        // ipp and ipps are refused, even when the URI is well formed.
        if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                            sizeof userpass, host, sizeof host, &port, resource,
                            sizeof resource) < HTTP_URI_STATUS_OK ||
            (std::strcmp(scheme, "ipp") && std::strcmp(scheme, "ipps"))) {
            Fail("Bad server URI \"" + uri + "\".");
            return false;
        }
        // ipps demands encryption from the start; ipp encrypts only when it is asked for during
        // the exchange.
        const bool tls = !std::strcmp(scheme, "ipps");
        server->http.reset(httpConnect2(host, port, nullptr, AF_UNSPEC,
                                        tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED,
                                        1, 30000, nullptr));
        if (!server->http) {
            Fail("Unable to connect to " + std::string(host) + ":" + std::to_string(port) + ": " +
                 cupsLastErrorString());
            return false;
        }
        server->base = std::string(scheme) + "://" + host + ":" + std::to_string(port);
        if (std::string_view(resource).starts_with("/ipp/print/"))
            server->uriPrinter = resource + std::strlen("/ipp/print/");
        return true;
    }
    // IPP requests need a target URI with a host even over a local socket, so both socket
    // connections use this one.
    server->base = "ipp://localhost";
    server->http = ConnectSocket(LocalSocketPath(programName, getuid()));
    // For root the first path was already the service's, so a second try would only repeat it.
    if (!server->http && getuid() != 0)
        server->http = ConnectSocket(LocalSocketPath(programName, 0));
    if (!server->http) {
        NoServer();
        return false;
    }
    return true;
}

// This is an operation on the system, which knows the printer by its id. The id must therefore be
// the one from the system's list, as Find returns it.
int Delete(const Server &server, const Printer &printer) {
    ipp_t *request = server.Request(IPP_OP_DELETE_PRINTER, nullptr);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", printer.id);
    std::string error;
    if (!server.Send(request, "/ipp/system", &error))
        return Fail("Unable to delete printer \"" + printer.name + "\": " + error);
    return 0;
}

int Default(const Server &server, const Printer &printer) {
    ipp_t *request = server.Request(IPP_OP_SET_SYSTEM_ATTRIBUTES, nullptr);
    // The new value goes in the system group rather than among the operation attributes, because
    // it is a setting to change and not a parameter of the request.
    ippAddInteger(request, IPP_TAG_SYSTEM, IPP_TAG_INTEGER, "system-default-printer-id",
                  printer.id);
    std::string error;
    if (!server.Send(request, "/ipp/system", &error))
        return Fail("Unable to make \"" + printer.name + "\" the default printer: " + error);
    return 0;
}

// Cancels the job -j, or with -a every job of the printer not yet ended,
// whoever sent it.
int Cancel(const Server &server, const Printer &printer, int jobId, bool all) {
    std::vector<int> ids;
    std::string error;
    // With both -a and -j given, -a wins and the job number is ignored.
    if (all) {
        ipp_t *request = server.Request(IPP_OP_GET_JOBS, &printer);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                     "not-completed");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                     "job-id");
        const IppPtr jobs = server.Send(request, printer.resource, &error);
        if (!jobs)
            return Fail("Unable to list the jobs of \"" + printer.name + "\": " + error);
        // The response has one group of attributes for each job, so walking on through every
        // "job-id" collects them all. The list is complete before the first cancel is sent.
        for (ipp_attribute_t *a = ippFindAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER); a;
             a = ippFindNextAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER))
            ids.push_back(ippGetInteger(a, 0));
    } else if (jobId > 0) {
        ids.push_back(jobId);
    } else {
        return Fail("Give the job to cancel with -j ID, or -a for every job.");
    }
    // One failure does not stop the loop. It sets the exit status to 1, and later successes do not
    // reset it.
    int status = 0;
    for (const int id : ids) {
        // cupsLastError tells of the latest request, so it has to be read straight after Send,
        // before the next round sends another.
        ipp_t *request = server.Request(IPP_OP_CANCEL_JOB, &printer);
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        // A job that ended meanwhile is no failure of -a.
        if (!server.Send(request, printer.resource, &error) &&
            (!all || cupsLastError() != IPP_STATUS_ERROR_NOT_POSSIBLE))
            status = Fail("Unable to cancel job " + std::to_string(id) + " of \"" + printer.name +
                          "\": " + error);
    }
    return status;
}

// A printer name from a device's description: letters, digits, '-', '_'
// and '.', the rest as one '-'.
std::string NameFor(std::string_view info) {
    // "Label Printer (USB) #2" becomes "Label-Printer-USB-2": the space and the bracket after
    // "Printer" share one dash, as do the three characters before the 2. A dash never starts the
    // name on behalf of a replaced character.
    std::string name;
    for (const char c : info) {
        // isalnum is undefined for negative values, which bytes above 127 can be in a plain char.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.')
            name += c;
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    // Closing punctuation would leave a dash at the end. If nothing usable remains, as with "" or
    // "###", the name is "printer".
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    return name.empty() ? "printer" : name;
}

// Keeps its own copies of the strings, as AutoAdd works through the list after papplDeviceList has
// returned.
struct Found {
    std::string info, uri, id;
};

// Returning false asks papplDeviceList to go on; true would end the search at the first device.
// Null strings are stored as empty ones.
bool Collect(const char *info, const char *uri, const char *id, void *data) {
    static_cast<std::vector<Found> *>(data)->push_back(
        {info ? info : "", uri ? uri : "", id ? id : ""});
    return false;
}

// Error callback that drops its messages, so that a device which cannot be read does not clutter
// the command's output.
void Quiet(const char *, void *) {}

// A printer for every device found here (as "devices" lists them) that a
// kit driver matches and no printer prints to yet.
int AutoAdd(const Server &server) {
    std::vector<Found> devices;
    papplDeviceList(PAPPL_DEVTYPE_ALL, Collect, &devices, Quiet, nullptr);

    ipp_t *request = server.Request(IPP_OP_GET_PRINTERS, nullptr);
    // The count of 2 passed below must match this array.
    static const char *const wanted[] = {"printer-name", "smi55357-device-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    std::string error;
    const IppPtr printers = server.Send(request, "/ipp/system", &error);
    if (!printers)
        return Fail("Unable to list the printers: " + error);
    // Two separate sets of values already taken, not pairs: an index in one says nothing about the
    // other, so a printer that lacks an attribute does no harm.
    std::vector<std::string> names, uris;
    for (ipp_attribute_t *a = ippFirstAttribute(printers.get()); a;
         a = ippNextAttribute(printers.get())) {
        // The separators between printers have no name, and a value that is no string gives null;
        // both are passed over.
        const char *name = ippGetName(a);
        const char *value = ippGetString(a, 0, nullptr);
        if (name && value && !std::strcmp(name, "printer-name"))
            names.push_back(value);
        else if (name && value && !std::strcmp(name, "smi55357-device-uri"))
            uris.push_back(value);
    }

    int status = 0;
    for (const Found &device : devices) {
        const Driver *driver = DriverForDeviceId(device.id);
        // The URI must match as text, so a device counts as taken only when a printer holds
        // exactly the URI found here.
        if (!driver || std::find(uris.begin(), uris.end(), device.uri) != uris.end())
            continue;
        std::string name = NameFor(device.info);
        // Numbering starts at 2: with "Label" and "Label-2" taken, the loop ends at "Label-3".
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = NameFor(device.info) + "-" + std::to_string(n);
        ipp_t *create = server.Request(IPP_OP_CREATE_PRINTER, nullptr);
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                     "print");
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                     driver->name.c_str());
        ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                     device.uri.c_str());
        ippAddString(create, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
        // A refused printer does not stop the others; the command carries on and exits with 1.
        if (!server.Send(create, "/ipp/system", &error)) {
            status =
                Fail("Unable to add printer \"" + name + "\" for " + device.uri + ": " + error);
            continue;
        }
        // Recorded at once, so that a second device with the same description gets another name in
        // this run, and a URI found twice gets only one printer.
        names.push_back(name);
        uris.push_back(device.uri);
        // The names go to standard output and failures to standard error, so a script can read the
        // printers added.
        std::printf("%s\n", name.c_str());
    }
    return status;
}

// The driver for a device by its device ID, as "-m auto" asks.
std::string AutoDriver(const std::string &uri) {
    // Opens the device from this process just to read its ID, and closes it before Add asks the
    // server to create the printer. A device that does not open, gives no ID or matches no driver
    // yields an empty string.
    pappl_device_t *device = papplDeviceOpen(uri.c_str(), "auto", Quiet, nullptr);
    if (!device)
        return {};
    char id[1024] = "";
    const Driver *driver =
        papplDeviceGetID(device, id, sizeof id) ? DriverForDeviceId(id) : nullptr;
    papplDeviceClose(device);
    return driver ? driver->name : std::string();
}

// "add" with -o: the printer, then its options as modify sets them (PAPPL's
// own add drops most); a refused option leaves no printer behind.
int Add(const Server &server, const Arguments &parsed) {
    // -d wins; without it the first plain word is the name, as in "add Label -m auto -v URI".
    const std::string name = !parsed.printer.empty() ? parsed.printer
                             : parsed.files.empty()  ? std::string()
                                                     : parsed.files.front();
    if (name.empty() || parsed.driver.empty() || parsed.device.empty())
        return Fail("Give the printer's name (-d), driver (-m) and device (-v).");
    const std::string driver = parsed.driver == "auto" ? AutoDriver(parsed.device) : parsed.driver;
    if (driver.empty())
        return Fail("No driver of the kit matches the device " + parsed.device + ".");
    ipp_t *create = server.Request(IPP_OP_CREATE_PRINTER, nullptr);
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "smi55357-driver", nullptr,
                 driver.c_str());
    ippAddString(create, IPP_TAG_OPERATION, IPP_TAG_URI, "smi55357-device-uri", nullptr,
                 parsed.device.c_str());
    ippAddString(create, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, name.c_str());
    std::string error;
    if (!server.Send(create, "/ipp/system", &error))
        return Fail("Unable to add printer: " + error);
    // Looks the new printer up again, because Modify and Delete need the id and resource path the
    // server gave it.
    Printer printer;
    if (!server.Find(name, &printer, &error))
        return Fail(error);
    // Zero means every option was taken. Otherwise the printer just made is deleted, and the
    // status returned is that of Modify, whatever Delete reports.
    if (const int status = Modify(server, printer, parsed.numOptions, parsed.options)) {
        Delete(server, printer);
        return status;
    }
    return 0;
}

// "drivers" without a server, and without the system PAPPL would make for it.
int ListDrivers() {
    for (const pappl_pr_driver_t &driver : PapplDrivers())
        std::printf("%s \"%s\" \"%s\"\n", driver.name, driver.description, driver.device_id);
    return 0;
}

// A sub-command of PAPPL's that needs a server, with no -u: the user's own
// server, else the system's service (PAPPL's client finds the user's socket
// only, so a folder of the command's own names the service's socket so),
// else a message instead of the private server PAPPL would start.
std::optional<int> CheckServer(std::vector<std::string> &args, std::size_t commandAt,
                               std::string *socketFolder) {
    // Index of the value after -u, with 0 for none: a value's index is at least 2 here, so 0
    // cannot be a real one. The loop stops one short of the end because each option needs the
    // argument after it.
    std::size_t uri = 0;
    std::string printer;
    for (std::size_t i = commandAt + 1; i + 1 < args.size(); ++i) {
        if (args[i] == "-u")
            uri = i + 1;
        else if (args[i] == "-d")
            printer = args[i + 1];
    }
    // PAPPL sends a printer's request to the -u URI as it is: with the
    // system's URI and -d, the printer's.
    constexpr std::string_view kSystem = "/ipp/system";
    if (uri && !printer.empty() && commandAt == 1 && In(kPrinterCommands, args[1]) &&
        std::string_view(args[uri]).ends_with(kSystem))
        args[uri].replace(args[uri].size() - kSystem.size(), kSystem.size(),
                          "/ipp/print/" + printer);
    // With a -u in either form, "-u URI" or "-uURI", the user has chosen the server, so no local
    // socket is probed.
    for (std::size_t i = commandAt + 1; i < args.size(); ++i)
        if (args[i].starts_with("-u"))
            return std::nullopt;
    if (Reachable(LocalSocketPath(programName, getuid())))
        return std::nullopt;
    const std::string service = LocalSocketPath(programName, 0);
    // Root's own path is the service's, which the test above has just found dead, so a second
    // probe is pointless.
    if (getuid() == 0 || !Reachable(service))
        return NoServer();
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp writes the folder's real name over the X's in place, so folder holds the created
    // path afterwards.
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + programName + "-XXXXXX";
    if (!mkdtemp(folder.data()))
        return Fail("Unable to reach the system's service: " + folder + ": " +
                    std::strerror(errno));
    *socketFolder = folder;
    // Must come before the link is made: LocalSocketPath reads TMPDIR, so for uid 1000 it now
    // gives a path such as "<folder>/thermkit1000.sock", which is linked to "/run/thermkit.sock".
    // The folder's name was handed out first, so the caller has it even if the link fails.
    setenv("TMPDIR", folder.c_str(), 1);
    if (symlink(service.c_str(), LocalSocketPath(programName, getuid()).c_str()) != 0)
        return Fail("Unable to reach the system's service: " + std::string(std::strerror(errno)));
    return std::nullopt;
}

} // namespace

const std::string &ProgramName() {
    return programName;
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), message.c_str());
    return 1;
}

// A null printer addresses the system. ippNewRequest has already put the charset and language in,
// and the target URI has to follow them directly, so callers add their own attributes only
// afterwards. The request then goes to Send, which uses it up.
ipp_t *Server::Request(ipp_op_t op, const Printer *printer) const {
    ipp_t *request = ippNewRequest(op);
    if (printer)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     UriOf(*printer).c_str());
    else
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                     SystemUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

IppPtr Server::Send(ipp_t *request, const std::string &resource, std::string *error) const {
    // cupsDoRequest frees the request whether or not it succeeds, so callers must not touch or
    // free it after this.
    IppPtr response(cupsDoRequest(http.get(), request, resource.c_str()));
    // Successes with ignored, substituted or conflicting attributes also pass; higher codes are
    // errors. *error is written only on failure.
    if (response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING)
        return response;
    *error = cupsLastErrorString();
    return nullptr;
}

bool Server::Printers(std::vector<Printer> *printers, int *defaultId, std::string *error) const {
    ipp_t *request = Request(IPP_OP_GET_SYSTEM_ATTRIBUTES, nullptr);
    static const char *const wanted[] = {"system-configured-printers", "system-default-printer-id"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    const IppPtr system = Send(request, "/ipp/system", error);
    if (!system)
        return false;
    // Without this attribute the list is null, the loop does not run, and the call still succeeds
    // with no printers added.
    ipp_attribute_t *list =
        ippFindAttribute(system.get(), "system-configured-printers", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; list && i < ippGetCount(list); ++i) {
        ipp_t *entry = ippGetCollection(list, i);
        Printer printer;
        ipp_attribute_t *id = ippFindAttribute(entry, "printer-id", IPP_TAG_INTEGER);
        printer.id = id ? ippGetInteger(id, 0) : 0;
        printer.name = Text(entry, "printer-name");
        // A printer without the URI collection gives a null at each step, and Text turns that into
        // "".
        const std::string uri =
            Text(ippGetCollection(
                     ippFindAttribute(entry, "printer-xri-supported", IPP_TAG_BEGIN_COLLECTION), 0),
                 "xri-uri", IPP_TAG_URI);
        const std::size_t at = uri.find("/ipp/print/");
        printer.resource = at == std::string::npos ? "/ipp/print/" + printer.name : uri.substr(at);
        printers->push_back(std::move(printer));
    }
    ipp_attribute_t *def =
        ippFindAttribute(system.get(), "system-default-printer-id", IPP_TAG_INTEGER);
    *defaultId = def ? ippGetInteger(def, 0) : 0;
    return true;
}

bool Server::Find(const std::string &name, Printer *printer, std::string *error) const {
    std::vector<Printer> printers;
    int defaultId = 0;
    if (!Printers(&printers, &defaultId, error))
        return false;
    // The order is the name given, then the printer of the -u URI, then the system's default. A
    // name that matches nothing is an error and does not fall back to the default.
    const std::string wanted = name.empty() ? uriPrinter : name;
    for (const Printer &p : printers)
        if (wanted.empty() ? p.id == defaultId : p.name == wanted) {
            *printer = p;
            return true;
        }
    *error = wanted.empty() ? "No default printer; name one with -d."
                            : "No printer named \"" + wanted + "\".";
    return false;
}

} // namespace client

// Reads TMPDIR on each call, so the result changes with the environment, which CheckServer makes
// use of. "thermkit" with uid 1000 and no TMPDIR gives "/tmp/thermkit1000.sock"; uid 0 ignores
// TMPDIR.
std::string LocalSocketPath(const std::string &programName, unsigned uid) {
    if (uid == 0)
        return "/run/" + programName + ".sock";
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + programName + std::to_string(uid) +
           ".sock";
}

// args may come back changed, since CheckServer can rewrite the -u URI. *socketFolder is set only
// when CheckServer made a temporary folder.
std::optional<int> RunCommand(std::vector<std::string> &args, std::string *socketFolder) {
    using namespace client;
    if (args.empty())
        return std::nullopt;
    // "/usr/bin/thermkit" gives "thermkit". This comes first because every message and socket path
    // below needs the name.
    const std::size_t slash = args[0].rfind('/');
    programName = slash == std::string::npos ? args[0] : args[0].substr(slash + 1);
    if (args.size() < 2 || args[1] == "--help" || args[1] == "--version" ||
        In(kLocalCommands, args[1])) {
        if (args.size() >= 2 && args[1] == "drivers")
            return ListDrivers();
        return std::nullopt;
    }
    // "thermkit [options] file": PAPPL's submit.
    if (!In(kClientCommands, args[1]))
        return CheckServer(args, 0, socketFolder);
    const std::string command = args[1];
    // A plain add stays with PAPPL; only one with options needs the kit's Add.
    const bool addWithOptions =
        command == "add" && std::find(args.begin(), args.end(), "-o") != args.end();
    // Whatever is not listed here is left to PAPPL once CheckServer has found a server. The listed
    // commands open their own connection below.
    if (command != "modify" && command != "delete" && command != "cancel" && command != "autoadd" &&
        command != "default" && !addWithOptions)
        return CheckServer(args, 1, socketFolder);

    Arguments parsed;
    if (!Parse(args, &parsed))
        return 1;
    Server server;
    if (!Connect(parsed.uri, &server))
        return 1;
    if (command == "autoadd")
        return AutoAdd(server);
    if (command == "add")
        return Add(server, parsed);
    // An empty name would make Find choose the default printer, and delete would then remove a
    // printer nobody named.
    if (command == "delete" && parsed.printer.empty() && server.uriPrinter.empty())
        return Fail("Name the printer with -d.");
    Printer printer;
    std::string error;
    if (!server.Find(parsed.printer, &printer, &error))
        return Fail(error);
    // Without -d, "default" changes nothing and prints the name of the printer Find settled on.
    if (command == "default" && parsed.printer.empty()) {
        std::printf("%s\n", printer.name.c_str());
        return 0;
    }
    if (command == "delete")
        return Delete(server, printer);
    if (command == "default")
        return Default(server, printer);
    if (command == "cancel")
        return Cancel(server, printer, parsed.job, parsed.all);
    // Only modify gets this far. It changes nothing but options, so -v or -m is refused with a
    // message instead of being silently dropped.
    if (!parsed.device.empty() || !parsed.driver.empty())
        return Fail("A printer's device and driver cannot be changed; delete the printer and "
                    "add it again.");
    if (!parsed.numOptions)
        return Fail("Nothing to change; give the printer options with -o NAME=VALUE (\"" +
                    programName + " options -d " + printer.name + "\" lists them).");
    return Modify(server, printer, parsed.numOptions, parsed.options);
}

} // namespace thermkit::app
