/*
 * Opens a label: decides whether a page can be printed, sizes its buffers, and turns the job's
 * options and the model's traits into the commands that precede the bitmap. StartPage drives it:
 * it logs the raster's header, derives the whole page's header, lets CheckPage refuse the page,
 * reserves the compressed family's buffers, then writes the list from SetupCommands with a drain
 * after each entry. SetupCommands also leaves label size, shifts, turn and levels in FilterState,
 * so it has to run before the steps that read them.
 */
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

// The builtin returns true on overflow, hence the negation: true here means that product is exact.
bool Multiply(std::size_t a, std::size_t b, std::size_t &product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Used as the precision of %.*s, which must be an int. The count stops at 64, so a field without a
// terminator is not read past its end.
int TextField(const char (&field)[64]) { return static_cast<int>(strnlen(field, sizeof field)); }

void DumpHeader(FilterState &s, const cups_page_header2_t &h) {
    // The enum fields hold whatever the raster carried: copy their bytes
    // instead of loading values the enum may not have.
    auto d = [](const auto &field) {
        // A field of another size would make the memcpy read too far or drop bytes, so it fails to
        // compile.
        static_assert(sizeof field == sizeof(unsigned));
        unsigned value;
        memcpy(&value, &field, sizeof value);
        return static_cast<int>(value);
    };
    LabelSink &sink = *s.sink;
    sink.Log(LogLevel::debug, "StartPage...");
    sink.Logf(LogLevel::debug, "MediaClass = \"%.*s\"", TextField(h.MediaClass), h.MediaClass);
    sink.Logf(LogLevel::debug, "MediaColor = \"%.*s\"", TextField(h.MediaColor), h.MediaColor);
    sink.Logf(LogLevel::debug, "MediaType = \"%.*s\"", TextField(h.MediaType), h.MediaType);
    sink.Logf(LogLevel::debug, "OutputType = \"%.*s\"", TextField(h.OutputType), h.OutputType);
    sink.Logf(LogLevel::debug, "AdvanceDistance = %d", d(h.AdvanceDistance));
    sink.Logf(LogLevel::debug, "AdvanceMedia = %d", d(h.AdvanceMedia));
    sink.Logf(LogLevel::debug, "Collate = %d", d(h.Collate));
    sink.Logf(LogLevel::debug, "CutMedia = %d", d(h.CutMedia));
    sink.Logf(LogLevel::debug, "Duplex = %d", d(h.Duplex));
    sink.Logf(LogLevel::debug, "HWResolution = [ %d %d ]", d(h.HWResolution[0]),
              d(h.HWResolution[1]));
    sink.Logf(LogLevel::debug, "ImagingBoundingBox = [ %d %d %d %d ]", d(h.ImagingBoundingBox[0]),
              d(h.ImagingBoundingBox[1]), d(h.ImagingBoundingBox[2]), d(h.ImagingBoundingBox[3]));
    sink.Logf(LogLevel::debug, "InsertSheet = %d", d(h.InsertSheet));
    sink.Logf(LogLevel::debug, "Jog = %d", d(h.Jog));
    sink.Logf(LogLevel::debug, "LeadingEdge = %d", d(h.LeadingEdge));
    sink.Logf(LogLevel::debug, "Margins = [ %d %d ]", d(h.Margins[0]), d(h.Margins[1]));
    sink.Logf(LogLevel::debug, "ManualFeed = %d", d(h.ManualFeed));
    sink.Logf(LogLevel::debug, "MediaPosition = %d", d(h.MediaPosition));
    sink.Logf(LogLevel::debug, "MediaWeight = %d", d(h.MediaWeight));
    sink.Logf(LogLevel::debug, "MirrorPrint = %d", d(h.MirrorPrint));
    sink.Logf(LogLevel::debug, "NegativePrint = %d", d(h.NegativePrint));
    sink.Logf(LogLevel::debug, "NumCopies = %d", d(h.NumCopies));
    sink.Logf(LogLevel::debug, "Orientation = %d", d(h.Orientation));
    sink.Logf(LogLevel::debug, "OutputFaceUp = %d", d(h.OutputFaceUp));
    sink.Logf(LogLevel::debug, "PageSize = [ %d %d ]", d(h.PageSize[0]), d(h.PageSize[1]));
    sink.Logf(LogLevel::debug, "Separations = %d", d(h.Separations));
    sink.Logf(LogLevel::debug, "TraySwitch = %d", d(h.TraySwitch));
    sink.Logf(LogLevel::debug, "Tumble = %d", d(h.Tumble));
    sink.Logf(LogLevel::debug, "cupsWidth = %d", d(h.cupsWidth));
    sink.Logf(LogLevel::debug, "cupsHeight = %d", d(h.cupsHeight));
    sink.Logf(LogLevel::debug, "cupsMediaType = %d", d(h.cupsMediaType));
    sink.Logf(LogLevel::debug, "cupsBitsPerColor = %d", d(h.cupsBitsPerColor));
    sink.Logf(LogLevel::debug, "cupsBitsPerPixel = %d", d(h.cupsBitsPerPixel));
    sink.Logf(LogLevel::debug, "cupsBytesPerLine = %d", d(h.cupsBytesPerLine));
    sink.Logf(LogLevel::debug, "cupsColorOrder = %d", d(h.cupsColorOrder));
    sink.Logf(LogLevel::debug, "cupsColorSpace = %d", d(h.cupsColorSpace));
    sink.Logf(LogLevel::debug, "cupsCompression = %d", d(h.cupsCompression));
    sink.Logf(LogLevel::debug, "cupsRowCount = %d", d(h.cupsRowCount));
    sink.Logf(LogLevel::debug, "cupsRowFeed = %d", d(h.cupsRowFeed));
    sink.Logf(LogLevel::debug, "cupsRowStep = %d", d(h.cupsRowStep));
    const std::string_view name = PageSizeName(h);
    sink.Logf(LogLevel::debug, "cupsPageSizeName = %.*s", static_cast<int>(name.size()),
              name.data());
    sink.Logf(LogLevel::debug, "ModelNumber = %d", s.ModelNumber);
}

// A whole-millimetre option plus its tenths, as a shift in dots. Moving the
// label content right means shifting the (turned) image the other way.
int AdjustmentInDots(const std::optional<int> &whole, const std::optional<int> &minor,
                     unsigned resolution, double &minorMm) {
    // Tenths without whole millimetres have no effect.
    if (!whole)
        return 0;
    if (minor)
        minorMm = *minor / 10.0;
    // Truncation is toward zero: 1 mm and 5 tenths at 300 dots per inch is 1.5 x 300 / 25.4 =
    // 17.7, giving -17.
    return TruncToInt(-((*whole + minorMm) * resolution) / kMmPerInch);
}

// A level option of 1..7; anything else leaves the level as it was.
void ReadLevel(const std::optional<int> &value, int &level) {
    // The range matches the seven entries of the level lists, which the levels index from 1.
    if (value && *value >= 1 && *value <= 7)
        level = *value;
}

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

// A page of 812 x 1218 dots pads to 816 dots per row: 993888 image bytes, 1218 x 102 = 124236
// packed bytes upright and 816 x 153 = 124848 after a quarter turn. packedBytes takes the larger,
// so one buffer serves either orientation.
bool ComputePageSizes(const cups_page_header2_t &header, PageSizes &sizes) {
    const std::size_t width = header.cupsWidth;
    const std::size_t height = header.cupsHeight;
    sizes.paddedWidth = (width + 7) & ~std::size_t{7};

    std::size_t turnedRows = (height + 7) / 8; // bytes per row after a quarter turn
    std::size_t packedPlain = 0, packedTurned = 0;
    // An overflow returns before packedBytes and streamBytes are set.
    if (!Multiply(sizes.paddedWidth, height, sizes.imageBytes) ||
        !Multiply(height, sizes.paddedWidth / 8, packedPlain) ||
        !Multiply(sizes.paddedWidth, turnedRows, packedTurned))
        return false;
    sizes.packedBytes = std::max(packedPlain, packedTurned);
    sizes.streamBytes = CompressedStreamBound(sizes.packedBytes);
    // A buffer of exactly the limit passes. cupsBytesPerLine counts too, because StartPage sizes
    // the row buffer from it.
    return sizes.imageBytes <= kMaxPageBuffer && header.cupsBytesPerLine <= kMaxPageBuffer &&
           sizes.packedBytes <= kMaxPageBuffer;
}

// Places the raster first, as StartPage does, so the page is measured and not the raster. The size
// test holds for every model; the other two matter only where setup commands follow. It changes no
// state and sends nothing.
PageRefusal CheckPage(const FilterState &s, const cups_page_header2_t &header) {
    const cups_page_header2_t h = PageHeader(header, PlaceRaster(header));
    PageSizes sizes;
    if (!ComputePageSizes(h, sizes))
        return PageRefusal::tooLarge;
    const bool family = CurrentFamily(s) != Family::none;
    // SetupCommands divides dots by these values to get millimetres.
    if (family && (h.HWResolution[0] == 0 || h.HWResolution[1] == 0))
        return PageRefusal::noResolution;
    // libcups passes a page without dots if its rows have bytes; such a page
    // would become a label of width 0.
    if (family && h.cupsWidth == 0)
        return PageRefusal::noWidth;
    return PageRefusal::none;
}

namespace {

// The ERROR line's reason of a refused page (h: the page's header).
void ReportRefusal(FilterState &s, PageRefusal refusal, const cups_page_header2_t &h) {
    LabelSink &sink = *s.sink;
    switch (refusal) {
    case PageRefusal::tooLarge:
        sink.Failf("Page %d is too large to print (%u x %u dots, %u bytes per line); "
                   "at most %zu MiB per page buffer.",
                   s.Page, h.cupsWidth, h.cupsHeight, h.cupsBytesPerLine, kMaxPageBuffer >> 20);
        break;
    case PageRefusal::noResolution:
        sink.Failf("Page %d has no usable resolution (HWResolution [ %u %u ]); "
                   "cannot size the label.",
                   s.Page, h.HWResolution[0], h.HWResolution[1]);
        break;
    case PageRefusal::noWidth:
        sink.Failf("Page %d has no width (cupsWidth 0, cupsBytesPerLine %u); "
                   "cannot size the label.",
                   s.Page, h.cupsBytesPerLine);
        break;
    case PageRefusal::none:
        break;
    }
}

// The compressed family's packed page and stream: the designed sizes, or
// what the final image and its worst-case stream need, whichever is larger.
bool AllocateStreams(const cups_page_header2_t &h, PageMemory &memory) {
    PageSizes sizes;
    // The result can be dropped: StartPage gets here only after CheckPage accepted the same page's
    // sizes.
    ComputePageSizes(h, sizes);
    // Widened first, so the product is not computed in 32 bits. At 812 x 1218 dots len is 124692
    // and bina gets 125716 bytes; at 8000 x 1 dots len is only 1000, and packedBytes, 8000, wins.
    const std::size_t len = ((std::size_t{h.cupsWidth} + 7) * h.cupsHeight) / 8;
    return Allocate(memory.bina, std::max(len + 1024, sizes.packedBytes)) &&
           Allocate(memory.comp, std::max(len * 17 / 16 + 1024, sizes.streamBytes));
}

} // namespace

// Builds the list without sending it. Each entry stands for one drain, so a setting left alone is
// pushed as an empty string, not skipped; a branch that pushed none or two would change the count
// the printer's link expects. The page must have passed CheckPage, since both resolutions serve as
// divisors.
std::vector<std::string> SetupCommands(FilterState &s, const cups_page_header2_t &h,
                                       const Placement &placement) {
    const LabelSettings &options = s.settings;
    std::vector<std::string> commands;
    const std::string_view papername = MediaName(s, h);
    const unsigned xres = h.HWResolution[0];
    const unsigned yres = h.HWResolution[1];
    const unsigned width = h.cupsWidth;
    const unsigned height = h.cupsHeight;

    // Has to precede the GetSpecial calls, since a mode of 0 switches the calibration lookups off.
    if (options.TemplateMode)
        s.TemplateMode = *options.TemplateMode;

    const ModelTraits &model = Traits(s);
    double specialBlankTop = 0, specialBlankBottom = 0;
    int specialTopMargin = 0;
    if (model.calibratedBlanks) {
        specialBlankTop = GetSpecial(s, papername, kBlankTopColumn);
        specialBlankBottom = GetSpecial(s, papername, kBlankBottomColumn);
        // The 25 adds almost one dot before truncation: 2 mm at 203 dots per inch is (406 + 25) /
        // 25.4 = 16.97, hence 16, where 15.98 alone would give 15.
        specialTopMargin = TruncToInt((specialBlankTop * yres + 25) / kMmPerInch);
    }
    if (!model.wakeUp.empty())
        commands.emplace_back(model.wakeUp);

    // A partial raster's label is its page's size, in points.
    const double widthMm =
        placement.partial ? placement.widthPoints * kMmPerInch / 72 : (width * kMmPerInch) / xres;
    // A point is 1/72 inch, so 432 points give 152.4 mm, the same as 1218 dots at 203 dots per
    // inch.
    const double heightMm =
        placement.partial ? placement.heightPoints * kMmPerInch / 72 : (height * kMmPerInch) / yres;
    // Adding 0.5 rounds to the nearest millimetre: 101.6 becomes 102, 152.4 becomes 152. The
    // blanks join the height before rounding, so their fractions count.
    s.bWidth = TruncToInt(widthMm + 0.5);
    s.bHeight = TruncToInt(heightMm + specialBlankTop + specialBlankBottom + 0.5);
    commands.push_back(Format("SIZE %d mm,%d mm%s", s.bWidth, s.bHeight, ENDFLAG));

    // The state lasts for the whole job, and the tenths and the turn are set below only when their
    // options are present, so the previous page's values are cleared first.
    s.hOffsetMinor = 0;
    s.hOffset = 0;
    s.Rotate = 0;
    s.vOffsetMinor = 0;
    s.vOffset = 0;
    s.hOffset = AdjustmentInDots(options.AdjustHoriaontal, options.AdjustMinorHoriaontal, xres,
                                 s.hOffsetMinor);
    s.vOffset =
        AdjustmentInDots(options.AdjustVertical, options.AdjustMinorVertical, yres, s.vOffsetMinor);

    if (model.calibratedReference) {
        // An offset of 5 gives d = 2, which at 203 dots per inch is 406 / 25.4 = 15 dots. The test
        // for 4 also keeps small and negative offsets from wrapping in the unsigned d.
        int specialoffset = TruncToInt(GetSpecial(s, papername, kOffsetColumn));
        unsigned d = specialoffset >= 4 ? static_cast<unsigned>(specialoffset - 3) : 0;
        commands.push_back(
            Format("REFERENCE %d,0%s", TruncToInt((d * xres) / kMmPerInch), ENDFLAG));
    } else {
        commands.push_back(Format("REFERENCE 0,0%s", ENDFLAG));
    }

    // Values above 1 count as a quarter turn below, so forcing 1 keeps this medium upright
    // whatever the option asked.
    if (options.Rotate) {
        s.Rotate = *options.Rotate;
        if (papername == kNoQuarterTurnMedia)
            s.Rotate = 1;
    }

    commands.push_back(Format("DIRECTION 0,0%s", ENDFLAG));
    commands.push_back(GapCommand(s, h));

    if (model.finishing == Finishing::afterPrint) {
        switch (options.afterPrint) {
        case AfterPrint::none:
            commands.push_back(Format("SET TEAR OFF%s", ENDFLAG));
            break;
        case AfterPrint::tear:
            commands.push_back(Format("SET TEAR ON%s", ENDFLAG));
            break;
        case AfterPrint::peel:
            commands.push_back(Format("SET PEEL ON%s", ENDFLAG));
            break;
        case AfterPrint::cut:
            commands.push_back(Format("SET CUTTER 1%s", ENDFLAG));
            break;
        // Sends no finishing command, but still fills the entry.
        case AfterPrint::unset:
            commands.emplace_back();
            break;
        }
    } else {
        commands.push_back(Format("SET TEAR ON%s", ENDFLAG));
    }

    commands.push_back(Format("OFFSET %d mm%s", options.FeedOffset, ENDFLAG));
    // Tests presence, not value: a darkness of 0 is sent as DENSITY 0.
    commands.push_back(options.Darkness ? Format("DENSITY %d%s", *options.Darkness, ENDFLAG)
                                        : std::string());
    if (options.zePrintRate) {
        const int speed = *options.zePrintRate;
        commands.push_back(Format("SPEED %d%s", speed == 1 ? 2 : speed, ENDFLAG));
    } else {
        commands.emplace_back();
    }

    s.gray = options.GrayScale ? 1 : 0;
    // The levels are not reset per page: without a valid option they keep their earlier value, at
    // first 2 for black and 4 for gray.
    ReadLevel(options.DegreeOfBlackRecognition, s.blacklevel);
    ReadLevel(options.DegreeOfGrayRecognition, s.graylevel);

    if (options.printMethod == PrintMethod::thermal)
        commands.push_back(Format("SET RIBBON OFF%s", ENDFLAG));
    else if (options.printMethod == PrintMethod::thermalTransfer)
        commands.push_back(Format("SET RIBBON ON%s", ENDFLAG));
    else
        commands.emplace_back();
    commands.emplace_back(); // a second drain after the ribbon, as the printers expect

    // CLS clears the printer's image buffer, so it has to come before BITMAP.
    commands.push_back(Format("CLS%s", ENDFLAG));

    const int bmpModel = model.family == Family::compressed ? 4 : 1;
    unsigned bytesPerRow, rows;
    // A quarter turn swaps the sides, and the padded width becomes the row count: 812 x 1218 dots
    // give 153 bytes by 816 rows turned, 102 bytes by 1218 rows upright.
    if (s.Rotate > 1) {
        bytesPerRow = (height + 7) / 8;
        rows = (width + 7) & ~7u;
    } else {
        bytesPerRow = (width + 7) / 8;
        rows = height;
    }
    // Ends in a comma without ENDFLAG because the bitmap's bytes follow directly, so this must
    // stay the last command.
    commands.push_back(
        Format("BITMAP 0,%d,%u,%u,%d,", specialTopMargin, bytesPerRow, rows, bmpModel));
    return commands;
}

// Logs the header before judging it, so a refused page still leaves a trace. No command goes out
// until the page is accepted and the compressed family's buffers exist, so those failures leave no
// half-opened label. header must not be null.
bool StartPage(FilterState &s, cups_page_header2_t *header, PageMemory &memory) {
    LabelSink &sink = *s.sink;
    DumpHeader(s, *header);
    // The label is the whole page, also where the raster covers only part of
    // it: from here on the page's bitmap size counts.
    const Placement placement = PlaceRaster(*header);
    const cups_page_header2_t h = PageHeader(*header, placement);
    if (placement.partial)
        sink.Logf(LogLevel::debug, "Raster of %u x %u dots at %u,%u on a page of %u x %u dots",
                  header->cupsWidth, header->cupsHeight, placement.left, placement.top, h.cupsWidth,
                  h.cupsHeight);

    // CheckPage places the raster itself and so takes the raster's own header; the placed h is for
    // the message.
    if (const PageRefusal refusal = CheckPage(s, *header); refusal != PageRefusal::none) {
        ReportRefusal(s, refusal, h);
        return false;
    }

    const Family family = CurrentFamily(s);
    if (family == Family::compressed && !AllocateStreams(h, memory)) {
        sink.Failf("Unable to allocate memory for page %d.", s.Page);
        return false;
    }

    if (family != Family::none) {
        // Every command is followed by one drain, also where the command is
        // empty: the printer's link expects that count of drains per page
        // (twelve, thirteen with a wake-up prefix), and the paced and
        // slow models need the pauses between the commands.
        for (const std::string &command : SetupCommands(s, h, placement)) {
            if (!command.empty())
                sink.Write(command.data(), command.size());
            RefreshNow(s);
        }
    }

    // Stands outside the family test, so a page of Family::none gets its row buffer too.
    if (!Allocate(memory.row, h.cupsBytesPerLine)) {
        sink.Failf("Unable to allocate memory for page %d.", s.Page);
        return false;
    }
    return true;
}
