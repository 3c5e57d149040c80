// Small PPD files with a chosen model number and options, for tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct PpdOption {
    std::string keyword;
    std::string defaultChoice;         // "" for an option without a default
    std::vector<std::string> choices;  // the default is added when missing
};

// PPD text for a model number and options.
std::string MakePpd(int modelNumber, const std::vector<PpdOption> &options = {});

} // namespace testsupport
