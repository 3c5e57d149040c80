/*
 * Draws a label as an 8-bit gray picture, writes it as a PWG raster file and keeps one such file
 * per printer. The facts come from the printer's driver data and pass through the drawing to the
 * writer; the same facts, joined to a key, tell whether a kept file is still current. The
 * one-second timer and the test-page hook both end in Keep, which draws and writes under one
 * mutex. The folder is plain shared state without a lock, so it has to be set before the first
 * label is kept.
 */
#include "testpage.h"
#include "guard.h"

#include "file_name.h"
#include "handles.h"
#include "label_font.h"
#include "log.h"
#include "persist.h"
#include "units.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace thermkit::app {

namespace {

namespace fs = std::filesystem;

// Gray here is brightness, as in the "sgray_8" raster that WriteTestLabel writes: 0 is black and
// 255 is white.
constexpr unsigned char kBlack = 0;
constexpr unsigned char kWhite = 255;

// Drawing on a label of W x H dots, clipped to it.
class Canvas {
  public:
    Canvas(unsigned width, unsigned height) {
        image_.width = width;
        image_.height = height;
        // Rows follow each other without padding, so dot x, y is at y * width + x. The product is
        // formed in std::size_t, not in unsigned.
        image_.pixels.assign(std::size_t{width} * height, kWhite);
    }

    // The dots x0 <= x < x1, y0 <= y < y1.
    void Fill(long x0, long y0, long x1, long y1, unsigned char value) {
        // Callers may pass corners outside the label or an inverted rectangle: after clipping, the
        // loops then have nothing to run over.
        x0 = std::max(x0, 0L);
        y0 = std::max(y0, 0L);
        x1 = std::min(x1, static_cast<long>(image_.width));
        y1 = std::min(y1, static_cast<long>(image_.height));
        for (long y = y0; y < y1; ++y)
            for (long x = x0; x < x1; ++x)
                image_.pixels[static_cast<std::size_t>(y) * image_.width +
                              static_cast<std::size_t>(x)] = value;
    }

    // A frame whose outer edge is the rectangle, tx dots thick on the left
    // and right, ty at the top and bottom.
    void Frame(long x0, long y0, long x1, long y1, long tx, long ty) {
        // The four bars overlap in the corners, which does no harm as they are all black.
        Fill(x0, y0, x1, y0 + ty, kBlack);
        Fill(x0, y1 - ty, x1, y1, kBlack);
        Fill(x0, y0, x0 + tx, y1, kBlack);
        Fill(x1 - tx, y0, x1, y1, kBlack);
    }

    // Text with its top left corner at x, y, each font dot scale dots
    // square; characters that would cross xLimit are left out.
    void Text(long x, long y, std::string_view text, long scale, long xLimit) {
        for (const char c : text) {
            // The limit is tested for the glyph alone, without the blank dot column after it, so a
            // last character may end exactly at xLimit.
            if (x + kGlyphWidth * scale > xLimit)
                return;
            const Glyph &glyph = GlyphOf(c);
            // Each glyph row is a bit mask whose bit 0x10 is the leftmost column; each set bit
            // becomes a square of scale by scale dots.
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int column = 0; column < kGlyphWidth; ++column)
                    if (glyph[static_cast<std::size_t>(row)] & (0x10 >> column))
                        Fill(x + column * scale, y + row * scale, x + (column + 1) * scale,
                             y + (row + 1) * scale, kBlack);
            x += (kGlyphWidth + 1) * scale;
        }
    }

    // Moves the picture out, so this is the last call made on a canvas.
    GrayImage Take() { return std::move(image_); }

  private:
    GrayImage image_;
};

// "50", "28.5", "101.6": hundredths of a millimetre in millimetres.
std::string Millimetres(int hundredths) {
    char text[32];
    // Two decimals are always printed, so there is a point at which the stripping of zeros stops:
    // 5000 gives "50.00", then "50.", then "50", and 2850 gives "28.5".
    std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s;
}

// Stock that is none of these four gives "", which DrawTestLabel drops from its lines.
const char *TrackingText(pappl_media_tracking_t tracking) {
    switch (tracking) {
    case PAPPL_MEDIA_TRACKING_GAP:
        return "GAP";
    case PAPPL_MEDIA_TRACKING_MARK:
        return "BLACK MARK";
    case PAPPL_MEDIA_TRACKING_CONTINUOUS:
        return "CONTINUOUS";
    case PAPPL_MEDIA_TRACKING_WEB:
        return "WEB";
    default:
        return "";
    }
}

// Bars of one dot and of two, across and along the label, side by side in
// the band x0 <= x < x1, y0 <= y < y1.
void Bars(Canvas &canvas, long x0, long y0, long x1, long y1, long gap) {
    // Four equal parts with three gaps between them: 346 dots with gaps of 8 give parts of 80
    // dots. Below 4 dots a two-dot bar and its space no longer fit, and nothing is drawn.
    const long width = (x1 - x0 - 3 * gap) / 4;
    if (width < 4)
        return;
    for (int part = 0; part < 4; ++part) {
        const long left = x0 + part * (width + gap);
        // Parts 0 and 2 have one-dot bars, parts 1 and 3 two-dot bars. The loops step by twice the
        // bar, so spaces are as wide as bars, and a bar that would be cut at the end is left out.
        const long bar = part % 2 == 0 ? 1 : 2;
        if (part < 2) { // bars across the label: columns
            for (long x = left; x + bar <= left + width; x += 2 * bar)
                canvas.Fill(x, y0, x + bar, y1, kBlack);
        } else { // bars along it: rows
            for (long y = y0; y + bar <= y1; y += 2 * bar)
                canvas.Fill(left, y, left + width, y + bar, kBlack);
        }
    }
}

// Sixteen steps from white to black, outlined.
void GrayRamp(Canvas &canvas, long x0, long y0, long x1, long y1) {
    constexpr int kSteps = 16;
    const long width = x1 - x0;
    if (width < kSteps)
        return;
    for (int step = 0; step < kSteps; ++step) {
        // Both edges are computed from the whole width, so neighbouring steps share an edge and no
        // rounding gap is left: 100 dots give 0 to 6, 6 to 12, and at last 93 to 100.
        const long left = x0 + width * step / kSteps;
        const long right = x0 + width * (step + 1) / kSteps;
        // Each step is 255 / 15 = 17 darker than the one before: 255, 238, down to 0.
        canvas.Fill(left, y0, right, y1,
                    static_cast<unsigned char>(kWhite - step * kWhite / (kSteps - 1)));
    }
    canvas.Frame(x0, y0, x1, y1, 1, 1);
}

std::string &Directory() {
    static std::string directory;
    return directory;
}

// The kept labels and what each was drawn for, by printer id.
struct KeptLabels {
    // Guards the map, and is also held while a label file is written or removed. The map lives in
    // memory only, so after a start the first pass draws every label again.
    std::mutex mutex;
    std::map<int, std::pair<std::string, std::string>> written; // id: path, drawn for
};

KeptLabels &Kept() {
    static KeptLabels kept;
    return kept;
}

// Holds every fact that the drawing or the raster header uses. A fact added to TestLabelFacts has
// to be added here too, or its change would not cause a new drawing.
std::string Key(const TestLabelFacts &facts) {
    return facts.model + "|" + facts.sizeName + "|" + std::to_string(facts.xdpi) + "x" +
           std::to_string(facts.ydpi) + "|" + std::to_string(facts.width) + "x" +
           std::to_string(facts.length) + "|" + std::to_string(facts.tracking);
}

// Draws and keeps the printer's test label unless the kept one is current
// (or always, with force). Its path, or "" when it cannot be written.
std::string Keep(pappl_printer_t *printer, bool force) {
    const TestLabelFacts facts = TestLabelFactsOf(printer);
    const std::string path = TestLabelPath(papplPrinterGetName(printer));
    const std::string key = Key(facts);
    const int id = papplPrinterGetID(printer);
    KeptLabels &kept = Kept();
    // Held until the file is in place, so the timer and a test-page request cannot write the same
    // label at once.
    const std::lock_guard lock(kept.mutex);
    const auto found = kept.written.find(id);
    // A renamed printer differs in its path, a changed label or resolution in its key; either one
    // leads to a new drawing.
    if (!force && found != kept.written.end() && found->second == std::pair{path, key})
        return path;
    // Tried once per change of the label: a failure is said once.
    kept.written[id] = {path, key};
    std::string error;
    // The sizes are tested first, so a label without dots is never drawn; error then stays empty
    // and the log says "no label size".
    if (facts.width <= 0 || facts.length <= 0 || facts.xdpi <= 0 || facts.ydpi <= 0 ||
        !WriteTestLabel(DrawTestLabel(facts), facts, path, &error)) {
        LogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to write the test label %s: %s",
                   path.c_str(), error.empty() ? "no label size" : error.c_str());
        return {};
    }
    return path;
}

void KeepOne(pappl_printer_t *printer, void *seen) {
    // The id is noted whether or not the label can be written, so a failure does not make KeepAll
    // take the printer for a deleted one.
    static_cast<std::vector<int> *>(seen)->push_back(papplPrinterGetID(printer));
    Keep(printer, false);
}

// Every printer's label is current; a deleted printer's label goes.
bool KeepAll(pappl_system_t *system, void *) {
    std::vector<int> seen;
    papplSystemIteratePrinters(system, KeepOne, &seen);
    KeptLabels &kept = Kept();
    // Locked only after the iteration, because KeepOne calls Keep, which takes this same
    // non-recursive mutex.
    const std::lock_guard lock(kept.mutex);
    for (auto it = kept.written.begin(); it != kept.written.end();) {
        if (std::find(seen.begin(), seen.end(), it->first) == seen.end()) {
            std::error_code ignored;
            // With an error code the call does not throw, and a file that is already gone is no
            // obstacle.
            fs::remove(it->second.first, ignored);
            it = kept.written.erase(it);
        } else {
            ++it;
        }
    }
    // True keeps PAPPL's timer repeating.
    return true;
}

} // namespace

unsigned DotsOf(int hundredthsMm, int dpi) {
    return DotsCovering(hundredthsMm, dpi);
}

GrayImage DrawTestLabel(const TestLabelFacts &facts) {
    // 50 mm at 203 dpi is 399.6 dots and becomes 400; 30 mm becomes 240. The numbers below follow
    // this label.
    const long width = DotsOf(facts.width, facts.xdpi), height = DotsOf(facts.length, facts.ydpi);
    Canvas canvas(static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Dots per millimetre, separately for each direction, so that lengths stay true when the two
    // resolutions differ.
    const double mmX = facts.xdpi / kMmPerInch, mmY = facts.ydpi / kMmPerInch;
    auto dotsX = [&](double mm) { return std::lround(mm * mmX); };
    auto dotsY = [&](double mm) { return std::lround(mm * mmY); };

    // The frame: its outer edge 1 mm inside the label's edge.
    const long mx = dotsX(1), my = dotsY(1);
    // A quarter of a millimetre is 2 dots at 203 dpi; at least one dot keeps the frame visible at
    // low resolutions. The inside then runs from 10 to 390 across and from 10 to 230 down.
    const long tx = std::max(1L, dotsX(0.25)), ty = std::max(1L, dotsY(0.25));
    canvas.Frame(mx, my, width - mx, height - my, tx, ty);
    const long left = mx + tx, top = my + ty, right = width - mx - tx, bottom = height - my - ty;
    if (right <= left || bottom <= top)
        return canvas.Take();

    // Rulers inside the frame along the top and left edges: a tick per
    // millimetre from the label's edge, longer every 5 and 10.
    auto tick = [](int mm) { return mm % 10 == 0 ? 2.5 : mm % 5 == 0 ? 1.6 : 0.8; };
    // Each tick is rounded from its own millimetre, so errors do not add up. The tick at 1 mm (dot
    // 8) lies under the frame and is skipped; the last one drawn is at 48 mm (dot 384).
    for (int mm = 1;; ++mm) {
        const long x = dotsX(mm);
        if (x >= right - 1)
            break;
        if (x > left)
            canvas.Fill(x, top, x + 1, std::min(bottom, top + dotsY(tick(mm))), kBlack);
    }
    for (int mm = 1;; ++mm) {
        const long y = dotsY(mm);
        if (y >= bottom - 1)
            break;
        if (y > top)
            canvas.Fill(left, y, std::min(right, left + dotsX(tick(mm))), y + 1, kBlack);
    }

    // The text, bars and ramp, below and right of the rulers, as far as
    // they fit.
    const long x0 = left + dotsX(3.2), y0 = top + dotsY(3.2);
    const long x1 = right - dotsX(1), y1 = bottom - dotsY(1);
    // Too little room for text: the label keeps its frame and rulers, and the divisions below get
    // positive lengths.
    if (x1 - x0 < 8 || y1 - y0 < 8)
        return canvas.Take();
    std::string resolution = std::to_string(facts.xdpi);
    if (facts.ydpi != facts.xdpi)
        resolution += "X" + std::to_string(facts.ydpi);
    std::vector<std::string> lines = {
        facts.model, Millimetres(facts.width) + " X " + Millimetres(facts.length) + " MM",
        resolution + " DPI", TrackingText(facts.tracking)};
    // The size and resolution lines are never empty, so at least two lines remain to divide by.
    std::erase(lines, std::string());
    std::size_t longest = 1;
    for (const std::string &line : lines)
        longest = std::max(longest, line.size());
    const long cell = kGlyphWidth + 1, lineCells = kGlyphHeight + 2;
    const long byWidth = (x1 - x0) / static_cast<long>(longest * cell);
    // The text gets two fifths of the height: of 186 dots 74, shared by the lines.
    const long byHeight = (y1 - y0) * 2 / 5 / (lineCells * static_cast<long>(lines.size()));
    // At least 1, even when the text does not fit at that scale; xLimit and the break below then
    // cut it. At most about 1 mm per font dot.
    const long scale = std::clamp(std::min(byWidth, byHeight), 1L, std::max(1L, dotsY(1)));
    long y = y0;
    for (const std::string &line : lines) {
        if (y + kGlyphHeight * scale > y1)
            break;
        canvas.Text(x0, y, line, scale, x1);
        y += lineCells * scale;
    }

    const long gap = dotsY(1);
    y += gap;
    // Wanted are 3 mm or an eighth of the height, here 24 dots, but no more than a third of the
    // width or half of what is left. With no room left it goes negative, and the tests below then
    // refuse it.
    const long band =
        std::min({std::max(dotsY(3), (y1 - y0) / 8), (x1 - x0) / 3, (y1 - y - gap) / 2});
    if (band >= dotsY(0.8)) {
        Bars(canvas, x0, y, x1, y + band, dotsX(1));
        GrayRamp(canvas, x0, y + band + gap, x1, y + 2 * band + gap);
    } else if (y1 - y >= dotsY(0.8)) {
        // Not enough height for two bands: the bars take all that is left and the ramp is dropped.
        Bars(canvas, x0, y, x1, y1, dotsX(1));
    }
    return canvas.Take();
}

TestLabelFacts TestLabelFactsOf(pappl_printer_t *printer) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    const pappl_media_col_t &media =
        data.media_ready[0].size_width > 0 && data.media_ready[0].size_length > 0
            ? data.media_ready[0]
            : data.media_default;
    TestLabelFacts facts;
    facts.model = data.make_and_model;
    facts.xdpi = data.x_default;
    facts.ydpi = data.y_default;
    facts.width = media.size_width;
    facts.length = media.size_length;
    facts.tracking = media.tracking;
    facts.sizeName = media.size_name;
    return facts;
}

bool WriteTestLabel(const GrayImage &image, const TestLabelFacts &facts, const std::string &path,
                    std::string *error) {
    const int xdpi = facts.xdpi, ydpi = facts.ydpi;
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    std::string temporary = path + ".XXXXXX";
    // mkstemp writes the real name over the X's, so temporary is the name to rename or remove
    // later.
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return fail(std::strerror(errno));
    // Readable by every user who may print it with thermkit submit.
    fchmod(fd, 0644);
    bool ok = false;
    {
        // The block ends the raster stream before the descriptor is closed, since the stream does
        // not close the descriptor itself.
        const RasterPtr raster(
            cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG));
        pwg_media_t media{};
        media.pwg = facts.sizeName.c_str();
        // Computed back from the dots: 400 dots at 203 dpi give 5005, a little more than the
        // label's 5000.
        media.width = static_cast<int>(std::lround(image.width * kHundredthsMmPerInch / xdpi));
        media.length = static_cast<int>(std::lround(image.height * kHundredthsMmPerInch / ydpi));
        cups_page_header2_t header;
        if (raster &&
            cupsRasterInitPWGHeader(&header, &media, "sgray_8", xdpi, ydpi, "one-sided", nullptr)) {
            // Exactly the label's dots, whatever the rounding of its size.
            header.cupsWidth = image.width;
            header.cupsHeight = image.height;
            header.cupsBytesPerLine = image.width;
            // In points, 72 to the inch: 400 dots at 203 dpi are 142.
            header.PageSize[0] = static_cast<unsigned>(std::lround(image.width * kPointsPerInch / xdpi));
            header.PageSize[1] = static_cast<unsigned>(std::lround(image.height * kPointsPerInch / ydpi));
            ok = cupsRasterWriteHeader2(raster.get(), &header) != 0;
            std::vector<unsigned char> row(image.width);
            for (unsigned y = 0; ok && y < image.height; ++y) {
                // Copied because the CUPS call takes a pointer to bytes it may change, while the
                // picture is const.
                std::memcpy(row.data(), image.pixels.data() + std::size_t{y} * image.width,
                            image.width);
                ok = cupsRasterWritePixels(raster.get(), row.data(), image.width) == image.width;
            }
        }
    }
    // Saved here because close may change errno.
    const int writeErrno = errno;
    // close comes first in the expression, so it runs after a failed write too, and its own
    // failure counts.
    ok = close(fd) == 0 && ok;
    // The rename replaces an older label in one step, so a reader finds the old file or the new
    // one, not half of one. On failure the older label stays and the temporary file goes.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = ok ? std::strerror(errno) : std::strerror(writeErrno);
        unlink(temporary.c_str());
        return fail(why);
    }
    return true;
}

std::string TestLabelDirectoryFor(std::string_view stateFile) {
    return StateBase(stateFile) + "-test-labels";
}

void SetTestLabelDirectory(std::string directory) {
    Directory() = std::move(directory);
}

std::string TestLabelPath(std::string_view printerName) {
    return (fs::path(Directory()) / (PrinterFileName(printerName) + ".pwg")).string();
}

void KeepTestLabels(pappl_system_t *system) {
    // The first pass runs here, so the labels have been tried before this returns. Later passes
    // cost little: a label whose path and key are unchanged is not drawn.
    KeepAll(system, nullptr);
    papplSystemAddTimerCallback(
        system, 0, 1,
        [](pappl_system_t *s, void *data) {
            return Guarded(s, "keeping the test labels", true, [&] { return KeepAll(s, data); });
        },
        nullptr);
}

const char *TestPageCallback(pappl_printer_t *printer, char *buffer, std::size_t bufsize) {
    // Forced, so a kept file that was deleted or changed outside the program is written anew.
    const std::string path = Keep(printer, true);
    // A path as long as the buffer is refused as well, since its closing NUL needs a byte.
    if (path.empty() || path.size() >= bufsize)
        return nullptr;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    LogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Test label %s queued.", path.c_str());
    return buffer;
}

} // namespace thermkit::app
