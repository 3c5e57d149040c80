// A printer's name as the name of a file or folder of its own: a "/" would
// reach into other folders and a leading "." would hide it or name "..".
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace thermkit::app {

inline std::string PrinterFileName(std::string_view printerName) {
    std::string name(printerName);
    std::replace(name.begin(), name.end(), '/', '_');
    if (name.empty())
        name = "_";
    else if (name.front() == '.')
        name.front() = '_';
    return name;
}

} // namespace thermkit::app
