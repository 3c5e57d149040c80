#include "placement.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr double kPointsPerInch = 72;
// Beyond any label: sizes past this are taken as unset.
constexpr double kMaxPoints = 1e7;

bool Usable(float points) {
    return std::isfinite(points) && points >= 0 && points <= kMaxPoints;
}

// Points as dots, to the nearest dot, capped at what a header holds.
double Dots(double points, unsigned resolution) {
    return std::min(std::round(points * resolution / kPointsPerInch), double{UINT_MAX});
}

// The page's size in points along one axis: the exact value, or its whole
// points when only those are set.
double PagePoints(const cups_page_header2_t &header, int axis) {
    const float exact = header.cupsPageSize[axis];
    if (Usable(exact) && exact > 0)
        return exact;
    return header.PageSize[axis];
}

// The imaging box, left, bottom, right, top in points from the page's
// bottom-left corner; false when the header has none.
bool Box(const cups_page_header2_t &header, double (&box)[4]) {
    const float *exact = header.cupsImagingBBox;
    if (std::all_of(exact, exact + 4, Usable) && exact[2] > exact[0] && exact[3] > exact[1]) {
        std::copy(exact, exact + 4, box);
        return true;
    }
    const unsigned *whole = header.ImagingBoundingBox;
    std::copy(whole, whole + 4, box);
    return whole[2] > whole[0] && whole[3] > whole[1];
}

// One axis: the page's dots and the raster's offset in them.
struct Axis {
    unsigned dots = 0;
    unsigned offset = 0;
    bool partial = false;
};

Axis PlaceAxis(unsigned rasterDots, double pagePoints, unsigned resolution, double offsetPoints) {
    const double page = Dots(pagePoints, resolution);
    // A page size in whole points is up to a point off: a raster that
    // covers its page may fall short of it by that and a dot of rounding.
    const double slack = std::ceil(resolution / kPointsPerInch) + 1;
    if (rasterDots + slack >= page)
        return {rasterDots, 0, false};
    // Never off the page: an offset outside it is clamped.
    const double offset =
        std::clamp(Dots(std::max(0.0, offsetPoints), resolution), 0.0, page - rasterDots);
    return {static_cast<unsigned>(page), static_cast<unsigned>(offset), true};
}

} // namespace

Placement PlaceRaster(const cups_page_header2_t &header) {
    const Placement whole{header.cupsWidth, header.cupsHeight};
    const unsigned xres = header.HWResolution[0], yres = header.HWResolution[1];
    if (header.cupsWidth == 0 || header.cupsHeight == 0 || xres == 0 || yres == 0)
        return whole;

    const double width = PagePoints(header, 0), height = PagePoints(header, 1);
    double box[4];
    const bool hasBox = Box(header, box);
    const Axis x = PlaceAxis(header.cupsWidth, width, xres, hasBox ? box[0] : 0);
    const Axis y = PlaceAxis(header.cupsHeight, height, yres, hasBox ? height - box[3] : 0);
    if (!x.partial && !y.partial)
        return whole;
    return {x.dots, y.dots, x.offset, y.offset, true, width, height};
}

cups_page_header2_t PageHeader(const cups_page_header2_t &header, const Placement &placement) {
    cups_page_header2_t page = header;
    page.cupsWidth = placement.width;
    page.cupsHeight = placement.height;
    return page;
}
