// thermview: checks a label command stream, prints what each page holds and
// optionally writes every page as an image.
#include "stream.h"

#include "file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Reads one label command stream into memory, parses it in a single call, then walks the resulting
// pages, printing a summary of each and, with -o, writing images of the printed ones. Arguments
// are checked first, then the input is read and the output directory made, so a failure in any of
// these ends the run before a page is shown. Pages parsed ahead of a stream error are still
// reported, and the error follows them. Summaries go to stdout and problems to stderr; an image
// failure is remembered and only affects the exit status.
constexpr const char *kUsage =
    "Usage: thermview [-o DIR [--reading]] STREAM-FILE\n"
    "Check a label command stream and print a summary of each page.\n"
    "STREAM-FILE '-' reads standard input.\n"
    "\n"
    "  -o DIR      also write every page as DIR/page-N.pbm and DIR/page-N.png\n"
    "              (N from 1; DIR is created if it does not exist), the bitmap as\n"
    "              the printer receives it: the standard orientation shows upside down\n"
    "  --reading   with -o, also write DIR/page-N-reading.pbm and .png, the bitmap\n"
    "              turned by 180 degrees as the printed label reads\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 for a valid stream (short pages of a cancelled job included),\n"
    "1 for a malformed stream or an output error, 2 for a usage error.\n";

// Appends to bytes without clearing it, so the caller passes an empty vector. On a read error it
// returns false, and bytes may already hold part of the input.
bool ReadAll(const std::string &path, std::vector<unsigned char> *bytes, std::string *error) {
    // Stays empty for "-", so stdin is used without being owned here.
    thermkit::FilePtr owned;
    std::FILE *file = stdin;
    if (path != "-") {
        owned.reset(std::fopen(path.c_str(), "rb"));
        if (!owned) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        file = owned.get();
    }
    unsigned char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + got);
    // fread returns 0 both at end of file and on an error; only ferror tells them apart, and
    // without it a truncated read would be parsed as a whole stream.
    if (std::ferror(file)) {
        *error = path + ": read failed";
        return false;
    }
    return true;
}

void PrintPage(std::size_t number, const thermview::Page &page) {
    std::printf("page %zu at offset %zu\n", number, page.offset);
    if (!page.prefix.empty()) {
        std::printf("  prefix:");
        for (unsigned char byte : page.prefix)
            std::printf(" %02x", byte);
        std::printf("\n");
    }
    for (const std::string &command : page.commands)
        std::printf("  %s\n", command.c_str());
    const thermview::BitmapHeader &b = page.bitmap;
    // Mode 0 means the page has no bitmap header, so the lines below would have nothing meaningful
    // to print.
    if (b.mode == 0) {
        std::printf("  incomplete: no BITMAP command read\n");
        return;
    }
    std::printf("  BITMAP %lld,%lld: %zu x %u dots, %u bytes per row, %zu bytes, mode %d (%s)\n",
                static_cast<long long>(b.x), static_cast<long long>(b.y), b.WidthDots(), b.rows,
                b.bytesPerRow, b.AnnouncedBytes(), b.mode, b.mode == 1 ? "raw" : "compressed");
    if (page.printed)
        std::printf("  data: %zu bytes at offset %zu\n", page.dataBytes, page.dataOffset);
    if (b.mode == 4) {
        std::printf("  blocks: %zu\n", page.blocks.size());
        for (std::size_t i = 0; i < page.blocks.size(); i++)
            std::printf("    %zu: %zu -> %zu bytes at offset %zu\n", i,
                        page.blocks[i].compressedBytes, page.blocks[i].decompressedBytes,
                        page.blocks[i].offset);
    }
    // Tested before printed, because a short page can be printed too and must not also be reported
    // as complete.
    if (page.isShort)
        std::printf("  short: %zu of %u rows (cancelled job)\n", page.RowsReceived(), b.rows);
    else if (page.printed)
        std::printf("  complete: %u rows\n", b.rows);
    if (page.printed)
        std::printf("  PRINT 1,1\n");
    else
        std::printf("  incomplete: %zu bytes of bitmap decoded\n", page.packed.size());
}

// Writes base.pbm and base.png of the page drawn as view says.
bool WriteImagePair(const std::string &base, const thermview::Page &page, thermview::View view) {
    std::string error;
    if (!thermview::WritePbm(page, base + ".pbm", &error, view) ||
        !thermview::WritePng(page, base + ".png", &error, view)) {
        std::fprintf(stderr, "thermview: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool WriteImages(const std::string &dir, std::size_t number, const thermview::Page &page,
                 bool reading) {
    const std::string base = dir + "/page-" + std::to_string(number);
    // A page without dots counts as success, so it does not turn the exit status into 1.
    if (!page.HasDots()) {
        std::printf("  no image: the page has no dots\n");
        return true;
    }
    if (!WriteImagePair(base, page, thermview::View::Received))
        return false;
    std::printf("  wrote %s.pbm and %s.png\n", base.c_str(), base.c_str());
    if (!reading)
        return true;
    if (!WriteImagePair(base + "-reading", page, thermview::View::Reading))
        return false;
    std::printf("  wrote %s-reading.pbm and %s-reading.png (turned by 180 degrees, as the label "
                "reads)\n",
                base.c_str(), base.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string outputDir;
    std::string input;
    bool reading = false;
    for (int i = 1; i < argc; i++) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "-o") {
            // Steps onto the option's value, which is taken as it is, even if it starts with '-'.
            // With "-o" as the last argument, i reaches argc and the usage error is given before
            // argv[i] is used.
            if (++i == argc) {
                std::fprintf(stderr, "thermview: -o needs a directory\n%s", kUsage);
                return 2;
            }
            outputDir = argv[i];
        } else if (arg == "--reading") {
            reading = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "thermview: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        } else if (!input.empty()) {
            std::fprintf(stderr, "thermview: one stream file only\n%s", kUsage);
            return 2;
        } else {
            input = argv[i];
        }
    }
    if (input.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Checked after the loop so that --reading may come before -o on the command line.
    if (reading && outputDir.empty()) {
        std::fprintf(stderr, "thermview: --reading needs -o DIR\n%s", kUsage);
        return 2;
    }

    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadAll(input, &bytes, &error)) {
        std::fprintf(stderr, "thermview: %s\n", error.c_str());
        return 1;
    }
    // An existing path is accepted, whatever its kind. Only the last component is created, so
    // "a/b" fails if "a" does not exist.
    if (!outputDir.empty() && mkdir(outputDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "thermview: %s: %s\n", outputDir.c_str(), std::strerror(errno));
        return 1;
    }

    const thermview::ParseResult result = thermview::Parse(bytes);
    bool imagesOk = true;
    for (std::size_t i = 0; i < result.pages.size(); i++) {
        PrintPage(i + 1, result.pages[i]);
        // A page cut by an error is shown but not drawn: its rows are incomplete.
        if (!outputDir.empty() && result.pages[i].printed)
            imagesOk = WriteImages(outputDir, i + 1, result.pages[i], reading) && imagesOk;
    }
    // Pushes out the buffered summaries before anything goes to stderr, so the error comes after
    // the pages when both streams share a terminal.
    std::fflush(stdout);
    if (!result.ok) {
        std::fprintf(stderr, "thermview: %s: malformed stream: %s\n", input.c_str(),
                     result.error.c_str());
        return 1;
    }
    std::printf("%zu page%s, %zu bytes: valid stream\n", result.pages.size(),
                result.pages.size() == 1 ? "" : "s", bytes.size());
    // The stream can be valid and the status still 1, when an image could not be written.
    return imagesOk ? 0 : 1;
}
