// Reads the previews back, for tests: any PNG through libpng, as 8-bit gray.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct GrayImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> dots; // one byte per dot, rows top first
};

// The image in a PNG file; nothing when it cannot be read.
std::optional<GrayImage> ReadPng(const std::string &path);

} // namespace testsupport
