/*
 * Prepares one page: checks its size and resolution, sizes the page buffers and writes to stdout
 * the printer commands that precede the image data. StartPage runs the sequence, with
 * ComputePageSizes applying the size limits and small helpers turning PPD choices into numbers.
 * Results go into shared globals such as Rotate, hOffset and gray for the later image steps, while
 * the buffer pointers refer into the caller's PageMemory. The size and resolution checks come
 * before the first command, so a page they refuse puts nothing on stdout. Models of no family skip
 * the commands and get just the row buffer.
 */
#include "setup.h"

#include "calibration.h"
#include "compress.h"
#include "pacing.h"
#include "placement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr double kMmPerInch = 25.4;

// The builtin returns true on overflow, hence the negation. After a false result, product holds a
// wrapped value and must not be used.
bool Multiply(std::size_t a, std::size_t b, std::size_t &product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Length for "%.*s": a header text field that fills all 64 bytes has no terminator, and the
// precision keeps fprintf inside the field.
int TextField(const char (&field)[64]) { return static_cast<int>(strnlen(field, sizeof field)); }

// Logs go to stderr because stdout carries the printer data; CUPS takes the "DEBUG:" prefix as the
// message level.
void DumpHeader(const cups_page_header2_t &h) {
    // The enum fields hold whatever the raster carried: copy their bytes
    // instead of loading values the enum may not have.
    auto d = [](const auto &field) {
        // Guards the memcpy below: a field of another size, such as a whole array passed by
        // mistake, fails to compile.
        static_assert(sizeof field == sizeof(unsigned));
        unsigned value;
        memcpy(&value, &field, sizeof value);
        return static_cast<int>(value);
    };
    fputs("DEBUG: StartPage...\n", stderr);
    fprintf(stderr, "DEBUG: MediaClass = \"%.*s\"\n", TextField(h.MediaClass), h.MediaClass);
    fprintf(stderr, "DEBUG: MediaColor = \"%.*s\"\n", TextField(h.MediaColor), h.MediaColor);
    fprintf(stderr, "DEBUG: MediaType = \"%.*s\"\n", TextField(h.MediaType), h.MediaType);
    fprintf(stderr, "DEBUG: OutputType = \"%.*s\"\n", TextField(h.OutputType), h.OutputType);
    fprintf(stderr, "DEBUG: AdvanceDistance = %d\n", d(h.AdvanceDistance));
    fprintf(stderr, "DEBUG: AdvanceMedia = %d\n", d(h.AdvanceMedia));
    fprintf(stderr, "DEBUG: Collate = %d\n", d(h.Collate));
    fprintf(stderr, "DEBUG: CutMedia = %d\n", d(h.CutMedia));
    fprintf(stderr, "DEBUG: Duplex = %d\n", d(h.Duplex));
    fprintf(stderr, "DEBUG: HWResolution = [ %d %d ]\n", d(h.HWResolution[0]), d(h.HWResolution[1]));
    fprintf(stderr, "DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", d(h.ImagingBoundingBox[0]),
            d(h.ImagingBoundingBox[1]), d(h.ImagingBoundingBox[2]), d(h.ImagingBoundingBox[3]));
    fprintf(stderr, "DEBUG: InsertSheet = %d\n", d(h.InsertSheet));
    fprintf(stderr, "DEBUG: Jog = %d\n", d(h.Jog));
    fprintf(stderr, "DEBUG: LeadingEdge = %d\n", d(h.LeadingEdge));
    fprintf(stderr, "DEBUG: Margins = [ %d %d ]\n", d(h.Margins[0]), d(h.Margins[1]));
    fprintf(stderr, "DEBUG: ManualFeed = %d\n", d(h.ManualFeed));
    fprintf(stderr, "DEBUG: MediaPosition = %d\n", d(h.MediaPosition));
    fprintf(stderr, "DEBUG: MediaWeight = %d\n", d(h.MediaWeight));
    fprintf(stderr, "DEBUG: MirrorPrint = %d\n", d(h.MirrorPrint));
    fprintf(stderr, "DEBUG: NegativePrint = %d\n", d(h.NegativePrint));
    fprintf(stderr, "DEBUG: NumCopies = %d\n", d(h.NumCopies));
    fprintf(stderr, "DEBUG: Orientation = %d\n", d(h.Orientation));
    fprintf(stderr, "DEBUG: OutputFaceUp = %d\n", d(h.OutputFaceUp));
    fprintf(stderr, "DEBUG: PageSize = [ %d %d ]\n", d(h.PageSize[0]), d(h.PageSize[1]));
    fprintf(stderr, "DEBUG: Separations = %d\n", d(h.Separations));
    fprintf(stderr, "DEBUG: TraySwitch = %d\n", d(h.TraySwitch));
    fprintf(stderr, "DEBUG: Tumble = %d\n", d(h.Tumble));
    fprintf(stderr, "DEBUG: cupsWidth = %d\n", d(h.cupsWidth));
    fprintf(stderr, "DEBUG: cupsHeight = %d\n", d(h.cupsHeight));
    fprintf(stderr, "DEBUG: cupsMediaType = %d\n", d(h.cupsMediaType));
    fprintf(stderr, "DEBUG: cupsBitsPerColor = %d\n", d(h.cupsBitsPerColor));
    fprintf(stderr, "DEBUG: cupsBitsPerPixel = %d\n", d(h.cupsBitsPerPixel));
    fprintf(stderr, "DEBUG: cupsBytesPerLine = %d\n", d(h.cupsBytesPerLine));
    fprintf(stderr, "DEBUG: cupsColorOrder = %d\n", d(h.cupsColorOrder));
    fprintf(stderr, "DEBUG: cupsColorSpace = %d\n", d(h.cupsColorSpace));
    fprintf(stderr, "DEBUG: cupsCompression = %d\n", d(h.cupsCompression));
    fprintf(stderr, "DEBUG: cupsRowCount = %d\n", d(h.cupsRowCount));
    fprintf(stderr, "DEBUG: cupsRowFeed = %d\n", d(h.cupsRowFeed));
    fprintf(stderr, "DEBUG: cupsRowStep = %d\n", d(h.cupsRowStep));
    const std::string_view name = PageSizeName(h);
    fprintf(stderr, "DEBUG: cupsPageSizeName = %.*s\n", static_cast<int>(name.size()), name.data());
    fprintf(stderr, "DEBUG: ModelNumber = %d\n", ModelNumber);
}

// A whole-millimetre option plus its tenths, as a shift in dots. Moving the
// label content right means shifting the (turned) image the other way.
int AdjustmentInDots(ppd_file_t *ppd, const char *whole, const char *minor, unsigned resolution,
                     double &minorMm) {
    // Without a marked whole-millimetre choice the tenths are not looked at either, and the shift
    // is 0.
    const char *value = MarkedChoice(ppd, whole);
    if (!value)
        return 0;
    int offset = atoi(value);
    // minorMm is left untouched when no tenths are marked, so the caller has to clear it first or
    // the previous page's tenths would be added.
    if (const char *tenths = MarkedChoice(ppd, minor))
        minorMm = atoi(tenths) / 10.0;
    // The fraction of a dot is dropped toward zero: 2 mm plus 5 tenths at 203 dpi is -(2.5 * 203)
    // / 25.4 = -19.98, which becomes -19.
    return TruncToInt(-((offset + minorMm) * resolution) / kMmPerInch);
}

// A level option of 1..7; anything else leaves the level as it was.
void ReadLevel(ppd_file_t *ppd, const char *keyword, int &level) {
    if (const char *value = MarkedChoice(ppd, keyword)) {
        int number = atoi(value);
        // The levels are 1-based indexes into lists of seven entries, so a number outside this
        // range would index past them. A rejected value keeps the level of the previous page, or
        // the start value.
        if (number >= 1 && number <= 7)
            level = number;
    }
}

bool IsTemplateModel() { return ModelNumber >= 102 && ModelNumber <= 106; }
// Both models also satisfy IsTemplateModel, so their labels get the blank margins as well as the
// REFERENCE shift.
bool HasBlankMargins() { return ModelNumber == 104 || ModelNumber == 105; }

// Sizes a page buffer without filling it: the step that uses it writes
// every byte it reads.
bool Allocate(PageBuffer &buffer, std::size_t size) {
    // A failed allocation becomes a false result, so that StartPage can report the page instead of
    // letting the exception escape.
    try {
        buffer.resize(size);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

} // namespace

// Returns false when a product overflows or a buffer would exceed kMaxPageBuffer. After an
// overflow the later members of sizes are not set, so the caller must not read them.
bool ComputePageSizes(const cups_page_header2_t &header, PageSizes &sizes) {
    const std::size_t width = header.cupsWidth;
    const std::size_t height = header.cupsHeight;
    // Rounds up to whole bytes of eight dots: 203 becomes 210 and, with the low three bits
    // cleared, 208.
    sizes.paddedWidth = (width + 7) & ~std::size_t{7};

    std::size_t turnedRows = (height + 7) / 8; // bytes per row after a quarter turn
    std::size_t packedPlain = 0, packedTurned = 0;
    if (!Multiply(sizes.paddedWidth, height, sizes.imageBytes) ||
        !Multiply(height, sizes.paddedWidth / 8, packedPlain) ||
        !Multiply(sizes.paddedWidth, turnedRows, packedTurned))
        return false;
    // StartPage sizes the buffers before it reads the Rotate option, so the larger of both layouts
    // counts. For 203 x 41 dots the plain one takes 41 * 26 = 1066 bytes and the turned one 208 *
    // 6 = 1248.
    sizes.packedBytes = std::max(packedPlain, packedTurned);
    sizes.streamBytes = CompressedStreamBound(sizes.packedBytes);
    return sizes.imageBytes <= kMaxPageBuffer && header.cupsBytesPerLine <= kMaxPageBuffer &&
           sizes.packedBytes <= kMaxPageBuffer;
}

bool StartPage(ppd_file_t *ppd, cups_page_header2_t *header, PageMemory &memory) {
    DumpHeader(*header);
    // The label is the whole page, also where the raster covers only part of
    // it: from here on the page's bitmap size counts.
    const Placement placement = PlaceRaster(*header);
    // From here on sizes come from h; header keeps the raster's own dimensions, which the debug
    // line below prints beside the page's.
    const cups_page_header2_t h = PageHeader(*header, placement);
    if (placement.partial)
        fprintf(stderr, "DEBUG: Raster of %u x %u dots at %u,%u on a page of %u x %u dots\n",
                header->cupsWidth, header->cupsHeight, placement.left, placement.top, h.cupsWidth,
                h.cupsHeight);

    PageSizes sizes;
    if (!ComputePageSizes(h, sizes)) {
        fprintf(stderr,
                "ERROR: Page %d is too large to print (%u x %u dots, %u bytes per line); "
                "at most %zu MiB per page buffer.\n",
                Page, h.cupsWidth, h.cupsHeight, h.cupsBytesPerLine, kMaxPageBuffer >> 20);
        return false;
    }

    const Family family = CurrentFamily();
    // The resolution is a divisor in the millimetre sizes below. Models of no family write no
    // label size, so a zero is let through for them.
    if (family != Family::none && (h.HWResolution[0] == 0 || h.HWResolution[1] == 0)) {
        fprintf(stderr,
                "ERROR: Page %d has no usable resolution (HWResolution [ %u %u ]); "
                "cannot size the label.\n",
                Page, h.HWResolution[0], h.HWResolution[1]);
        return false;
    }
    // libcups passes a page without dots if its rows have bytes; such a page
    // would become a label of width 0.
    if (family != Family::none && h.cupsWidth == 0) {
        fprintf(stderr,
                "ERROR: Page %d has no width (cupsWidth 0, cupsBytesPerLine %u); "
                "cannot size the label.\n",
                Page, h.cupsBytesPerLine);
        return false;
    }

    if (family == Family::compressed) {
        // The designed sizes, or what the final image and its worst-case
        // stream need, whichever is larger.
        const std::size_t len = ((std::size_t{h.cupsWidth} + 7) * h.cupsHeight) / 8;
        if (!Allocate(memory.bina, std::max(len + 1024, sizes.packedBytes)) ||
            !Allocate(memory.comp, std::max(len * 17 / 16 + 1024, sizes.streamBytes))) {
            fprintf(stderr, "ERROR: Unable to allocate memory for page %d.\n", Page);
            return false;
        }
        // The pointers are taken after both buffers have their size, since a resize may move the
        // bytes. They own nothing and go stale when memory is resized or destroyed.
        BinaBuffer = memory.bina.data();
        CompBuffer = memory.comp.data();
    }

    if (family != Family::none) {
        const std::string_view papername = PageSizeName(h);
        const unsigned xres = h.HWResolution[0];
        const unsigned yres = h.HWResolution[1];
        const unsigned width = h.cupsWidth;
        const unsigned height = h.cupsHeight;

        // Read ahead of the GetSpecial calls, because a TemplateMode of 0 turns the calibration
        // lookups off. An unmarked option keeps the current value.
        if (const char *value = MarkedChoice(ppd, "TemplateMode"))
            TemplateMode = atoi(value);

        double specialBlankTop = 0, specialBlankBottom = 0;
        int specialTopMargin = 0;
        if (HasBlankMargins()) {
            specialBlankTop = GetSpecial(papername, 2);
            specialBlankBottom = GetSpecial(papername, 3);
            // Adding 25 before dividing by 25.4 rounds almost any fraction of a dot up: 3 mm at
            // 203 dpi gives (609 + 25) / 25.4 = 24.96, so 24 dots, where 609 / 25.4 alone would
            // give 23.
            specialTopMargin = TruncToInt((specialBlankTop * yres + 25) / kMmPerInch);
        } else if (ModelNumber == 120) {
            fwrite("\x1F\x1B\x1F\xFC", 1, 4, stdout);
            RefreshNow();
        }

        // A partial raster's label is its page's size, in points.
        const double widthMm = placement.partial ? placement.widthPoints * kMmPerInch / 72
                                                 : (width * kMmPerInch) / xres;
        const double heightMm = placement.partial ? placement.heightPoints * kMmPerInch / 72
                                                  : (height * kMmPerInch) / yres;
        // Adding 0.5 before the cut rounds to the nearest millimetre: 812 dots at 203 dpi are
        // 101.6 mm, and 102.1 is cut to 102. The height gets its blank margins before rounding, so
        // their fractions count too.
        bWidth = TruncToInt(widthMm + 0.5);
        bHeight = TruncToInt(heightMm + specialBlankTop + specialBlankBottom + 0.5);
        printf("SIZE %d mm,%d mm%s", bWidth, bHeight, ENDFLAG);
        RefreshNow();

        // These globals outlive the page. Rotate is assigned below only if a choice is marked, and
        // the tenths only if theirs is, so without this reset the previous page's values would
        // carry over.
        hOffsetMinor = 0;
        hOffset = 0;
        Rotate = 0;
        vOffsetMinor = 0;
        vOffset = 0;
        hOffset = AdjustmentInDots(ppd, "AdjustHoriaontal", "AdjustMinorHoriaontal", xres, hOffsetMinor);
        vOffset = AdjustmentInDots(ppd, "AdjustVertical", "AdjustMinorVertical", yres, vOffsetMinor);

        if (IsTemplateModel()) {
            int specialoffset = TruncToInt(GetSpecial(papername, 1));
            // The comparison keeps the unsigned subtraction from wrapping: offsets below 4 give 0,
            // while 5 gives 2 mm, which at 203 dpi is 15 dots.
            unsigned d = specialoffset >= 4 ? static_cast<unsigned>(specialoffset - 3) : 0;
            printf("REFERENCE %d,0%s", TruncToInt((d * xres) / kMmPerInch), ENDFLAG);
        } else {
            printf("REFERENCE 0,0%s", ENDFLAG);
        }
        RefreshNow();

        if (const char *value = MarkedChoice(ppd, "Rotate")) {
            Rotate = atoi(value);
            // This page size overrides whatever number was marked; 1 still counts as unturned in
            // the BITMAP size below.
            if (papername == "wfw100h100")
                Rotate = 1;
        }

        printf("DIRECTION 0,0%s", ENDFLAG);
        RefreshNow();

        WriteGapCommand(ppd, h);
        RefreshNow();

        const char *feed = MarkedChoice(ppd, "FeedOffset");
        const int FeedOffset = feed ? atoi(feed) : 0;
        // The AfterPrint choice takes effect on model 22 alone, where an unmarked or unknown word
        // sends no SET command; the other models get TEAR ON.
        if (ModelNumber == 22) {
            const char *after = MarkedChoice(ppd, "AfterPrint");
            const std::string_view finish = after ? after : "";
            if (finish == "none")
                printf("SET TEAR OFF%s", ENDFLAG);
            else if (finish == "tear")
                printf("SET TEAR ON%s", ENDFLAG);
            else if (finish == "peel")
                printf("SET PEEL ON%s", ENDFLAG);
            else if (finish == "cut")
                printf("SET CUTTER 1%s", ENDFLAG);
        } else {
            printf("SET TEAR ON%s", ENDFLAG);
        }
        RefreshNow();

        printf("OFFSET %d mm%s", FeedOffset, ENDFLAG);
        RefreshNow();

        const char *darkness = MarkedChoice(ppd, "Darkness");
        // "Default" sends no DENSITY command, so the printer's own setting stays in force;
        // zePrintRate works the same way.
        if (darkness && strcmp(darkness, "Default") != 0)
            printf("DENSITY %d%s", atoi(darkness), ENDFLAG);
        RefreshNow();

        const char *rate = MarkedChoice(ppd, "zePrintRate");
        if (rate && strcmp(rate, "Default") != 0) {
            int speed = atoi(rate);
            // A marked speed of 1 is sent as 2; other numbers go out as they are.
            printf("SPEED %d%s", speed == 1 ? 2 : speed, ENDFLAG);
        }
        RefreshNow();

        const char *color = MarkedChoice(ppd, "ColorOption");
        gray = color && strcmp(color, "GrayScale") == 0 ? 1 : 0;
        ReadLevel(ppd, "DegreeOfBlackRecognition", blacklevel);
        ReadLevel(ppd, "DegreeOfGrayRecognition", graylevel);

        const char *method = MarkedChoice(ppd, "PrintMethod");
        const std::string_view ribbon = method ? method : "";
        // With neither word marked no RIBBON command is sent, and the printer keeps its current
        // mode.
        if (ribbon == "thermal")
            printf("SET RIBBON OFF%s", ENDFLAG);
        else if (ribbon == "thermalTransfer")
            printf("SET RIBBON ON%s", ENDFLAG);
        RefreshNow();
        RefreshNow();

        // CLS clears the printer's image buffer, so it has to come before BITMAP, which draws into
        // that buffer.
        printf("CLS%s", ENDFLAG);
        RefreshNow();

        const int bmpModel = family == Family::compressed ? 4 : 1;
        unsigned bytesPerRow, rows;
        // Values above 1 mean a quarter turn, which swaps the sides: 203 x 41 dots become 6 bytes
        // by 208 rows instead of 26 bytes by 41 rows. The size must match the image the later
        // steps produce, as the printer counts the data bytes by it.
        if (Rotate > 1) {
            bytesPerRow = (height + 7) / 8;
            rows = (width + 7) & ~7u;
        } else {
            bytesPerRow = (width + 7) / 8;
            rows = height;
        }
        // The command stays open after the last comma, with no ENDFLAG: the next bytes on stdout
        // must be the image data, so nothing else may be printed in between.
        printf("BITMAP 0,%d,%u,%u,%d,", specialTopMargin, bytesPerRow, rows, bmpModel);
        RefreshNow();
    }

    // Needed for models of every kind, so it stands outside the family block. The size is the
    // page's bytes per line from h.
    if (!Allocate(memory.row, h.cupsBytesPerLine)) {
        fprintf(stderr, "ERROR: Unable to allocate memory for page %d.\n", Page);
        return false;
    }
    Buffer = memory.row.data();
    return true;
}
