// Writes the seed corpora of the fuzz targets (fuzz/corpus/NAME/), from
// rasters made with libcups, the filter's own output and the kit's PPDs.
//
//   fuzz_seeds CORPUS-DIR PPD-DIR
#include "fuzz_support.h"

#include "job.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One page for Raster to write. Sizes are in dots, and dpi serves both axes. bitsPerPixel comes
// last so that an initializer may stop at the name and get 8-bit dots, as {16, 8, 203, ""} does.
struct Page {
    unsigned width, height, dpi;
    std::string name;
    unsigned bitsPerPixel = 8;
};

// A small PNG of each color type libpng writes, gray patterns and alpha.
std::string PngSeed(unsigned width, unsigned height, int colorType, int bitDepth, bool interlaced) {
    std::string bytes;
    // No error callbacks are given and no setjmp is made, so a libpng error ends the program
    // instead of returning here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng hands over its output piece by piece. The I/O pointer is the address of bytes, so the
    // string has to stay in place until png_write_end has run.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string *>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char *>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{0, 0, 0}, {255, 255, 255}, {128, 0, 0}, {0, 128, 255}};
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 4);
    // Writes what comes before the pixels, so the header and the palette have to be set by now;
    // libpng refuses a palette image that has no PLTE.
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                         : colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
    // Rows are packed and rounded up to whole bytes: 33 gray dots of 1 bit take (33 + 7) / 8 = 5
    // bytes, and 18 RGBA dots of 16 bits take 18 * 4 * 16 / 8 = 144.
    const std::size_t rowBytes = (std::size_t{width} * channels * bitDepth + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    // For Adam7 libpng asks for the whole image once per pass, seven times, and picks the dots of
    // that pass itself. The rows below depend only on i and y, so each pass is given the same
    // image.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (unsigned y = 0; y < height; ++y) {
            // Palette bytes must not index past the four colors. At 8 bits a byte is one index, 0
            // to 3. At 2 bits, multiplying by 0x55 repeats the index over the byte's four dots:
            // index 2 gives 0xAA. A depth of 4 would break this, since 1 * 0x55 is index 5 twice.
            // The other color types take a ramp cut to a byte: i = 7, y = 0 gives 259 & 0xFF = 3.
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = static_cast<unsigned char>(colorType == PNG_COLOR_TYPE_PALETTE
                                                        ? ((i + y) % 4) * (bitDepth == 8 ? 1 : 0x55)
                                                        : (i * 37 + y * 11) & 0xFF);
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// A small JPEG, gray or color, baseline or progressive.
std::string JpegSeed(unsigned width, unsigned height, bool color, bool progressive) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it. The standard one exits the process on a fatal error, so no call below is
    // checked.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory itself and may replace it as the
    // output grows. The two variables are dependable only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = color ? 3 : 1;
    info.in_color_space = color ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults are derived from in_color_space, so that is set first. Quality and progression
    // change those defaults and have to follow, yet come before jpeg_start_compress.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(std::size_t{width} * (color ? 3 : 1));
    for (unsigned y = 0; y < height; ++y) {
        // A checkerboard, 8 bytes by 8 rows a cell, with a ramp on top. The largest value is 200 +
        // 49 = 249, so nothing wraps. The cells count bytes, not dots, so in color one is 8 / 3
        // dots wide.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>(((i / 8 + y / 8) % 2) * 200 + i % 50);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copied after the finish, which sets the final pointer and size. Destroying the compressor
    // leaves this buffer to the caller, hence the free below.
    std::string bytes(reinterpret_cast<char *>(buffer), size);
    std::free(buffer);
    return bytes;
}

// The raster libcups writes for the pages, each a gray pattern.
std::string Raster(const std::vector<Page> &pages, cups_mode_t mode = CUPS_RASTER_WRITE,
                   long cutAt = -1) {
    thermfuzz::MemFile file("raster");
    cups_raster_t *ras = cupsRasterOpen(file.fd(), mode);
    for (const Page &p : pages) {
        // Zeroed anew for each page, so no field carries over from the page before and those not
        // set here are 0.
        cups_page_header2_t h{};
        h.HWResolution[0] = h.HWResolution[1] = p.dpi;
        h.cupsWidth = p.width;
        h.cupsHeight = p.height;
        h.cupsBitsPerColor = h.cupsBitsPerPixel = p.bitsPerPixel;
        // Rounded up to whole bytes: 64 dots of 1 bit take 8 bytes, 17 dots of 8 bits take 17.
        h.cupsBytesPerLine = (p.width * p.bitsPerPixel + 7) / 8;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.NumCopies = 1;
        std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", p.name.c_str());
        cupsRasterWriteHeader2(ras, &h);
        std::vector<unsigned char> row(h.cupsBytesPerLine);
        for (unsigned y = 0; y < p.height; y++) {
            // x counts bytes. The steps are 16 bytes wide and 8 rows high, with the values 0, 60,
            // 120, 180 and 240: x = 40, y = 16 gives (2 + 2) % 5 * 60 = 240.
            for (unsigned x = 0; x < row.size(); x++)
                row[x] = static_cast<unsigned char>(((x / 16 + y / 8) % 5) * 60);
            cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine);
        }
    }
    // This ends the raster stream but leaves the descriptor open; it belongs to the MemFile, which
    // is read next.
    cupsRasterClose(ras);
    std::string bytes = file.Read();
    // A negative cutAt keeps the whole stream, and so does one at or past its end; the stream is
    // never padded.
    if (cutAt >= 0 && static_cast<std::size_t>(cutAt) < bytes.size())
        bytes.resize(static_cast<std::size_t>(cutAt));
    return bytes;
}

// What the filter writes for a raster under a PPD.
std::string FilterOutput(int model, const std::vector<thermfuzz::PpdChoice> &choices,
                         const std::string &raster) {
    thermfuzz::MemFile ppdFile("ppd"), rasterFile("raster"), out("out");
    // The options string is empty, so the marked choices are the PPD's defaults, which FilterPpd
    // takes from choices.
    thermfuzz::PpdPtr ppd =
        thermfuzz::OpenMarkedPpd(ppdFile, thermfuzz::FilterPpd(model, choices), "");
    rasterFile.Assign(raster);
    // The page loop writes to standard output, so descriptor 1 is pointed at a memory file while
    // it runs. Flushing first sends text already buffered to the real output, not into the seed.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(out.fd(), 1);
    cups_raster_t *ras = cupsRasterOpen(rasterFile.fd(), CUPS_RASTER_READ);
    RunPageLoop(ras, ppd.get());
    cupsRasterClose(ras);
    // Flushed while descriptor 1 is still the memory file; output left in the buffer would
    // otherwise go to the real standard output and be missing from the seed.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return out.Read();
}

// Reads in binary, so line ends stay as they are. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the directory with its parents when needed and replaces a seed of the same name; other
// files in the directory stay.
void Write(const fs::path &dir, const std::string &name, const std::string &bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A one-byte string, for the selector bytes at the front of a seed. It holds a zero byte too,
// which a string literal would drop as its terminator, and it lets + join literals after it.
std::string Byte(int value) {
    return std::string(1, static_cast<char>(value));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS-DIR PPD-DIR\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path ppds = argv[2];
    // Done before the first MemFile is made: new files get the lowest free descriptor, so one of
    // them could otherwise become 4. The usage message comes earlier because nothing written to
    // standard error is seen after this.
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 2); // the filter's status lines
    dup2(devnull, 4); // no side channel

    // filter_page: model index, option set, raster (see filter_page_fuzzer.cpp).
    const fs::path page = corpus / "filter_page";
    // The first byte is an index into the fuzzer's kModels, not a model number: 0 is model 20, 4
    // is 102, 9 is 100. The second is an index into kOptionSets. Inserting or reordering entries
    // there changes what these seeds reach.
    Write(page, "direct-two-pages",
          Byte(0) + Byte(0) + Raster({{24, 10, 203, "w144h72"}, {8, 3, 203, ""}}));
    Write(page, "prefix-dither", Byte(1) + Byte(1) + Raster({{30, 12, 203, "A30252"}}));
    Write(page, "paced-wide-row",
          Byte(2) + Byte(2) + Raster({{1100, 3, 203, "LW30252"}}, CUPS_RASTER_WRITE_COMPRESSED));
    Write(page, "paced-after-print", Byte(3) + Byte(3) + Raster({{16, 16, 300, "DK1202"}}));
    Write(page, "template-calibrated", Byte(4) + Byte(0) + Raster({{40, 20, 300, "A30332"}}));
    Write(page, "template-blank-margins", Byte(6) + Byte(2) + Raster({{40, 20, 203, "A30252"}}));
    Write(page, "black-line", Byte(8) + Byte(1) + Raster({{20, 9, 203, "30x184mm"}}));
    Write(page, "compressed-one-write", Byte(9) + Byte(2) + Raster({{203, 30, 203, "w144h72"}}));
    Write(page, "compressed-chunks",
          Byte(10) + Byte(3) +
              Raster({{64, 600, 203, "wfw100h100"}}, CUPS_RASTER_WRITE_COMPRESSED));
    Write(page, "compressed-raster",
          Byte(11) + Byte(0) +
              Raster({{48, 20, 203, "DKX"}, {17, 5, 203, ""}}, CUPS_RASTER_WRITE_COMPRESSED));
    // Index 12 is model 0, the entry outside the families, so the fuzzer takes its refusal path
    // instead of the page loop.
    Write(page, "outside-families", Byte(12) + Byte(1) + Raster({{16, 8, 203, ""}}));
    // An uncompressed stream has a 4-byte sync word and a 1796-byte header, so 1900 leaves 100
    // bytes of rows. At 32 bytes each that is three rows and 4 bytes of the fourth, out of 40.
    Write(page, "cut-in-rows",
          Byte(10) + Byte(0) + Raster({{32, 40, 203, ""}}, CUPS_RASTER_WRITE, 1900));
    Write(page, "one-bit-dots", Byte(0) + Byte(1) + Raster({{64, 8, 203, "", 1}}));

    // stream: what the printers receive (see stream_fuzzer.cpp).
    const fs::path stream = corpus / "stream";
    // Shared by the next two seeds, so they differ by model and turn, not by page content.
    const std::string small = Raster({{24, 10, 203, "w144h72"}, {8, 3, 203, ""}});
    Write(stream, "raw-rows", FilterOutput(20, {}, small));
    Write(stream, "prefixed-rows", FilterOutput(120, {{"Rotate", "3"}}, small));
    Write(stream, "one-write-blocks", FilterOutput(100, {}, Raster({{203, 30, 203, ""}})));
    const std::string blocks = FilterOutput(101, {}, Raster({{256, 300, 203, ""}}));
    Write(stream, "several-blocks", blocks);
    const std::string raw = FilterOutput(21, {{"Rotate", "1"}}, Raster({{16, 8, 203, ""}}));
    // A cancelled job: three of the eight rows, then the page end.
    const std::size_t data = raw.find("BITMAP 0,0,2,8,1,") + 17;
    // The text searched for is 17 characters long, so data is the index of the first bitmap byte.
    // At 2 bytes a row, 6 bytes are the three rows kept. The search has to match what the filter
    // writes for this page: change the raster's size and the text must change with it.
    Write(stream, "short-page", raw.substr(0, data + 6) + "\r\nPRINT 1,1\r\n");

    // ppd_rewrite: options line, then the PPD (see ppd_rewrite_fuzzer.cpp).
    const fs::path rewrite = corpus / "ppd_rewrite";
    // Needs this exact file name in PPD-DIR. The text also serves the filter_options seed kit-ppd
    // below.
    const std::string kitPpd = ReadFile(ppds / "Thermkit LT-20.ppd");
    Write(rewrite, "kit-ppd-new-defaults",
          "Darkness=12 zeMediaTracking=BLine PageSize=100x150mm printer-is-shared=false\n" +
              kitPpd);
    Write(rewrite, "supplies-lines",
          "cupsIPPSupplies=yes cupsSNMPSupplies=off\n" +
              thermfuzz::FilterPpd(20, {{"Darkness", "8"}}) + "*cupsIPPSupplies: False\n");
    // The custom size is about 113 x 57 points, inside the ranges that the appended lines allow:
    // 36 to 288 wide and 36 to 2000 high.
    Write(rewrite, "custom-page-size",
          "PageSize=Custom.40x20mm\n" + thermfuzz::FilterPpd(21, {}) +
              "*CustomPageSize True: \"pop pop pop pop pop\"\n"
              "*ParamCustomPageSize Width: 1 points 36 288\n"
              "*ParamCustomPageSize Height: 2 points 36 2000\n"
              "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
              "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
              "*ParamCustomPageSize Orientation: 5 int 0 0\n");
    // Without the *PPD-Adobe header ppdOpenFile gives null, so this seed reaches the case where
    // the rewrite must report no change.
    Write(rewrite, "not-a-ppd", "Rotate=3\n*DefaultRotate:\t \n*Default\nplain text\n");

    // filter_options: page index, options line, then the PPD (see
    // filter_options_fuzzer.cpp).
    const fs::path options = corpus / "filter_options";
    Write(options, "kit-ppd", Byte(0) + "Darkness=8 zePrintRate=1 Rotate=2\n" + kitPpd);
    // The options line and the PPD's default disagree on purpose: 1 against 0.
    Write(options, "template-calibrated",
          Byte(1) + "TemplateMode=1\n" + thermfuzz::FilterPpd(104, {{"TemplateMode", "0"}}));
    Write(options, "every-option",
          Byte(6) + "AfterPrint=peel\n" +
              thermfuzz::FilterPpd(22, {{"TemplateMode", "0"},
                                        {"AdjustHoriaontal", "-2"},
                                        {"AdjustMinorHoriaontal", "-5"},
                                        {"AdjustVertical", "3"},
                                        {"AdjustMinorVertical", "9"},
                                        {"Rotate", "-3"},
                                        {"FeedOffset", "-1"},
                                        {"AfterPrint", "cut"},
                                        {"Darkness", "Default"},
                                        {"zePrintRate", "4"},
                                        {"ColorOption", "GrayScale"},
                                        {"DegreeOfBlackRecognition", "9"},
                                        {"DegreeOfGrayRecognition", "0"},
                                        {"PrintMethod", "thermal"},
                                        {"zeMediaTracking", "Continuous"},
                                        {"GapHeight", "4"},
                                        {"GapOffset", "1"},
                                        {"RoundLabel", "Yes"}}));
    // The options are empty but their newline has to stay, or the first line of the PPD would be
    // taken for them.
    Write(options, "round-label",
          Byte(7) + "\n" +
              thermfuzz::FilterPpd(100, {{"zeMediaTracking", "Gap"}, {"RoundLabel", "Yes"}}));
    Write(options, "black-line-list", Byte(8) + "Rotate=1\n" + thermfuzz::FilterPpd(106, {}));

    // png_image, jpeg_image: image files, larger than the small label the
    // targets read them for, so that they are shrunk as they are read.
    const fs::path png = corpus / "png_image";
    Write(png, "gray-8", PngSeed(40, 24, PNG_COLOR_TYPE_GRAY, 8, false));
    Write(png, "gray-1", PngSeed(33, 17, PNG_COLOR_TYPE_GRAY, 1, false));
    Write(png, "gray-16", PngSeed(20, 12, PNG_COLOR_TYPE_GRAY, 16, false));
    Write(png, "gray-alpha", PngSeed(24, 24, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false));
    Write(png, "rgb", PngSeed(30, 20, PNG_COLOR_TYPE_RGB, 8, false));
    Write(png, "rgba-16", PngSeed(18, 10, PNG_COLOR_TYPE_RGB_ALPHA, 16, false));
    // 25 dots of 2 bits are 50 bits, so a row is 7 bytes and the last one is only partly used.
    Write(png, "palette-2", PngSeed(25, 15, PNG_COLOR_TYPE_PALETTE, 2, false));
    Write(png, "interlaced", PngSeed(40, 30, PNG_COLOR_TYPE_GRAY, 8, true));
    // raster_file: PWG and Apple raster, as the application's raster file
    // reader takes them.
    const fs::path raster = corpus / "raster_file";
    // The two pages differ in size and resolution, so a reader cannot carry the first page's
    // values over to the second.
    Write(raster, "pwg-two-pages",
          Raster({{40, 12, 203, "om_50x30mm_50x30mm"}, {24, 8, 300, ""}}, CUPS_RASTER_WRITE_PWG));
    Write(raster, "apple-page", Raster({{32, 10, 203, ""}}, CUPS_RASTER_WRITE_APPLE));
    Write(raster, "pwg-cut-short", Raster({{40, 12, 203, ""}}, CUPS_RASTER_WRITE_PWG, 1850));
    const fs::path jpeg = corpus / "jpeg_image";
    // These four cover each pairing of gray or color with baseline or progressive.
    Write(jpeg, "gray", JpegSeed(40, 24, false, false));
    Write(jpeg, "color", JpegSeed(33, 21, true, false));
    Write(jpeg, "progressive-gray", JpegSeed(48, 32, false, true));
    Write(jpeg, "progressive-color", JpegSeed(30, 18, true, true));
    return 0;
}
