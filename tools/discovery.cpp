#include "discovery.h"

#include "admin.h"
#include "handles.h"
#include "models.h"
#include "ppd_options.h"
#include "strutil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cups/adminutil.h>
#include <initializer_list>

namespace thermkit {

namespace {

constexpr std::size_t kPpdPathSize = 255;

const char *text(const char *s) {
    return s ? s : "";
}

// "ppds/" and the PPD cell: a path under the working directory, and the
// ppd-name the queue is given.
void ppd_path(char (&path)[kPpdPathSize], const Cell &ppd) {
    std::memset(path, 0, sizeof path);
    strlcpy(path, "ppds/", sizeof path);
    strlcpy(path + 5, ppd.data(), sizeof path - 5);
}

// Creates the queue over a connection of its own, then pushes its options
// and PPD. False when that fails at any step (reported): the device's
// callback then ends.
bool install(DiscoveryRun &run, const char *queue, Options &options, const char *ppd) {
    char name[kCellSize];
    scheduler_queue_name(queue, name, sizeof name);
    HttpPtr http = connect_scheduler();
    if (!http) {
        const int error = errno;
        if (run.pass == kModelPass)
            std::printf("Unable to connect to server:%s\n", std::strerror(error));
        else
            std::printf("Unable to connect to CUPS:%s\n", std::strerror(error));
        run.report.connection_failed("creating queue", name, error);
        return false;
    }
    std::fputs(run.pass == kModelPass ? "connect server\n" : "Connect CUPS\n", stdout);
    if (enable_printer(http.get(), queue)) {
        run.report.request_failed("creating queue", name);
        return false;
    }
    options.parse("printer-is-shared=false");
    if (set_printer_options(http.get(), queue, options.count(), options.get(), ppd, run.report))
        return false;
    http.reset();
    std::printf("success!\n");
    return true;
}

// A dry run's line for a queue a real run would create.
void would_create(const char *queue, const char *uri, const char *ppd) {
    char name[kCellSize];
    scheduler_queue_name(queue, name, sizeof name);
    std::printf("would create queue %s for %s with %s\n", name, uri, ppd);
}

void model_pass(DiscoveryRun &run, const char *device_class, const char *make_and_model,
                const char *uri) {
    if (!run.dry_run)
        std::printf("class is %s and uri is %s model is %s\n", device_class, uri, make_and_model);
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        if (!model_matches(make_and_model, row))
            continue;
        ++run.matches;
        char ppd[kPpdPathSize];
        ppd_path(ppd, printerPPDs[row]);
        if (run.dry_run) {
            would_create(printerNames[row].data(), uri, ppd);
            continue;
        }
        std::printf("find \n");
        Options options;
        options.add("device-uri", uri);
        std::printf("add device-uri and num_options is %d\n", options.count());
        std::printf("%s\n", ppd);
        options.add("ppd-name", ppd);
        options.add("printer-location", cupsUser());
        options.add("printer-info", printerNames[row].data());
        if (!install(run, printerNames[row].data(), options, ppd))
            return;
    }
}

void wifi_pass(DiscoveryRun &run, const char *uri) {
    for (std::size_t row = 0; row < kWifiRowCount; ++row) {
        if (!wifi_matches(uri, row))
            continue;
        ++run.matches;
        const char *queue = wifiPrinterName[row].data();
        if (!run.dry_run)
            std::printf("Find %s and install it...\n", queue);

        // "socket" in place of the five characters of "dnssd"; a URI whose
        // rewrite does not fit is refused rather than cut.
        char newuri[kNewUriSize];
        const std::size_t length = std::strlen(uri);
        if (length - 5 + 6 >= sizeof newuri) {
            if (run.dry_run) {
                char name[kCellSize];
                scheduler_queue_name(queue, name, sizeof name);
                std::printf("would not create queue %s: device URI too long for a socket queue "
                            "(%zu characters, at most %zu)\n",
                            name, length, sizeof newuri - 2);
            } else {
                std::printf("Device URI of %s is too long for a socket queue (%zu characters, "
                            "at most %zu): not installed\n",
                            queue, length, sizeof newuri - 2);
            }
            continue;
        }
        std::snprintf(newuri, sizeof newuri, "socket%s", uri + 5);

        char ppd[kPpdPathSize];
        ppd_path(ppd, wifiPrinterPPD[row]);
        if (run.dry_run) {
            would_create(queue, newuri, ppd);
            continue;
        }
        Options options;
        options.add("device-uri", newuri);
        options.add("ppd-name", ppd);
        options.add("printer-location", cupsUser());
        if (!install(run, queue, options, ppd))
            return;
    }
}

} // namespace

void device_cb(const char *device_class, const char *, const char *,
               const char *device_make_and_model, const char *device_uri, const char *,
               void *user_data) noexcept {
    if (!user_data)
        return;
    DiscoveryRun &run = *static_cast<DiscoveryRun *>(user_data);
    if (run.pass == kModelPass)
        model_pass(run, text(device_class), text(device_make_and_model), text(device_uri));
    else
        wifi_pass(run, text(device_uri));
}

// libcups marks cupsGetDevices deprecated without a successor; it is still
// the one client interface to the scheduler's device discovery.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void discovery_passes(Report &report, bool dry_run) noexcept {
    DiscoveryRun run{report, kModelPass, dry_run};
    for (const int pass : {kModelPass, kWifiPass}) {
        run.pass = pass;
        if (cupsGetDevices(CUPS_HTTP_DEFAULT, CUPS_TIMEOUT_DEFAULT, CUPS_INCLUDE_ALL,
                           CUPS_EXCLUDE_NONE, device_cb, &run) > IPP_STATUS_OK_CONFLICTING) {
            // A discovery that could not be had says nothing of the printers.
            report.request_failed("listing the devices", nullptr);
            return;
        }
    }
    if (run.matches == 0)
        report.note("no supported printer found; `lpinfo -v` lists what CUPS sees");
}
#pragma GCC diagnostic pop

} // namespace thermkit
