#include "devices.h"

#include "device.h"
#include "handles.h"
#include "models.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace thermemu {

namespace {

constexpr std::string_view kWhite = " \t";
// When neither the device line nor the queue's PPD names the model.
constexpr std::string_view kUnknownModelId =
    "MFG:Thermkit;MDL:Emulated label printer;CMD:THERMKIT;";

// The main-table row that shares its PPD with Wi-Fi row 0.
std::string_view wifi_twin_model() {
    for (std::size_t row = 0; row < thermkit::kModelRowCount; ++row)
        if (thermkit::cell_text(thermkit::printerPPDs[row]) ==
            thermkit::cell_text(thermkit::wifiPrinterPPD[0]))
            return thermkit::cell_text(thermkit::printerModels[row]);
    return thermkit::cell_text(thermkit::printerModels[0]);
}

// cups-deviced stops listening to a backend once it has exited, even with
// lines still unread in the pipe (under load it then loses them): linger
// until the pipe is drained, at most 5 s.
void wait_until_read(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    for (int i = 0; i < 5000; ++i) {
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0)
            return;
        usleep(1000);
    }
}

// One attached printer and one DNS-SD Wi-Fi printer of the model table,
// each with the device ID of the PPD its make-and-model is given.
std::vector<std::string> default_devices() {
    const std::string attached(thermkit::cell_text(thermkit::printerModels[0]));
    const std::string attached_id = model_device_id(thermkit::cell_text(thermkit::printerPPDs[0]));
    const std::string wifi(wifi_twin_model());
    const std::string wifi_id = model_device_id(thermkit::cell_text(thermkit::wifiPrinterPPD[0]));
    const std::string fragment(thermkit::cell_text(thermkit::wifiPrinterURI[0]));
    return {
        "direct thermemu://emulated/1?serial=EMU0001 \"" + attached + "\" \"" + attached +
            " (emulated)\" \"" + attached_id + "\" \"\"",
        "network dnssd://" + fragment + "%20%5BEMU0002%5D._pdl-datastream._tcp.local/ \"" + wifi +
            "\" \"" + wifi + " (emulated)\" \"" + wifi_id + "\" \"\"",
    };
}

// The URI of a device line ("" when the line has no URI).
std::string device_uri_of(std::string_view line) {
    std::vector<std::string> fields = thermkit::DeviceLineFields(line);
    return fields.size() > thermkit::kDeviceUri ? std::move(fields[thermkit::kDeviceUri]) : "";
}

// The URI scheme of a device line ("" when the line has no URI).
std::string device_scheme(std::string_view line) {
    std::string uri = device_uri_of(line);
    const auto colon = uri.find(':');
    return colon == std::string::npos ? std::string{} : uri.substr(0, colon);
}

// The *1284DeviceID of a PPD file, "" when it has none or cannot be read.
std::string ppd_device_id(const std::string &path) {
    const thermkit::PpdPtr ppd(ppdOpenFile(path.c_str()));
    ppd_attr_t *attr = ppd ? ppdFindAttr(ppd.get(), "1284DeviceID", nullptr) : nullptr;
    return attr && attr->value ? attr->value : "";
}

} // namespace

std::string model_device_id(std::string_view ppd_file) {
    constexpr std::string_view suffix = ".ppd";
    std::string_view model = ppd_file;
    if (model.ends_with(suffix))
        model.remove_suffix(suffix.size());
    // A kit PPD's make-and-model is its file name.
    return thermkit::MakeDeviceId(model);
}

std::string job_device_id(std::string_view device_uri, const std::vector<std::string> &lines,
                          const std::string &ppd_path) {
    for (const std::string &line : lines) {
        if (device_uri.empty())
            continue;
        const std::vector<std::string> fields = thermkit::DeviceLineFields(line);
        if (fields.size() <= thermkit::kDeviceUri || fields[thermkit::kDeviceUri] != device_uri)
            continue;
        if (fields.size() > thermkit::kDeviceId && !fields[thermkit::kDeviceId].empty())
            return fields[thermkit::kDeviceId];
        break;
    }
    if (!ppd_path.empty())
        if (std::string id = ppd_device_id(ppd_path); !id.empty())
            return id;
    return std::string(kUnknownModelId);
}

std::vector<std::string> configured_devices() {
    const char *path = std::getenv("THERMEMU_DEVICES");
    if (!path || !*path)
        return default_devices();
    std::ifstream in(path);
    if (!in)
        return default_devices();
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find_first_not_of(kWhite);
        if (start == std::string::npos || line[start] == '#')
            continue;
        lines.push_back(line.substr(start));
    }
    return lines;
}

void list_devices(std::ostream &out, std::string_view scheme,
                  const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        if (device_scheme(line) == scheme)
            out << line << '\n';
    out.flush();
    if (&out == &std::cout)
        wait_until_read(STDOUT_FILENO);
}

} // namespace thermemu
