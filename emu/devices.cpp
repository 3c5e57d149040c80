#include "devices.h"

#include "models.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace thermemu {

namespace {

constexpr std::string_view kWhite = " \t";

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

// One attached printer and one DNS-SD Wi-Fi printer of the model table.
std::vector<std::string> default_devices() {
    const std::string attached(thermkit::cell_text(thermkit::printerModels[0]));
    const std::string wifi(wifi_twin_model());
    const std::string fragment(thermkit::cell_text(thermkit::wifiPrinterURI[0]));
    return {
        "direct thermemu://emulated/1?serial=EMU0001 \"" + attached + "\" \"" + attached +
            " (emulated)\" \"MFG:Thermkit;CMD:THERMKIT;\" \"\"",
        "network dnssd://" + fragment + "%20%5BEMU0002%5D._pdl-datastream._tcp.local/ \"" + wifi +
            "\" \"" + wifi + " (emulated)\" \"MFG:Thermkit;CMD:THERMKIT;\" \"\"",
    };
}

// The URI scheme of a device line ("" when the line has no URI).
std::string_view device_scheme(std::string_view line) {
    const auto class_end = line.find_first_of(kWhite);
    if (class_end == std::string_view::npos)
        return {};
    const auto uri = line.find_first_not_of(kWhite, class_end);
    if (uri == std::string_view::npos)
        return {};
    const auto colon = line.find(':', uri);
    const auto uri_end = line.find_first_of(kWhite, uri);
    if (colon == std::string_view::npos || colon > uri_end)
        return {};
    return line.substr(uri, colon - uri);
}

} // namespace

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
