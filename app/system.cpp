#include "system.h"

#include "auth.h"
#include "document.h"
#include "printing.h"
#include "drivers.h"
#include "pdf.h"
#include "persist.h"
#include "raster_file.h"
#include "recovery.h"
#include "testpage.h"
#include "web.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace thermkit::app {

namespace {

struct OptionName {
    std::string_view name;
    pappl_soptions_t bit;
};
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
    if (!list || !*list)
        return PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
    pappl_soptions_t options = PAPPL_SOPTIONS_NONE;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        bool known = false;
        for (const OptionName &option : kServerOptions)
            if (option.name == word) {
                options |= option.bit;
                known = true;
            }
        if (!known && !word.empty())
            std::fprintf(stderr, "%s: Unknown server option \"%.*s\" ignored.\n", kAppName,
                         static_cast<int>(word.size()), word.data());
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return options;
}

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
    roll.level = -1;
    roll.type = PAPPL_SUPPLY_TYPE_OTHER;
    papplPrinterSetSupplies(printer, 1, &roll);
    AddLabelPage(printer);
}

} // namespace

std::string DefaultStateFile() {
    if (getuid() == 0)
        return std::string("/var/lib/") + kAppName + ".state";
    std::filesystem::path config;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    else
        config = "/tmp";
    return (config / (std::string(kAppName) + ".state")).string();
}

pappl_system_t *SystemCallback(int num_options, cups_option_t *options, void *) {
    auto option = [&](const char *name) { return cupsGetOption(name, num_options, options); };
    const char *port = option("server-port");
    const char *log = option("log-file");
    // Remote changes always need a login: PAM's, never a built-in password.
    static std::string authService;
    const char *service = option("auth-service");
    authService = service && *service ? service : kDefaultAuthService;
    pappl_system_t *system =
        papplSystemCreate(ServerOptions(option("server-options")), kAppName,
                          port ? std::atoi(port) : 0, "_print,_universal", option("spool-directory"),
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
        if (!name.empty() && !papplSystemAddListeners(system, name.c_str())) {
            papplSystemDelete(system);
            return nullptr;
        }
        names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    }
    if (const char *name = option("server-name"); name && *name)
        papplSystemSetHostName(system, name);
    else if (const char *host = option("server-hostname"); host && *host)
        papplSystemSetHostName(system, host);
    papplSystemSetAuthCallback(system, "Basic", AuthCallback, &authService);
    papplSystemSetFooterHTML(system, kFooterHtml);

    std::vector<pappl_pr_driver_t> &drivers = PapplDrivers();
    papplSystemSetPrinterDrivers(system, static_cast<int>(drivers.size()), drivers.data(),
                                 AutoAddCallback, PrinterCreated, DriverCallback, nullptr);
    papplSystemAddMIMEFilter(system, kPdfFormat, "image/pwg-raster", PrintPdf, nullptr);
    // A filter to the printers' own format comes before PAPPL's built-in
    // image reading (PWG and Apple raster stay PAPPL's, streamed).
    papplSystemAddMIMEFilter(system, "image/png", kNativeFormat, PrintPng, nullptr);
    papplSystemAddMIMEFilter(system, "image/jpeg", kNativeFormat, PrintJpeg, nullptr);
    papplSystemAddMIMEFilter(system, kPwgFormat, "image/pwg-raster", PrintRasterFile, nullptr);

    const char *state = option("state-file");
    const std::string stateFile = state && *state ? state : DefaultStateFile();
    Interrupted interrupted = Interrupted::reprint;
    if (const char *choice = option("interrupted-jobs");
        choice && *choice && !ParseInterrupted(choice, interrupted))
        std::fprintf(stderr,
                     "%s: Unknown interrupted-jobs value \"%s\"; reprinting interrupted jobs.\n",
                     kAppName, choice);
    KeepJobNotes(stateFile);
    MendStateFile(stateFile, interrupted);
    KeepState(system, stateFile);
    if (const char *spool = option("spool-directory"); spool && *spool)
        RecoverJobs(system, spool, interrupted);
    // The admin group given now wins over the saved one; with neither,
    // remote changes need a member of the default group.
    char saved[256] = "";
    if (const char *group = option("admin-group"); group && *group)
        papplSystemSetAdminGroup(system, group);
    else if (!papplSystemGetAdminGroup(system, saved, sizeof saved) || !*saved)
        papplSystemSetAdminGroup(system, kDefaultAdminGroup);
    SetTestLabelDirectory(TestLabelDirectoryFor(stateFile));
    KeepTestLabels(system);
    return system;
}

} // namespace thermkit::app
