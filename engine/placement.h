// Where a page's raster lies on its page. CUPS's image filter gives an image
// a raster only as large as the image is on the page, names the page in
// PageSize and the image's place in ImagingBoundingBox; the label is still
// the whole page, with the image where the page puts it.
#pragma once

#include <cups/raster.h>

struct Placement {
    unsigned width = 0; // the page's bitmap, dots
    unsigned height = 0;
    unsigned left = 0; // the raster's first column and row in it
    unsigned top = 0;
    bool partial = false;   // the raster covers less than its page
    double widthPoints = 0; // the page's size, when partial
    double heightPoints = 0;
};

// The page a raster lies on, from the page size and imaging box in points
// (cupsPageSize and cupsImagingBBox, or where those are unset their whole
// point twins PageSize and ImagingBoundingBox). A raster within a point and
// a dot of its page on both axes covers it: then the page is the raster
// itself, as it is for a raster without a usable page size or resolution.
// Along an axis the raster covers, the page keeps the raster's dots; along
// one it falls short of, it gets the page's, with the raster at the box's
// offset (at the top left without a box).
Placement PlaceRaster(const cups_page_header2_t &header);

// The header with the page's bitmap size in cupsWidth and cupsHeight.
cups_page_header2_t PageHeader(const cups_page_header2_t &header, const Placement &placement);
