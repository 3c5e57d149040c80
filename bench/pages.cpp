/*
 * Draws a synthetic label as one gray byte per dot and packs copies of it into a CUPS raster
 * stream held in memory. The drawing steps work in inches on a canvas whose shapes all end in the
 * same darken-only store into one dot buffer. That buffer is moved out and written row by row
 * through libcups, as gray or cut to one bit per dot, with a callback that appends to a vector. A
 * second callback feeds such a vector back to libcups for reading. One seeded generator runs
 * through all drawing steps, so an added or dropped draw changes everything after it.
 */
#include "pages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// A fixed-seed generator, so that every run draws the same pages.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        // SplitMix64: the state moves on by a fixed constant and the mixing works on a copy, so
        // the sequence depends on the seed alone.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result lies in 0 to n - 1, and n must be above 0 because it is the divisor.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

  private:
    std::uint64_t state_;
};

// Gray canvas with coordinates in inches; shapes cover dots partly at their
// edges, as a renderer's anti-aliasing does.
class Canvas {
  public:
    // The page starts white. The width is widened to size_t before the multiplication so that the
    // product is not limited to unsigned int. The shape is kept by reference and must outlive the
    // canvas.
    Canvas(const PageShape &shape) : shape_(shape), dots_(std::size_t{shape.width} * shape.height, 255) {}

    double WidthInches() const { return shape_.width / static_cast<double>(shape_.dpi); }
    double HeightInches() const { return shape_.height / static_cast<double>(shape_.dpi); }

    // Darkens the rectangle [x0, x1) x [y0, y1) to `ink` (0 black), by coverage.
    void Rect(double x0, double y0, double x1, double y1, int ink = 0) {
        const double d = shape_.dpi;
        x0 *= d, x1 *= d, y0 *= d, y1 *= d;
        // Clamping to the canvas lets callers draw past the page edge: the loops then cover fewer
        // dots, or none.
        const long first = std::max(0L, static_cast<long>(std::floor(x0)));
        const long last =
            std::min(static_cast<long>(shape_.width), static_cast<long>(std::ceil(x1)));
        const long top = std::max(0L, static_cast<long>(std::floor(y0)));
        const long bottom =
            std::min(static_cast<long>(shape_.height), static_cast<long>(std::ceil(y1)));
        for (long y = top; y < bottom; y++) {
            const double rowTop = static_cast<double>(y);
            const double cy = std::min(y1, rowTop + 1) - std::max(y0, rowTop);
            for (long x = first; x < last; x++) {
                const double left = static_cast<double>(x);
                // The covered share of this dot's width. A bar from 0 to 0.013 in at 203 dpi ends
                // at 2.639 dots, so dot 2 has a share of 0.639 and, at full height in black,
                // becomes 255 - 255 * 0.639, about 92.
                const double cx = std::min(x1, left + 1) - std::max(x0, left);
                Darken(x, y, 255 - (255 - ink) * cx * cy);
            }
        }
    }

    // A disc shaded from `inner` at its centre to `outer` at its rim.
    void ShadedDisc(double cx, double cy, double radius, int inner, int outer) {
        const double d = shape_.dpi;
        const long top = std::max(0L, static_cast<long>((cy - radius) * d));
        const long bottom =
            std::min(static_cast<long>(shape_.height), static_cast<long>((cy + radius) * d) + 1);
        const long first = std::max(0L, static_cast<long>((cx - radius) * d));
        const long last =
            std::min(static_cast<long>(shape_.width), static_cast<long>((cx + radius) * d) + 1);
        for (long y = top; y < bottom; y++)
            for (long x = first; x < last; x++) {
                // Distance of the dot's centre from the disc's centre, as a fraction of the
                // radius. A dot counts when its centre is inside, so the rim has no partial
                // coverage. With shades 40 and 235, r = 0.5 gives 137.5, stored as 138.
                const double r = std::hypot((static_cast<double>(x) + 0.5) / d - cx,
                                            (static_cast<double>(y) + 0.5) / d - cy) /
                                 radius;
                if (r <= 1)
                    Darken(x, y, inner + (outer - inner) * r);
            }
    }

    // Moves the dots out without a copy; the canvas must not be drawn on afterwards.
    std::vector<unsigned char> Take() { return std::move(dots_); }

  private:
    void Darken(long x, long y, double value) {
        unsigned char &dot =
            dots_[static_cast<std::size_t>(y) * shape_.width + static_cast<std::size_t>(x)];
        const int v = std::clamp(static_cast<int>(std::lround(value)), 0, 255);
        // The darker value wins, so overlapping shapes never lighten each other. Coverage is not
        // added up: a dot shared by two touching cells keeps the darker of the two shares.
        dot = static_cast<unsigned char>(std::min<int>(dot, v));
    }

    const PageShape &shape_;
    std::vector<unsigned char> dots_;
};

// Lines of text: each glyph a 5 x 7 cell pattern, words of 2 to 9 glyphs.
double Text(Canvas &c, Random &random, double x, double y, double width, double height, int lines) {
    const double cell = height / 7;
    const double pitch = height * 1.4;
    for (int line = 0; line < lines; line++) {
        double gx = x;
        // Each line ends somewhere between 55 % and just under 100 % of the width, giving a ragged
        // right edge.
        const double right = x + width * (0.55 + 0.45 * random.Below(100) / 100.0);
        while (gx + 6 * cell < right) {
            const int word = 2 + random.Below(8);
            for (int g = 0; g < word && gx + 6 * cell < right; g++, gx += 6 * cell) {
                // One draw makes one glyph: its low 35 bits fill the cells row by row, bit k at
                // column k % 5 and row k / 5. The sixth column of each step stays blank as letter
                // spacing.
                const std::uint64_t bits = random.Next();
                for (int k = 0; k < 35; k++)
                    if (bits >> k & 1)
                        c.Rect(gx + (k % 5) * cell, y + (k / 5) * cell, gx + (k % 5 + 1) * cell,
                               y + (k / 5 + 1) * cell);
            }
            gx += 6 * cell;
        }
        y += pitch;
    }
    // The height counts all lines asked for, even if the width was too small for a single glyph.
    return lines * pitch;
}

double BarCode(Canvas &c, Random &random, double x, double y, double width, double height) {
    const double module = 0.013;
    for (double bx = x; bx < x + width;) {
        // Bars and gaps are 1 to 4 modules wide; the last bar is cut at the right edge.
        const double bar = module * (1 + random.Below(4));
        c.Rect(bx, y, std::min(bx + bar, x + width), y + height);
        bx += bar + module * (1 + random.Below(4));
    }
    return height + Text(c, random, x + width * 0.2, y + height + 0.04, width * 0.6, 0.08, 1) +
           0.04;
}

double MatrixCode(Canvas &c, Random &random, double x, double y, double size) {
    constexpr int kModules = 33;
    const double m = size / kModules;
    for (int row = 0; row < kModules; row++)
        for (int col = 0; col < kModules; col++) {
            // Cells in the two left corner blocks are fixed and take no draw, so a code uses 33 *
            // 33 - 2 * 49 = 991 draws whatever its size.
            const bool finder = (row < 7 || row >= kModules - 7) && col < 7;
            const bool on = finder ? (row % 6 == 0 || col % 6 == 0 ||
                                      (row % 7 >= 2 && row % 7 <= 4 && col >= 2 && col <= 4))
                                   : random.Below(2) == 0;
            if (on)
                c.Rect(x + col * m, y + row * m, x + (col + 1) * m, y + (row + 1) * m);
        }
    return size;
}

void Draw(Canvas &c) {
    // Seeded afresh on each call, so the same shape gives the same dots every time.
    Random random(0x7E57AB1E);
    const double w = c.WidthInches(), h = c.HeightInches();
    // Pages narrower than 4 in shrink the layout, a 2 in label to half; wider ones are not
    // enlarged.
    const double scale = std::min(1.0, w / 4);
    const double margin = 0.1 * scale;
    const double inner = w - 2 * margin;

    // Frame.
    const double t = 0.03 * scale;
    c.Rect(margin / 2, margin / 2, w - margin / 2, margin / 2 + t);
    c.Rect(margin / 2, h - margin / 2 - t, w - margin / 2, h - margin / 2);
    c.Rect(margin / 2, margin / 2, margin / 2 + t, h - margin / 2);
    c.Rect(w - margin / 2 - t, margin / 2, w - margin / 2, h - margin / 2);

    // Sections one below the other, repeated down the page.
    double y = margin;
    // Each pass moves y down by at least 0.14 * scale, which ends the loop. On the 2 x 1 in label
    // y goes 0.05, 0.372, 0.82, 1.02, so it gets two text blocks and a matrix code squeezed into
    // 0.13 in, but no bar code.
    for (int section = 0; y < h - margin; section++) {
        const double room = h - margin - y;
        double used = 0;
        switch (section % 5) {
        case 0:
            // As many lines as fit, up to 4, but at least one; Rect cuts off what leaves the page.
            used = Text(c, random, margin * 1.5, y, inner * 0.7, 0.09 * scale,
                        std::max(1, std::min(4, static_cast<int>(room / (0.13 * scale)))));
            break;
        case 1:
            used = Text(c, random, margin * 1.5, y, inner * 0.9, 0.18 * scale,
                        std::max(1, std::min(3, static_cast<int>(room / (0.25 * scale)))));
            break;
        case 2: {
            const double size = std::min(room, 1.1 * scale);
            MatrixCode(c, random, margin * 1.5, y, size);
            c.ShadedDisc(w - margin - size / 2, y + size / 2, size * 0.42, 40, 235);
            Text(c, random, margin * 2 + size, y + size * 0.2, inner - 2.2 * size, 0.45 * scale, 1);
            used = size;
            break;
        }
        case 3:
            used = BarCode(c, random, margin * 1.5, y, inner * 0.85, std::min(room, 1.0 * scale));
            break;
        case 4:
            used = Text(c, random, margin * 1.5, y, inner * 0.95, 0.07 * scale,
                        std::max(1, std::min(5, static_cast<int>(room / (0.1 * scale)))));
            break;
        }
        y += used + 0.06 * scale;
        c.Rect(margin, y, w - margin, y + 0.02 * scale);
        y += 0.08 * scale;
    }
}

PageShape Shape(std::string name, double widthIn, double heightIn, unsigned dpi) {
    PageShape shape;
    shape.name = std::move(name);
    shape.dpi = dpi;
    // Adding 0.5 before the cast rounds to the nearest dot: 1 m at 203 dpi is 7992.13, stored as
    // 7992 rows.
    shape.width = static_cast<unsigned>(widthIn * dpi + 0.5);
    shape.height = static_cast<unsigned>(heightIn * dpi + 0.5);
    shape.widthPoints = widthIn * 72;
    shape.heightPoints = heightIn * 72;
    // Whole points, rounded: the 1 m label becomes w288h2835.
    shape.pageSizeName = "w" + std::to_string(static_cast<int>(shape.widthPoints + 0.5)) + "h" +
                        std::to_string(static_cast<int>(shape.heightPoints + 0.5));
    return shape;
}

// Write callback for libcups; ctx is the output vector. Returning the full count reports that
// everything was taken.
ssize_t AppendBytes(void *ctx, unsigned char *buffer, size_t bytes) {
    auto &out = *static_cast<std::vector<unsigned char> *>(ctx);
    out.insert(out.end(), buffer, buffer + bytes);
    return static_cast<ssize_t>(bytes);
}

} // namespace

const std::vector<PageShape> &StandardPages() {
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const std::vector<PageShape> pages = {
        Shape("4x6in@203", 4, 6, 203),
        Shape("4x6in@300", 4, 6, 300),
        Shape("2x1in@203", 2, 1, 203),
        Shape("4inx1m@203", 4, 1000 / 25.4, 203),
    };
    return pages;
}

// The name must match exactly; an unknown one throws.
const PageShape &FindPage(const std::string &name) {
    for (const PageShape &shape : StandardPages())
        if (shape.name == name)
            return shape;
    throw std::runtime_error("no page named " + name);
}

std::vector<unsigned char> DrawLabel(const PageShape &shape) {
    Canvas canvas(shape);
    Draw(canvas);
    return canvas.Take();
}

cups_page_header2_t MakeHeader(const PageShape &shape) {
    cups_page_header2_t h;
    // Fields not set below stay 0, including the lower left corner of the bounding box.
    memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = shape.dpi;
    h.PageSize[0] = static_cast<unsigned>(shape.widthPoints + 0.5);
    h.PageSize[1] = static_cast<unsigned>(shape.heightPoints + 0.5);
    // These keep the fraction that PageSize rounds away: 2834.65 against 2835 points for the 1 m
    // label.
    h.cupsPageSize[0] = static_cast<float>(shape.widthPoints);
    h.cupsPageSize[1] = static_cast<float>(shape.heightPoints);
    h.ImagingBoundingBox[2] = h.PageSize[0];
    h.ImagingBoundingBox[3] = h.PageSize[1];
    h.NumCopies = 1;
    h.cupsWidth = shape.width;
    h.cupsHeight = shape.height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = shape.width;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_W; // 0 black, 255 white
    h.cupsNumColors = 1;
    // Copying at most size - 1 bytes leaves the last zero from the memset in place, so the name is
    // always terminated.
    strncpy(h.cupsPageSizeName, shape.pageSizeName.c_str(), sizeof h.cupsPageSizeName - 1);
    return h;
}

std::vector<unsigned char> MakeRaster(const PageShape &shape, int pages, bool oneBit) {
    // Drawn once; every page repeats the same dots.
    const std::vector<unsigned char> dots = DrawLabel(shape);
    std::vector<unsigned char> out;
    cups_raster_t *raster = cupsRasterOpenIO(AppendBytes, &out, CUPS_RASTER_WRITE);
    if (!raster)
        throw std::runtime_error("cupsRasterOpenIO");
    cups_page_header2_t header = MakeHeader(shape);
    if (oneBit) {
        header.cupsBitsPerColor = header.cupsBitsPerPixel = 1;
        // Rounded up to whole bytes: 812 dots take 102 bytes, and the 4 spare bits stay 0, which
        // is white here.
        header.cupsBytesPerLine = (shape.width + 7) / 8;
        header.cupsColorSpace = CUPS_CSPACE_K;
    }
    std::vector<unsigned char> row(header.cupsBytesPerLine);
    for (int page = 0; page < pages; page++) {
        cupsRasterWriteHeader2(raster, &header);
        for (unsigned y = 0; y < shape.height; y++) {
            const unsigned char *gray = dots.data() + std::size_t{y} * shape.width;
            if (oneBit) {
                // Bits are only ever set below, so the previous row has to be cleared first. The
                // leftmost dot is the high bit: x = 10 sets 0x20 in byte 1.
                std::fill(row.begin(), row.end(), 0);
                for (unsigned x = 0; x < shape.width; x++)
                    if (gray[x] <= kOneBitLevel)
                        row[x / 8] = static_cast<unsigned char>(row[x / 8] | (0x80 >> (x % 8)));
            } else {
                memcpy(row.data(), gray, shape.width);
            }
            cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine);
        }
    }
    // The stream writes into out through a pointer, so it is closed before out is handed back.
    cupsRasterClose(raster);
    return out;
}

// Only a reference to the bytes is kept: the caller's vector must outlive this object and stay
// unchanged.
MemoryRaster::MemoryRaster(const std::vector<unsigned char> &bytes) : bytes_(bytes) {
    // libcups already reads the sync word while opening, so Read runs before the constructor ends
    // and relies on bytes_ and position_ being initialised. Empty input fails here and throws.
    raster_ = cupsRasterOpenIO(Read, this, CUPS_RASTER_READ);
    if (!raster_)
        throw std::runtime_error("cupsRasterOpenIO");
}

MemoryRaster::~MemoryRaster() {
    cupsRasterClose(raster_);
}

ssize_t MemoryRaster::Read(void *ctx, unsigned char *buffer, size_t bytes) {
    auto *self = static_cast<MemoryRaster *>(ctx);
    // position_ never passes the size, so the subtraction cannot wrap. At the end n is 0, which
    // tells libcups that no data is left.
    const std::size_t n = std::min(bytes, self->bytes_.size() - self->position_);
    memcpy(buffer, self->bytes_.data() + self->position_, n);
    self->position_ += n;
    return static_cast<ssize_t>(n);
}

} // namespace bench
