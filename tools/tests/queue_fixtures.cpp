/*
 * Copies the LT-21 kit PPD line by line and swaps the values of its two naming lines, so that a
 * test can give a queue any make-and-model.
 */
#include "queue_fixtures.h"

#include "private_cupsd.h"

#include <fstream>

namespace thermkit::test {

std::filesystem::path ppd_reporting(const std::filesystem::path &dir,
                                    const std::string &make_and_model) {
    std::ifstream in(kit_ppd("Thermkit LT-21.ppd"));
    std::string ppd;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("*NickName:") || line.starts_with("*ModelName:"))
            line = line.substr(0, line.find(':')) + ": \"" + make_and_model + "\"";
        ppd += line + "\n";
    }
    // The name is fixed, so a second call with the same dir overwrites the first copy.
    const std::filesystem::path path = dir / "other.ppd";
    std::ofstream(path) << ppd;
    return path;
}

} // namespace thermkit::test
