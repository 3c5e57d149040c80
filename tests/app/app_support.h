// Pages for the printer application's tests, in every input format it takes,
// and the labels its emulated printer saved.
#pragma once

#include "expected_label.h"

#include <cups/cups.h>

#include <filesystem>
#include <string>
#include <vector>

namespace thermkit::apptest {

using systemtest::Image;

// A page of width x height dots with marks no turn or mirror leaves alike:
// a frame, a solid block at the top left, bars at the bottom right.
Image MarkedPage(unsigned width, unsigned height);

// The page as a file of each format. PWG and Apple raster are 8-bit sGray
// at dpi; PNG and JPEG are gray images without a resolution; the PDF is an
// image PDF one pixel per dot at dpi.
std::string PwgRaster(const Image &page, unsigned dpi, const std::string &mediaName = "");
std::string AppleRaster(const Image &page, unsigned dpi);
std::string Png(const Image &page);
std::string Jpeg(const Image &page);
std::string Pdf(const Image &page, unsigned dpi);

// The same page as CUPS raster (8-bit, one byte per dot) as the scheduler
// hands it to thermfilter, with its page-size name.
std::string CupsRaster(const Image &page, unsigned dpi, const std::string &pageSizeName);

void WriteFile(const std::filesystem::path &path, const std::string &bytes);

// The labels of a stream: each as the printer receives its bitmap, and its
// setup commands. Fails the test (and returns none) for a malformed stream.
struct Label {
    Image bitmap;
    std::vector<std::string> commands;
    std::string Command(const std::string &prefix) const; // the first that starts so
};
std::vector<Label> Labels(const std::string &stream);

// Dots that differ between two images of one size.
std::size_t Differing(const Image &a, const Image &b);

// Adds a media-col of this PWG size name (with its dimensions) and, when
// given, a tracking and offsets to a request's job attributes.
void AddMediaCol(ipp_t *request, const std::string &sizeName, const char *tracking = nullptr,
                 int leftOffset = 0, int topOffset = 0);

} // namespace thermkit::apptest
