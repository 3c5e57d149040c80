#include "everywhere_suite.h"

#include "jpeg_writer.h"
#include "raster_writer.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace thermkit::apptest {

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first, since sample names carry folders of their own, such as
// "pwg-raster-samples-300dpi/sgray-8/".
void Write(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    if (!testsupport::WriteFile(path.string(), bytes))
        throw std::runtime_error("cannot write " + path.string());
}

// The argument of each line "KEYWORD argument" of a test file, quotes removed.
std::vector<std::string> Arguments(const std::string &text, const std::string &keyword) {
    std::vector<std::string> values;
    // The lazy group leaves a closing quote and trailing blanks to the rest of the pattern, so
    // NAME "Print job" gives Print job. The keyword must start the line after blanks, so a line
    // commented out with # does not match. It goes into the pattern unescaped and must hold no
    // regex characters.
    const std::regex line("^[ \\t]*" + keyword + "[ \\t]+\"?([^\"\\r\\n]+?)\"?[ \\t]*$");
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            values.push_back(m[1]);
    }
    return values;
}

// --- pages ------------------------------------------------------------------

// A sample page in 8-bit gray (0 black): a frame round the page, and within
// the inch and a tenth from its top, which a label cut from the page keeps,
// a gray ramp, bars and one square per page number.
std::vector<unsigned char> SamplePage(unsigned width, unsigned height, unsigned dpi,
                                      unsigned number) {
    std::vector<unsigned char> pixels(std::size_t{width} * height, 0xFF);
    // The end coordinates are exclusive and clipped to the page, so a shape that reaches past the
    // right or bottom edge is cut and never written outside the pixels.
    auto fill = [&](unsigned x0, unsigned y0, unsigned x1, unsigned y1, auto value) {
        for (unsigned y = y0; y < std::min(y1, height); ++y)
            for (unsigned x = x0; x < std::min(x1, width); ++x)
                pixels[std::size_t{y} * width + x] = value(x);
    };
    auto black = [](unsigned) -> unsigned char { return 0; };
    // Whole dots, rounded down: 30 at 300 dpi, 20 at 203 dpi.
    const unsigned tenth = dpi / 10;
    // The frame, a tenth of an inch wide, a tenth in from the edges.
    fill(tenth, tenth, width - tenth, 2 * tenth, black);
    fill(tenth, height - 2 * tenth, width - tenth, height - tenth, black);
    fill(tenth, tenth, 2 * tenth, height - tenth, black);
    fill(width - 2 * tenth, tenth, width - tenth, height - tenth, black);
    // The ramp from black to white across an inch and a half.
    const unsigned left = 3 * tenth, right = std::min(width - 3 * tenth, 18 * tenth);
    // At 300 dpi on a page 1200 dots wide, left is 90 and right 540: the value runs from 0 at x =
    // 90 to 449 * 255 / 450 = 254 at x = 539.
    fill(left, 3 * tenth, right, 6 * tenth,
         [&](unsigned x) { return static_cast<unsigned char>((x - left) * 255 / (right - left)); });
    // Bars one to four dots wide, as in a bar code.
    fill(left, 7 * tenth, width - 3 * tenth, 9 * tenth, [&](unsigned x) -> unsigned char {
        // The pattern repeats every 20 dots: black at dot 0, dots 4 and 5, and dots 10 to 13, so
        // bars of one, two and four dots.
        const unsigned step = (x - left) % 20;
        return step < 1 || (step >= 4 && step < 6) || (step >= 10 && step < 14) ? 0 : 0xFF;
    });
    for (unsigned n = 0; n < number; ++n)
        fill(left + 2 * n * tenth, 10 * tenth, left + (2 * n + 1) * tenth, 11 * tenth, black);
    return pixels;
}

// The PWG media of a sample's name: 4 x 6 in, A4 or Letter.
const char *SampleMedia(const std::string &name) {
    if (name.find("4x6") != std::string::npos)
        return "na_index-4x6_4x6in";
    if (name.find("a4") != std::string::npos)
        return "iso_a4_210x297mm";
    if (name.find("letter") != std::string::npos)
        return "na_letter_8.5x11in";
    return nullptr;
}

// PWG raster of the sample: its pages through libcups's PWG raster writer.
std::string PwgSample(const std::string &name, int dpi) {
    const char *media = SampleMedia(name);
    pwg_media_t *size = media ? pwgMediaForPWG(media) : nullptr;
    if (!size)
        throw std::runtime_error("no page size for sample " + name);
    // The header sets the page's dots from the media size and resolution, 1200 x 1800 for 4 x 6 in
    // at 300 dpi, and the pixels are drawn to exactly that size.
    cups_page_header2_t header;
    if (!cupsRasterInitPWGHeader(&header, size, "sgray_8", dpi, dpi, "one-sided", "normal"))
        throw std::runtime_error(std::string("PWG header: ") + cupsLastErrorString());
    const unsigned pages = name.starts_with("document-") ? 2 : 1;
    std::vector<testsupport::RasterPage> raster;
    for (unsigned p = 1; p <= pages; ++p) {
        testsupport::RasterPage page;
        page.width = header.cupsWidth;
        page.height = header.cupsHeight;
        page.xres = page.yres = static_cast<unsigned>(dpi);
        page.pixels =
            SamplePage(header.cupsWidth, header.cupsHeight, static_cast<unsigned>(dpi), p);
        // Replaces the whole raster header with the PWG one. The lambda holds its own copy, so it
        // does not depend on the local variable.
        page.adjust = [header](cups_page_header2_t &h) { h = header; };
        raster.push_back(std::move(page));
    }
    return testsupport::MakeRaster(raster, -1, CUPS_RASTER_WRITE_PWG);
}

// A JPEG image of the sample page, gray or tinted.
std::string SampleJpeg(unsigned width, unsigned height, bool color) {
    const std::vector<unsigned char> gray = SamplePage(width, height, 100, 1);
    if (!color)
        return Jpeg(width, height, gray, false);
    std::vector<unsigned char> rgb;
    rgb.reserve(gray.size() * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // OR keeps white white and tints the dark parts: green grows down the page and blue to
            // the right. Black at x = 300, y = 200 of 600 x 400 becomes 0, 127, 127.
            const unsigned char v = gray[std::size_t{y} * width + x];
            rgb.insert(rgb.end(), {v, static_cast<unsigned char>(v | (y * 255 / height)),
                                   static_cast<unsigned char>(v | (x * 255 / width))});
        }
    return Jpeg(width, height, rgb, true);
}

// "pwg-raster-samples-300dpi/sgray-8/onepage-a4-sgray-8-300dpi.pwg": its
// resolution, type and name.
struct SampleName {
    int dpi;
    std::string type, name;
};
std::optional<SampleName> ParseSample(const std::string &file) {
    // The back references require the file name to repeat its folder's type and resolution; a name
    // where they differ is no sample and gives nullopt.
    static const std::regex pattern(
        "pwg-raster-samples-([0-9]+)dpi/([a-z0-9-]+)/(.+)-\\2-\\1dpi\\.pwg");
    std::smatch m;
    if (!std::regex_match(file, m, pattern))
        return std::nullopt;
    return SampleName{std::stoi(m[1]), m[2], m[3]};
}

} // namespace

// Lists the test file and its includes, direct and nested, from ipptool's own folder, so it works
// before anything is copied. The list grows while it is walked, hence the index: push_back can
// invalidate iterators. A file included twice is listed twice, and the includes must not form a
// cycle.
std::vector<std::string> SuiteFiles() {
    std::vector<std::string> files{kEverywhereTest};
    for (std::size_t i = 0; i < files.size(); ++i)
        for (const std::string &included :
             Arguments(Read(fs::path(kIpptoolDir) / files[i]), "INCLUDE"))
            files.push_back(included);
    return files;
}

std::vector<std::string> TestNames(const fs::path &dir) {
    std::vector<std::string> names;
    for (const std::string &file : SuiteFiles())
        for (const std::string &name : Arguments(Read(dir / file), "NAME"))
            names.push_back(name);
    return names;
}

std::vector<std::string> DocumentNames(const fs::path &dir) {
    std::vector<std::string> names;
    // Names starting with $ are ipptool variables, filled in when it runs, so there is no file to
    // create for them. Repeated names are kept once, in order of first use.
    for (const std::string &file : SuiteFiles())
        for (const std::string &name : Arguments(Read(dir / file), "FILE"))
            if (!name.starts_with("$") &&
                std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    return names;
}

EverywhereSuite WriteEverywhereSuite(const fs::path &dir, int resolution) {
    EverywhereSuite suite;
    suite.dir = dir;
    fs::create_directories(dir);
    // The copies must be in place before DocumentNames reads them below. Overwriting lets the same
    // folder be used again.
    for (const std::string &file : SuiteFiles())
        fs::copy_file(fs::path(kIpptoolDir) / file, dir / file,
                      fs::copy_options::overwrite_existing);

    for (const std::string &name : DocumentNames(dir)) {
        const fs::path path = dir / name;
        if (const std::optional<SampleName> sample = ParseSample(name)) {
            // With resolution 300, an sgray-8 sample at 300 dpi is drawn and listed in realPages;
            // one at 600 dpi or of another type only gets a text file under its name.
            if (sample->type == "sgray-8" && sample->dpi == resolution) {
                Write(path, PwgSample(sample->name, resolution));
                suite.realPages.push_back(name);
            } else {
                Write(path, "placeholder: " + sample->type + " at " + std::to_string(sample->dpi) +
                                " dpi, not printed\n");
            }
        } else if (name.ends_with(".jpg")) {
            Write(path, SampleJpeg(600, 400, !name.starts_with("gray")));
        } else {
            Write(path, "placeholder: " + name + ", printed only on A4 or Letter or as " +
                            "PostScript\n");
        }
    }
    // The suite's document must exist even when no test names gray.jpg; one written by the loop
    // above is kept.
    suite.document = dir / "gray.jpg";
    if (!fs::exists(suite.document))
        Write(suite.document, SampleJpeg(600, 400, false));
    return suite;
}

} // namespace thermkit::apptest
