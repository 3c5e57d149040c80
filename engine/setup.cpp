#include "setup.h"

#include "calibration.h"
#include "compress.h"
#include "placement.h"
#include "units.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

using thermkit::kMmPerInch;

bool Multiply(std::size_t a, std::size_t b, std::size_t &product) {
    return !__builtin_mul_overflow(a, b, &product);
}

int TextField(const char (&field)[64]) { return static_cast<int>(strnlen(field, sizeof field)); }

void DumpHeader(FilterState &s, const cups_page_header2_t &h) {
    // The enum fields hold whatever the raster carried: copy their bytes
    // instead of loading values the enum may not have.
    auto d = [](const auto &field) {
        static_assert(sizeof field == sizeof(unsigned));
        unsigned value;
        memcpy(&value, &field, sizeof value);
        return static_cast<int>(value);
    };
    LabelSink &sink = *s.sink;
    sink.Status("DEBUG: StartPage...\n");
    sink.Report("DEBUG: MediaClass = \"%.*s\"\n", TextField(h.MediaClass), h.MediaClass);
    sink.Report("DEBUG: MediaColor = \"%.*s\"\n", TextField(h.MediaColor), h.MediaColor);
    sink.Report("DEBUG: MediaType = \"%.*s\"\n", TextField(h.MediaType), h.MediaType);
    sink.Report("DEBUG: OutputType = \"%.*s\"\n", TextField(h.OutputType), h.OutputType);
    sink.Report("DEBUG: AdvanceDistance = %d\n", d(h.AdvanceDistance));
    sink.Report("DEBUG: AdvanceMedia = %d\n", d(h.AdvanceMedia));
    sink.Report("DEBUG: Collate = %d\n", d(h.Collate));
    sink.Report("DEBUG: CutMedia = %d\n", d(h.CutMedia));
    sink.Report("DEBUG: Duplex = %d\n", d(h.Duplex));
    sink.Report("DEBUG: HWResolution = [ %d %d ]\n", d(h.HWResolution[0]), d(h.HWResolution[1]));
    sink.Report("DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", d(h.ImagingBoundingBox[0]),
            d(h.ImagingBoundingBox[1]), d(h.ImagingBoundingBox[2]), d(h.ImagingBoundingBox[3]));
    sink.Report("DEBUG: InsertSheet = %d\n", d(h.InsertSheet));
    sink.Report("DEBUG: Jog = %d\n", d(h.Jog));
    sink.Report("DEBUG: LeadingEdge = %d\n", d(h.LeadingEdge));
    sink.Report("DEBUG: Margins = [ %d %d ]\n", d(h.Margins[0]), d(h.Margins[1]));
    sink.Report("DEBUG: ManualFeed = %d\n", d(h.ManualFeed));
    sink.Report("DEBUG: MediaPosition = %d\n", d(h.MediaPosition));
    sink.Report("DEBUG: MediaWeight = %d\n", d(h.MediaWeight));
    sink.Report("DEBUG: MirrorPrint = %d\n", d(h.MirrorPrint));
    sink.Report("DEBUG: NegativePrint = %d\n", d(h.NegativePrint));
    sink.Report("DEBUG: NumCopies = %d\n", d(h.NumCopies));
    sink.Report("DEBUG: Orientation = %d\n", d(h.Orientation));
    sink.Report("DEBUG: OutputFaceUp = %d\n", d(h.OutputFaceUp));
    sink.Report("DEBUG: PageSize = [ %d %d ]\n", d(h.PageSize[0]), d(h.PageSize[1]));
    sink.Report("DEBUG: Separations = %d\n", d(h.Separations));
    sink.Report("DEBUG: TraySwitch = %d\n", d(h.TraySwitch));
    sink.Report("DEBUG: Tumble = %d\n", d(h.Tumble));
    sink.Report("DEBUG: cupsWidth = %d\n", d(h.cupsWidth));
    sink.Report("DEBUG: cupsHeight = %d\n", d(h.cupsHeight));
    sink.Report("DEBUG: cupsMediaType = %d\n", d(h.cupsMediaType));
    sink.Report("DEBUG: cupsBitsPerColor = %d\n", d(h.cupsBitsPerColor));
    sink.Report("DEBUG: cupsBitsPerPixel = %d\n", d(h.cupsBitsPerPixel));
    sink.Report("DEBUG: cupsBytesPerLine = %d\n", d(h.cupsBytesPerLine));
    sink.Report("DEBUG: cupsColorOrder = %d\n", d(h.cupsColorOrder));
    sink.Report("DEBUG: cupsColorSpace = %d\n", d(h.cupsColorSpace));
    sink.Report("DEBUG: cupsCompression = %d\n", d(h.cupsCompression));
    sink.Report("DEBUG: cupsRowCount = %d\n", d(h.cupsRowCount));
    sink.Report("DEBUG: cupsRowFeed = %d\n", d(h.cupsRowFeed));
    sink.Report("DEBUG: cupsRowStep = %d\n", d(h.cupsRowStep));
    const std::string_view name = PageSizeName(h);
    sink.Report("DEBUG: cupsPageSizeName = %.*s\n", static_cast<int>(name.size()), name.data());
    sink.Report("DEBUG: ModelNumber = %d\n", s.ModelNumber);
}

// A whole-millimetre option plus its tenths, as a shift in dots. Moving the
// label content right means shifting the (turned) image the other way.
int AdjustmentInDots(const std::optional<int> &whole, const std::optional<int> &minor,
                     unsigned resolution, double &minorMm) {
    if (!whole)
        return 0;
    if (minor)
        minorMm = *minor / 10.0;
    return TruncToInt(-((*whole + minorMm) * resolution) / kMmPerInch);
}

// A level option of 1..7; anything else leaves the level as it was.
void ReadLevel(const std::optional<int> &value, int &level) {
    if (value && *value >= 1 && *value <= 7)
        level = *value;
}

bool IsTemplateModel(int model) { return model >= 102 && model <= 106; }
bool HasBlankMargins(int model) { return model == 104 || model == 105; }

// Sizes a page buffer without filling it: the step that uses it writes
// every byte it reads.
bool Allocate(PageBuffer &buffer, std::size_t size) {
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

bool ComputePageSizes(const cups_page_header2_t &header, PageSizes &sizes) {
    const std::size_t width = header.cupsWidth;
    const std::size_t height = header.cupsHeight;
    sizes.paddedWidth = (width + 7) & ~std::size_t{7};

    std::size_t turnedRows = (height + 7) / 8; // bytes per row after a quarter turn
    std::size_t packedPlain = 0, packedTurned = 0;
    if (!Multiply(sizes.paddedWidth, height, sizes.imageBytes) ||
        !Multiply(height, sizes.paddedWidth / 8, packedPlain) ||
        !Multiply(sizes.paddedWidth, turnedRows, packedTurned))
        return false;
    sizes.packedBytes = std::max(packedPlain, packedTurned);
    sizes.streamBytes = CompressedStreamBound(sizes.packedBytes);
    return sizes.imageBytes <= kMaxPageBuffer && header.cupsBytesPerLine <= kMaxPageBuffer &&
           sizes.packedBytes <= kMaxPageBuffer;
}

bool StartPage(FilterState &s, cups_page_header2_t *header, PageMemory &memory) {
    const LabelSettings &options = s.settings;
    LabelSink &sink = *s.sink;
    DumpHeader(s, *header);
    // The label is the whole page, also where the raster covers only part of
    // it: from here on the page's bitmap size counts.
    const Placement placement = PlaceRaster(*header);
    const cups_page_header2_t h = PageHeader(*header, placement);
    if (placement.partial)
        sink.Report("DEBUG: Raster of %u x %u dots at %u,%u on a page of %u x %u dots\n",
                    header->cupsWidth, header->cupsHeight, placement.left, placement.top,
                    h.cupsWidth, h.cupsHeight);

    PageSizes sizes;
    if (!ComputePageSizes(h, sizes)) {
        sink.Report("ERROR: Page %d is too large to print (%u x %u dots, %u bytes per line); "
                    "at most %zu MiB per page buffer.\n",
                    s.Page, h.cupsWidth, h.cupsHeight, h.cupsBytesPerLine, kMaxPageBuffer >> 20);
        return false;
    }

    const Family family = CurrentFamily(s);
    if (family != Family::none && (h.HWResolution[0] == 0 || h.HWResolution[1] == 0)) {
        sink.Report("ERROR: Page %d has no usable resolution (HWResolution [ %u %u ]); "
                    "cannot size the label.\n",
                    s.Page, h.HWResolution[0], h.HWResolution[1]);
        return false;
    }
    // libcups passes a page without dots if its rows have bytes; such a page
    // would become a label of width 0.
    if (family != Family::none && h.cupsWidth == 0) {
        sink.Report("ERROR: Page %d has no width (cupsWidth 0, cupsBytesPerLine %u); "
                    "cannot size the label.\n",
                    s.Page, h.cupsBytesPerLine);
        return false;
    }

    if (family == Family::compressed) {
        // The designed sizes, or what the final image and its worst-case
        // stream need, whichever is larger.
        const std::size_t len = ((std::size_t{h.cupsWidth} + 7) * h.cupsHeight) / 8;
        if (!Allocate(memory.bina, std::max(len + 1024, sizes.packedBytes)) ||
            !Allocate(memory.comp, std::max(len * 17 / 16 + 1024, sizes.streamBytes))) {
            sink.Report("ERROR: Unable to allocate memory for page %d.\n", s.Page);
            return false;
        }
        s.BinaBuffer = memory.bina.data();
        s.CompBuffer = memory.comp.data();
    }

    if (family != Family::none) {
        const std::string_view papername = MediaName(s, h);
        const unsigned xres = h.HWResolution[0];
        const unsigned yres = h.HWResolution[1];
        const unsigned width = h.cupsWidth;
        const unsigned height = h.cupsHeight;

        if (options.TemplateMode)
            s.TemplateMode = *options.TemplateMode;

        double specialBlankTop = 0, specialBlankBottom = 0;
        int specialTopMargin = 0;
        if (HasBlankMargins(s.ModelNumber)) {
            specialBlankTop = GetSpecial(s, papername, 2);
            specialBlankBottom = GetSpecial(s, papername, 3);
            specialTopMargin = TruncToInt((specialBlankTop * yres + 25) / kMmPerInch);
        } else if (s.ModelNumber == 120) {
            sink.Write("\x1F\x1B\x1F\xFC", 4);
            RefreshNow(s);
        }

        // A partial raster's label is its page's size, in points.
        const double widthMm = placement.partial ? placement.widthPoints * kMmPerInch / 72
                                                 : (width * kMmPerInch) / xres;
        const double heightMm = placement.partial ? placement.heightPoints * kMmPerInch / 72
                                                  : (height * kMmPerInch) / yres;
        s.bWidth = TruncToInt(widthMm + 0.5);
        s.bHeight = TruncToInt(heightMm + specialBlankTop + specialBlankBottom + 0.5);
        sink.Print("SIZE %d mm,%d mm%s", s.bWidth, s.bHeight, ENDFLAG);
        RefreshNow(s);

        s.hOffsetMinor = 0;
        s.hOffset = 0;
        s.Rotate = 0;
        s.vOffsetMinor = 0;
        s.vOffset = 0;
        s.hOffset = AdjustmentInDots(options.AdjustHoriaontal, options.AdjustMinorHoriaontal, xres,
                                     s.hOffsetMinor);
        s.vOffset = AdjustmentInDots(options.AdjustVertical, options.AdjustMinorVertical, yres,
                                     s.vOffsetMinor);

        if (IsTemplateModel(s.ModelNumber)) {
            int specialoffset = TruncToInt(GetSpecial(s, papername, 1));
            unsigned d = specialoffset >= 4 ? static_cast<unsigned>(specialoffset - 3) : 0;
            sink.Print("REFERENCE %d,0%s", TruncToInt((d * xres) / kMmPerInch), ENDFLAG);
        } else {
            sink.Print("REFERENCE 0,0%s", ENDFLAG);
        }
        RefreshNow(s);

        if (options.Rotate) {
            s.Rotate = *options.Rotate;
            if (papername == "wfw100h100")
                s.Rotate = 1;
        }

        sink.Print("DIRECTION 0,0%s", ENDFLAG);
        RefreshNow(s);

        WriteGapCommand(s, h);
        RefreshNow(s);

        if (s.ModelNumber == 22) {
            switch (options.afterPrint) {
            case AfterPrint::none: sink.Print("SET TEAR OFF%s", ENDFLAG); break;
            case AfterPrint::tear: sink.Print("SET TEAR ON%s", ENDFLAG); break;
            case AfterPrint::peel: sink.Print("SET PEEL ON%s", ENDFLAG); break;
            case AfterPrint::cut: sink.Print("SET CUTTER 1%s", ENDFLAG); break;
            case AfterPrint::unset: break;
            }
        } else {
            sink.Print("SET TEAR ON%s", ENDFLAG);
        }
        RefreshNow(s);

        sink.Print("OFFSET %d mm%s", options.FeedOffset, ENDFLAG);
        RefreshNow(s);

        if (options.Darkness)
            sink.Print("DENSITY %d%s", *options.Darkness, ENDFLAG);
        RefreshNow(s);

        if (options.zePrintRate) {
            const int speed = *options.zePrintRate;
            sink.Print("SPEED %d%s", speed == 1 ? 2 : speed, ENDFLAG);
        }
        RefreshNow(s);

        s.gray = options.GrayScale ? 1 : 0;
        ReadLevel(options.DegreeOfBlackRecognition, s.blacklevel);
        ReadLevel(options.DegreeOfGrayRecognition, s.graylevel);

        if (options.printMethod == PrintMethod::thermal)
            sink.Print("SET RIBBON OFF%s", ENDFLAG);
        else if (options.printMethod == PrintMethod::thermalTransfer)
            sink.Print("SET RIBBON ON%s", ENDFLAG);
        RefreshNow(s);
        RefreshNow(s);

        sink.Print("CLS%s", ENDFLAG);
        RefreshNow(s);

        const int bmpModel = family == Family::compressed ? 4 : 1;
        unsigned bytesPerRow, rows;
        if (s.Rotate > 1) {
            bytesPerRow = (height + 7) / 8;
            rows = (width + 7) & ~7u;
        } else {
            bytesPerRow = (width + 7) / 8;
            rows = height;
        }
        sink.Print("BITMAP 0,%d,%u,%u,%d,", specialTopMargin, bytesPerRow, rows, bmpModel);
        RefreshNow(s);
    }

    if (!Allocate(memory.row, h.cupsBytesPerLine)) {
        sink.Report("ERROR: Unable to allocate memory for page %d.\n", s.Page);
        return false;
    }
    s.Buffer = memory.row.data();
    return true;
}
