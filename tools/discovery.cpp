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
// and PPD. False when that fails at any step: the device's callback then
// ends.
bool install(int pass, const char *queue, Options &options, const char *ppd) {
    HttpPtr http = connect_scheduler();
    if (!http) {
        if (pass == kModelPass)
            std::printf("Unable to connect to server:%s\n", std::strerror(errno));
        else
            std::printf("Unable to connect to CUPS:%s\n", std::strerror(errno));
        return false;
    }
    std::fputs(pass == kModelPass ? "connect server\n" : "Connect CUPS\n", stdout);
    if (enable_printer(http.get(), queue))
        return false;
    options.parse("printer-is-shared=false");
    if (set_printer_options(http.get(), queue, options.count(), options.get(), ppd))
        return false;
    http.reset();
    std::printf("success!\n");
    return true;
}

void model_pass(const char *device_class, const char *make_and_model, const char *uri) {
    std::printf("class is %s and uri is %s model is %s\n", device_class, uri, make_and_model);
    for (std::size_t row = 0; row < kModelRowCount; ++row) {
        if (!model_matches(make_and_model, row))
            continue;
        std::printf("find \n");
        Options options;
        options.add("device-uri", uri);
        std::printf("add device-uri and num_options is %d\n", options.count());
        char ppd[kPpdPathSize];
        ppd_path(ppd, printerPPDs[row]);
        std::printf("%s\n", ppd);
        options.add("ppd-name", ppd);
        options.add("printer-location", cupsUser());
        options.add("printer-info", printerNames[row].data());
        if (!install(kModelPass, printerNames[row].data(), options, ppd))
            return;
    }
}

void wifi_pass(const char *uri) {
    for (std::size_t row = 0; row < kWifiRowCount; ++row) {
        if (!wifi_matches(uri, row))
            continue;
        const char *queue = wifiPrinterName[row].data();
        std::printf("Find %s and install it...\n", queue);

        // "socket" in place of the five characters of "dnssd"; a URI whose
        // rewrite does not fit is refused rather than cut.
        char newuri[kNewUriSize];
        const std::size_t length = std::strlen(uri);
        if (length - 5 + 6 >= sizeof newuri) {
            std::printf("Device URI of %s is too long for a socket queue (%zu characters, at "
                        "most %zu): not installed\n",
                        queue, length, sizeof newuri - 2);
            continue;
        }
        std::snprintf(newuri, sizeof newuri, "socket%s", uri + 5);

        Options options;
        options.add("device-uri", newuri);
        char ppd[kPpdPathSize];
        ppd_path(ppd, wifiPrinterPPD[row]);
        options.add("ppd-name", ppd);
        options.add("printer-location", cupsUser());
        if (!install(kWifiPass, queue, options, ppd))
            return;
    }
}

} // namespace

void device_cb(const char *device_class, const char *, const char *,
               const char *device_make_and_model, const char *device_uri, const char *,
               void *user_data) noexcept {
    const int pass = user_data ? *static_cast<const int *>(user_data) : kModelPass;
    if (pass == kModelPass)
        model_pass(text(device_class), text(device_make_and_model), text(device_uri));
    else
        wifi_pass(text(device_uri));
}

// libcups marks cupsGetDevices deprecated without a successor; it is still
// the one client interface to the scheduler's device discovery.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void discovery_passes() noexcept {
    int pass = kModelPass;
    cupsGetDevices(CUPS_HTTP_DEFAULT, CUPS_TIMEOUT_DEFAULT, CUPS_INCLUDE_ALL, CUPS_EXCLUDE_NONE,
                   device_cb, &pass);
    pass = kWifiPass;
    cupsGetDevices(CUPS_HTTP_DEFAULT, CUPS_TIMEOUT_DEFAULT, CUPS_INCLUDE_ALL, CUPS_EXCLUDE_NONE,
                   device_cb, &pass);
}
#pragma GCC diagnostic pop

} // namespace thermkit
