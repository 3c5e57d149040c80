#include "devices.h"

#include "models.h"

#include <cstdlib>
#include <fstream>
#include <ostream>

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

} // namespace

std::vector<std::string> default_devices() {
    const std::string attached(thermkit::cell_text(thermkit::printerModels[0]));
    const std::string wifi(wifi_twin_model());
    const std::string fragment(thermkit::cell_text(thermkit::wifiPrinterURI[0]));
    return {
        "direct thermemu://emulated/1?serial=EMU0001 \"" + attached + "\" \"" + attached +
            " (emulated)\" \"MFG:Thermkit;CMD:TSPL;\" \"\"",
        "network dnssd://" + fragment + "%20%5BEMU0002%5D._pdl-datastream._tcp.local/ \"" + wifi +
            "\" \"" + wifi + " (emulated)\" \"MFG:Thermkit;CMD:TSPL;\" \"\"",
    };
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

void list_devices(std::ostream &out, std::string_view scheme,
                  const std::vector<std::string> &lines) {
    for (const std::string &line : lines)
        if (device_scheme(line) == scheme)
            out << line << '\n';
    out.flush();
}

} // namespace thermemu
