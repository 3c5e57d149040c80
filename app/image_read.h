// Reading PNG and JPEG images in 8-bit gray for a label, within the
// server's image limits: each image is checked from its header before its
// pixels are allocated, and one far larger than its label is shrunk as it is
// read, never held whole.
#pragma once

#include "document.h"
#include "gray_image.h"

#include <cstddef>
#include <string>
#include <vector>

namespace thermkit::app {

// An image is read into a GrayImage before anything prints.
using thermkit::GrayImage;

// The server's image limits (papplSystemGetMaxImageSize): an image is
// checked against them from its header, before its pixels are allocated.
struct ImageLimits {
    int maxWidth = 16384, maxHeight = 16384;
    std::size_t maxBytes = std::size_t{1} << 30;
};

// What an image is read for: the label it lands on and how it is scaled.
struct ReadFor {
    ImageLimits limits;
    LabelDots label;
    pappl_scaling_t scaling = PAPPL_SCALING_AUTO;
};

// The limits of the job's server.
ImageLimits LimitsOf(pappl_job_t *job);

// Empty when an image of width x height gray pixels is within the limits;
// otherwise why not, naming the limit.
std::string OverLimits(unsigned width, unsigned height, const ImageLimits &limits);

// The image of a file for the target. False, with why, when the file cannot
// be read, is damaged (a JPEG's warnings included) or is over the limits.
bool ReadPng(const char *file, const ReadFor &target, GrayImage &image, std::string &why);
bool ReadJpeg(const char *file, const ReadFor &target, GrayImage &image, std::string &why);

} // namespace thermkit::app
