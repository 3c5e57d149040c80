/*
 * Builds the print server from its command-line options. SystemCallback settles the state file,
 * spool folder and credentials first, then creates the system and adds listeners, login, events,
 * drivers and filters, and last brings in the saved state and starts the parts that need it. The
 * functions handed to PAPPL here are wrappers that run the real ones in a guard, along with a
 * value to return on failure. A new printer gets its supply and web pages through the creation
 * callback. A null system means that the server cannot start.
 */
#include "system.h"

#include "auth.h"
#include "credentials.h"
#include "device_watch.h"
#include "dnssd_announce.h"
#include "document.h"
#include "drivers.h"
#include "guard.h"
#include "job_messages.h"
#include "log.h"
#include "job_request.h"
#include "media_hold.h"
#include "pdf.h"
#include "persist.h"
#include "printing.h"
#include "private_dir.h"
#include "raster_file.h"
#include "set_printer_op.h"
#include "status_page.h"
#include "supplies_page.h"
#include "recovery.h"
#include "testpage.h"
#include "web.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace thermkit::app {

namespace {

struct OptionName {
    std::string_view name;
    pappl_soptions_t bit;
};
// Names are compared exactly, case included. A new server option needs only a row here.
constexpr OptionName kServerOptions[] = {
    {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST},     {"multi-queue", PAPPL_SOPTIONS_MULTI_QUEUE},
    {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET},     {"usb-printer", PAPPL_SOPTIONS_USB_PRINTER},
    {"web-interface", PAPPL_SOPTIONS_WEB_INTERFACE}, {"web-log", PAPPL_SOPTIONS_WEB_LOG},
    {"web-network", PAPPL_SOPTIONS_WEB_NETWORK},   {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE},
    {"web-security", PAPPL_SOPTIONS_WEB_SECURITY}, {"web-tls", PAPPL_SOPTIONS_WEB_TLS},
    {"no-tls", PAPPL_SOPTIONS_NO_TLS},
};

// "multi-queue,web-interface,no-tls": the named options; none given, the
// application's defaults.
pappl_soptions_t ServerOptions(const char *list) {
    // A list replaces the defaults and does not add to them: "web-tls" alone leaves multi-queue
    // and web-interface off.
    if (!list || !*list)
        return PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
    pappl_soptions_t options = PAPPL_SOPTIONS_NONE;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // Without a comma the count is npos and the word is all that remains. Empty words, as in
        // "multi-queue,,no-tls", are passed over silently.
        const std::string_view word = rest.substr(0, comma);
        bool known = false;
        for (const OptionName &option : kServerOptions)
            if (option.name == word) {
                options |= option.bit;
                known = true;
            }
        // The word is a slice of the list with no null at its end, so its length has to be passed
        // along.
        if (!known && !word.empty())
            std::fprintf(stderr, "%s: Unknown server option \"%.*s\" ignored.\n", kAppName,
                         static_cast<int>(word.size()), word.data());
        // The last word has to be handled apart: npos + 1 wraps to 0, and the loop would read the
        // same word for ever.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return options;
}

// A missing or empty name gives warnings without a message; an unknown one gives the same level
// and says so.
pappl_loglevel_t LogLevel(const char *name) {
    const std::string_view level = name ? name : "";
    if (level == "debug")
        return PAPPL_LOGLEVEL_DEBUG;
    if (level == "info")
        return PAPPL_LOGLEVEL_INFO;
    if (level == "warn")
        return PAPPL_LOGLEVEL_WARN;
    if (level == "error")
        return PAPPL_LOGLEVEL_ERROR;
    if (level == "fatal")
        return PAPPL_LOGLEVEL_FATAL;
    if (!level.empty())
        std::fprintf(stderr, "%s: Unknown log level \"%s\"; logging warnings and errors.\n",
                     kAppName, name);
    return PAPPL_LOGLEVEL_WARN;
}

// Every printer is a roll of labels to IPP clients, with a page of its
// label settings.
void PrinterCreated(pappl_printer_t *printer, void *) {
    pappl_supply_t roll{};
    roll.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
    std::snprintf(roll.description, sizeof roll.description, "Labels");
    roll.is_consumed = true;
    // Negative means that the level is not known, which the Supplies page shows as a word and not
    // as a bar.
    roll.level = -1;
    roll.type = PAPPL_SUPPLY_TYPE_OTHER;
    papplPrinterSetSupplies(printer, 1, &roll);
    AddLabelPage(printer);
    GuardStatusPage(printer);
    ReplaceSuppliesPage(printer);
}

// A document's filter in the guard: a failure fails its job.
template <bool (*Filter)(pappl_job_t *, pappl_device_t *, void *)>
bool GuardedFilter(pappl_job_t *job, pappl_device_t *device, void *data) {
    // The filter is a template argument, so each use makes a plain function whose address PAPPL
    // can take; a lambda capturing the filter would not convert to a function pointer.
    return Guarded(job, "reading the document", false, [&] { return Filter(job, device, data); });
}

void GuardedPrinterCreated(pappl_printer_t *printer, void *data) {
    GuardedVoid(printer, "setting up a new printer", [&] { PrinterCreated(printer, data); });
}

} // namespace

// The value for a failure is false, which PAPPL takes as a driver that could not be set up, so the
// printer is not created.
bool GuardedDriverCallback(pappl_system_t *system, const char *driver_name, const char *device_uri,
                           const char *device_id, pappl_pr_driver_data_t *data, ipp_t **attrs,
                           void *cbdata) {
    return Guarded(system, "the driver setup", false, [&] {
        return DriverCallback(system, driver_name, device_uri, device_id, data, attrs, cbdata);
    });
}

// This callback is given no system, hence the null one; the casts give both nulls a type for the
// template to work with. A null driver name tells PAPPL to leave the device alone.
const char *GuardedAutoAddCallback(const char *device_info, const char *device_uri,
                                   const char *device_id, void *data) {
    return Guarded(static_cast<pappl_system_t *>(nullptr), "choosing a driver",
                   static_cast<const char *>(nullptr),
                   [&] { return AutoAddCallback(device_info, device_uri, device_id, data); });
}

// No system exists yet for the guard to be given, and a null result keeps PAPPL's main loop from
// starting.
pappl_system_t *GuardedSystemCallback(int num_options, cups_option_t *options, void *data) {
    return Guarded(static_cast<pappl_system_t *>(nullptr), "starting the server",
                   static_cast<pappl_system_t *>(nullptr),
                   [&] { return SystemCallback(num_options, options, data); });
}

std::string DefaultStateFile() {
    if (getuid() == 0)
        return std::string("/var/lib/") + kAppName + "/" + kAppName + ".state";
    // An empty variable counts as unset. With HOME=/home/kit and no XDG_CONFIG_HOME, the state
    // goes into /home/kit/.config; the password entry is asked last, and a home of "/" is turned
    // down there. When nothing fits, the empty result makes SystemCallback refuse to start.
    std::filesystem::path config;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    else if (const passwd *user = getpwuid(getuid()); user && user->pw_dir && *user->pw_dir &&
                                                       std::string_view(user->pw_dir) != "/")
        config = std::filesystem::path(user->pw_dir) / ".config";
    else
        return ""; // never a shared folder such as /tmp
    return (config / (std::string(kAppName) + ".state")).string();
}

pappl_system_t *SystemCallback(int num_options, cups_option_t *options, void *) {
    // Null when the option was not given. It can also be given empty, which is why most uses below
    // test for both.
    auto option = [&](const char *name) { return cupsGetOption(name, num_options, options); };
    // Whatever the server writes (state, spool, credentials, the emulated
    // printer's output) is its user's alone.
    umask(077);
    // Settled first, because the credentials, the job notes and the test labels are all placed by
    // this path.
    const char *state = option("state-file");
    const std::string stateFile = state && *state ? state : DefaultStateFile();
    if (stateFile.empty()) {
        std::fprintf(stderr,
                     "%s: No folder for the state: set HOME or XDG_CONFIG_HOME, or give "
                     "-o state-file=FILE.\n",
                     kAppName);
        return nullptr;
    }
    // PAPPL's spool: a folder the server made, or checked, for itself.
    std::string spool;
    if (const char *given = option("spool-directory"); given && *given)
        spool = given;
    else if ((spool = NewSpoolDirectory(kAppName)).empty()) {
        std::fprintf(stderr, "%s: Unable to make a spool folder: %s\n", kAppName,
                     std::strerror(errno));
        return nullptr;
    }
    // Checks a given folder and a new one alike. An empty answer means that the folder can be
    // used; any text is the reason it cannot.
    if (const std::string why = PrivateDirectory(spool); !why.empty()) {
        std::fprintf(stderr, "%s: Unable to use the spool folder: %s.\n", kAppName, why.c_str());
        return nullptr;
    }
    // Comes before the system is created, so the place for the credentials is fixed by the time
    // PAPPL can need them.
    const std::string credentials = StateBase(stateFile) + ".ssl";
    if (const std::string why = KeepCredentialsIn(credentials); !why.empty()) {
        std::fprintf(stderr, "%s: Unable to keep the TLS credentials: %s.\n", kAppName,
                     why.c_str());
        return nullptr;
    }
    const char *port = option("server-port");
    int deviceTimeout = 0;
    // A bad timeout stops the start, unlike an unknown log level or a bad label limit, which print
    // a message and fall back to a default.
    if (std::string why; !ParseDeviceTimeout(option("device-timeout"), &deviceTimeout, &why)) {
        std::fprintf(stderr, "%s: %s.\n", kAppName, why.c_str());
        return nullptr;
    }
    const char *log = option("log-file");
    // Remote changes always need a login: PAM's, never a built-in password.
    static std::string authService;
    // The string above is static because the login callback is given its address and uses it long
    // after this function has returned.
    const char *service = option("auth-service");
    authService = service && *service ? service : kDefaultAuthService;
    // Port 0 leaves the choice of a port to PAPPL. The false at the end means that TLS is not the
    // only kind of connection accepted.
    pappl_system_t *system =
        papplSystemCreate(ServerOptions(option("server-options")), kAppName,
                          port ? std::atoi(port) : 0, "_print,_universal", spool.c_str(),
                          log ? log : nullptr, LogLevel(option("log-level")), authService.c_str(),
                          false);
    if (!system)
        return nullptr;

    // The loopback interface unless the administrator names others
    // ("localhost,192.0.2.7").
    const char *listen = option("listen-hostname");
    std::string_view names = listen && *listen ? listen : "localhost";
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        const std::string name(names.substr(0, comma));
        // From here on a failure has to delete the system first, since the caller gets only a null
        // pointer. One address that cannot be listened on is enough to stop the start.
        if (!name.empty() && !papplSystemAddListeners(system, name.c_str())) {
            papplSystemDelete(system);
            return nullptr;
        }
        // PAPPL takes "localhost" as 127.0.0.1 alone; IPv6 clients of this
        // machine reach it on ::1, where there is one.
        if (name == "localhost" && !papplSystemAddListeners(system, "::1"))
            LogSystem(system, PAPPL_LOGLEVEL_INFO, "No IPv6 loopback address to listen on.");
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    // server-name wins when both options are given; with neither, PAPPL's own host name stays.
    if (const char *name = option("server-name"); name && *name)
        papplSystemSetHostName(system, name);
    else if (const char *host = option("server-hostname"); host && *host)
        papplSystemSetHostName(system, host);
    // The lambda captures nothing, so that it converts to the C callback PAPPL expects, and the
    // service name comes in through data. The value for a failure is a server error, so a check
    // that breaks down does not count as a login.
    papplSystemSetAuthCallback(
        system, "Basic",
        [](pappl_client_t *client, const char *group, gid_t gid, void *data) {
            return Guarded(papplClientGetSystem(client), "the login check",
                           HTTP_STATUS_SERVER_ERROR,
                           [&] { return AuthCallback(client, group, gid, data); });
        },
        &authService);
    papplSystemSetFooterHTML(system, kFooterHtml);
    // Both handlers share one guard and run in this order, so an exception in the first skips the
    // second for that event.
    papplSystemSetEventCallback(
        system,
        [](pappl_system_t *s, pappl_printer_t *printer, pappl_job_t *job, pappl_event_t event,
           void *data) {
            GuardedVoid(s, "an event", [&] {
                JobEventCallback(s, printer, job, event, data);
                MediaEventCallback(s, printer, job, event, data);
            });
        },
        nullptr);
    AddSetPrinterOperation(system);
    CheckJobRequestsOf(system);

    // A reference and not a copy: PAPPL goes on using this array after the call, so the vector
    // must outlive the system and must not grow.
    std::vector<pappl_pr_driver_t> &drivers = PapplDrivers();
    papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(),
                                 GuardedAutoAddCallback, GuardedPrinterCreated,
                                 GuardedDriverCallback, nullptr);
    papplSystemAddMIMEFilter(system, kPdfFormat, "image/pwg-raster", GuardedFilter<PrintPdf>,
                             nullptr);
    // A filter to the printers' own format comes before PAPPL's built-in
    // image reading (PWG and Apple raster stay PAPPL's, streamed).
    papplSystemAddMIMEFilter(system, "image/png", kNativeFormat, GuardedFilter<PrintPng>, nullptr);
    papplSystemAddMIMEFilter(system, "image/jpeg", kNativeFormat, GuardedFilter<PrintJpeg>,
                             nullptr);
    papplSystemAddMIMEFilter(system, kPwgFormat, "image/pwg-raster", GuardedFilter<PrintRasterFile>,
                             nullptr);

    if (const char *labels = option("max-labels-per-job"); labels && *labels) {
        // end has to reach the end of the text: "50" is taken, while "50x", "abc", "0" and "-3"
        // are refused. A refused value sets the default limit.
        char *end = nullptr;
        const long value = std::strtol(labels, &end, 10);
        if (*end || value <= 0)
            std::fprintf(stderr,
                         "%s: max-labels-per-job=%s is not a number of labels; keeping %ld.\n",
                         kAppName, labels, kDefaultMaxLabels);
        SetMaxLabelsPerJob(*end || value <= 0 ? kDefaultMaxLabels : value);
    }
    // The value used when the option is absent. The message below holds only as long as
    // ParseInterrupted leaves it alone on a word it does not know.
    Interrupted interrupted = Interrupted::reprint;
    if (const char *choice = option("interrupted-jobs");
        choice && *choice && !ParseInterrupted(choice, interrupted))
        std::fprintf(stderr,
                     "%s: Unknown interrupted-jobs value \"%s\"; reprinting interrupted jobs.\n",
                     kAppName, choice);
    // The order matters: MendStateFile works on the file by its path alone, so it runs before
    // KeepState brings file and system together. Recovering jobs needs the system and comes after
    // both.
    KeepJobNotes(stateFile);
    MendStateFile(stateFile, interrupted);
    KeepState(system, stateFile);
    // A spool of the server's own lasts across a stop; a new private one
    // holds nothing to recover.
    if (const char *given = option("spool-directory"); given && *given)
        RecoverJobs(system, spool, interrupted);
    // The admin group given now wins over the saved one; with neither,
    // remote changes need a member of the default group.
    char saved[256] = "";
    // Has to follow KeepState, or a saved group would not be there to find. A saved group that is
    // empty counts as none.
    if (const char *group = option("admin-group"); group && *group)
        papplSystemSetAdminGroup(system, group);
    else if (!papplSystemGetAdminGroup(system, saved, sizeof saved) || !*saved)
        papplSystemSetAdminGroup(system, kDefaultAdminGroup);
    // The folder is derived from the state file's path, as the credentials folder is, and is set
    // before KeepTestLabels is called.
    SetTestLabelDirectory(TestLabelDirectoryFor(stateFile));
    KeepTestLabels(system);
    // Still 0 unless the option changed it; a value that did not parse ended the start before the
    // system was made.
    WatchDevices(system, deviceTimeout);
    AnnounceNewPrinters(system);
    // The system is set up but not yet running; PAPPL's main loop, which called for it, runs it.
    return system;
}

} // namespace thermkit::app
