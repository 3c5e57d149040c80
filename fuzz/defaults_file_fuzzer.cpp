// The printer application's defaults file: any text is read without harm,
// and what is read is what writing it back and reading that again gives.
#include "persist.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    const thermkit::app::KeptDefaults read = thermkit::app::ReadDefaults(in);
    std::ostringstream out;
    for (const auto &[id, values] : read) {
        out << "printer " << id;
        for (const auto &[name, value] : values)
            out << ' ' << name << '=' << value;
        out << '\n';
    }
    std::istringstream again(out.str());
    if (thermkit::app::ReadDefaults(again) != read)
        std::abort();
    return 0;
}
