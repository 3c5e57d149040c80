// CUPS's IPP Everywhere test file, ready to run with ipptool against one
// printer: CUPS's test files copied unchanged into a folder, beside them the
// documents they name. Debian ships none of those documents, and ipptool
// reads every FILE of a test file before it runs the first test, skipped
// tests too.
//
// The PWG raster samples (pwg-raster-samples-RESdpi/TYPE/NAME-TYPE-RESdpi.pwg)
// are real 8-bit gray pages of the named size (4 x 6 in, A4, Letter; the
// "document" samples of two pages) where TYPE is sgray-8 and RES the
// printer's resolution, written by libcups's PWG raster writer; the others
// are small placeholders, which the test file skips for a printer that does
// not offer their type or resolution. color.jpg and gray.jpg are real
// JPEG images; the PDF and PostScript documents, printed only on A4 or
// Letter paper or as PostScript, are placeholders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace thermkit::apptest {

inline constexpr const char *kIpptoolDir = "/usr/share/cups/ipptool";
inline constexpr const char *kEverywhereTest = "ipp-everywhere.test";

struct EverywhereSuite {
    std::filesystem::path dir;          // the test files and their documents
    std::filesystem::path document;     // the -f document of the generic print tests
    std::vector<std::string> realPages; // the samples written as real pages, relative to dir
};

// Writes the suite into dir for a printer of this resolution (dots per
// inch). Throws std::runtime_error when a file cannot be read or written.
EverywhereSuite WriteEverywhereSuite(const std::filesystem::path &dir, int resolution);

// The test file and the files it INCLUDEs, in the order ipptool reads them.
std::vector<std::string> SuiteFiles();

// The FILE names of the suite's files in dir, without ipptool's variables
// ($filename), each once.
std::vector<std::string> DocumentNames(const std::filesystem::path &dir);

// The NAME of every test of the suite's files in dir, in order.
std::vector<std::string> TestNames(const std::filesystem::path &dir);

} // namespace thermkit::apptest
