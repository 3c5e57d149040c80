// PBM and PNG output of a decoded page.
#include "stream.h"

#include "file.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace thermview {

namespace {

using File = thermkit::FilePtr;

// Each byte's eight dots in the opposite order.
constexpr std::array<unsigned char, 256> kReversedBits = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned byte = 0; byte < 256; byte++) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < 8; bit++)
            reversed |= ((byte >> bit) & 1u) << (7 - bit);
        table[byte] = static_cast<unsigned char>(reversed);
    }
    return table;
}();

bool HasDots(const Page &page, std::string *error) {
    if (page.HasDots())
        return true;
    *error = "the page has no dots to write";
    return false;
}

File OpenForWriting(const std::string &path, std::string *error) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        *error = path + ": " + std::strerror(errno);
    return file;
}

// Closes the file and reports any write error it had, once.
bool Finish(File file, const std::string &path, std::string *error) {
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) {
        *error = path + ": write failed";
        return false;
    }
    return true;
}

// libpng reports errors through this and then longjmps to WriteRows.
struct PngError {
    char message[256] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Owns a libpng write structure and its info structure.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;

    explicit PngWriter(PngError *state) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
        if (png)
            info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;
};

// Holds no C++ objects, so libpng's longjmp back here skips no destructor.
bool WriteRows(png_structp png, png_infop info, std::FILE *file, const Page &page,
               const unsigned char *rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    const std::size_t rowBytes = page.bitmap.bytesPerRow;
    png_init_io(png, file);
    // PNG's 1-bit gray is our packed byte exactly: 0 black, 1 white, MSB first.
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.bitmap.WidthDots()),
                 static_cast<png_uint_32>(page.RowsReceived()), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::size_t y = 0; y < page.RowsReceived(); y++)
        png_write_row(png, rows + y * rowBytes);
    png_write_end(png, info);
    return true;
}

// The rows to draw: the page's own for the received view (no copy), else
// the turned copy made in *turned.
const unsigned char *RowsToDraw(const Page &page, View view, std::vector<unsigned char> *turned) {
    if (view == View::Received)
        return page.packed.data();
    *turned = PackedRows(page, view);
    return turned->data();
}

} // namespace

std::vector<unsigned char> PackedRows(const Page &page, View view) {
    const auto end = page.packed.begin() +
                     static_cast<std::ptrdiff_t>(page.bitmap.bytesPerRow * page.RowsReceived());
    std::vector<unsigned char> rows(page.packed.begin(), end);
    // Rows follow each other whole: the half turn reverses the bytes' order
    // and the dots' order within each byte.
    if (view == View::Reading) {
        std::reverse(rows.begin(), rows.end());
        for (unsigned char &byte : rows)
            byte = kReversedBits[byte];
    }
    return rows;
}

bool WritePbm(const Page &page, const std::string &path, std::string *error, View view) {
    if (!HasDots(page, error))
        return false;
    File file = OpenForWriting(path, error);
    if (!file)
        return false;
    std::fprintf(file.get(), "P4\n%zu %zu\n", page.bitmap.WidthDots(), page.RowsReceived());
    std::vector<unsigned char> turned;
    const unsigned char *rows = RowsToDraw(page, view, &turned);
    // PBM's bit 1 is black, the complement of ours.
    std::vector<unsigned char> row(page.bitmap.bytesPerRow);
    for (std::size_t y = 0; y < page.RowsReceived(); y++) {
        const unsigned char *packed = rows + y * row.size();
        for (std::size_t i = 0; i < row.size(); i++)
            row[i] = static_cast<unsigned char>(~packed[i]);
        std::fwrite(row.data(), 1, row.size(), file.get());
    }
    return Finish(std::move(file), path, error);
}

bool WritePng(const Page &page, const std::string &path, std::string *error, View view) {
    if (!HasDots(page, error))
        return false;
    if (page.bitmap.WidthDots() > PNG_UINT_31_MAX || page.RowsReceived() > PNG_UINT_31_MAX) {
        *error = "the page is too large for PNG";
        return false;
    }
    File file = OpenForWriting(path, error);
    if (!file)
        return false;
    std::vector<unsigned char> turned;
    const unsigned char *rows = RowsToDraw(page, view, &turned);
    PngError state;
    bool written = false;
    {
        PngWriter writer(&state);
        if (!writer.info) {
            *error = "libpng could not start";
            return false;
        }
        written = WriteRows(writer.png, writer.info, file.get(), page, rows);
    }
    if (!written) {
        *error = path + ": " + state.message;
        return false;
    }
    return Finish(std::move(file), path, error);
}

} // namespace thermview
