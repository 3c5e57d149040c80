// The Label Settings page's form: its fields as a browser sends them
// (name=value pairs joined by '&', percent-encoded) for a printer of any of
// the kit's drivers; every field is checked, nothing crashes or overflows,
// and a refusal says why.
#include "drivers.h"
#include "web.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded text, decoded.
std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto &drivers = thermkit::app::Drivers();
    const thermkit::app::Driver &driver = drivers[data[0] % drivers.size()];
    pappl_pr_driver_data_t driverData{};
    ipp_t *attrs = nullptr;
    if (!thermkit::app::DriverCallback(nullptr, driver.name.c_str(), "thermemu://x", nullptr,
                                       &driverData, &attrs, nullptr))
        std::abort();
    ippDelete(attrs);

    cups_option_t *options = nullptr;
    int count = 0;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        const std::string name = Decode(pair.substr(0, eq));
        const std::string value = eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1));
        if (!name.empty() && name.find('\0') == std::string::npos &&
            value.find('\0') == std::string::npos)
            count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    const std::string message = thermkit::app::CheckLabelForm(driver, driverData, count, options);
    cupsFreeOptions(count, options);
    if (!message.empty() && message.back() != '.')
        std::abort(); // every refusal is a sentence of the page's
    return 0;
}
