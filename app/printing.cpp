/*
 * Prints a PAPPL job on the printer's device, either as raster rows through the label engine or as
 * a file copied byte for byte. SetPrintCallbacks gives PAPPL the entry points. StartJob takes the
 * printer's turn and hangs a LabelJob on the job; StartPage, WriteLine and EndPage find it there
 * and feed it; EndJob takes it back and deletes it, which passes the turn on. The engine writes
 * through DeviceSink, which remembers a failed write until a page or the job ends. A LabelJob that
 * has failed stays failed, so its later pages are refused.
 */
#include "printing.h"

#include "device_watch.h"
#include "emu_device.h"
#include "guard.h"
#include "handles.h"
#include "image_read.h"
#include "label_options.h"
#include "units.h"
#include "log.h"
#include "loaded_label.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <utility>

namespace thermkit::app {

namespace {

// Atomic because jobs of different printers read it from their own threads, without a lock, while
// SetMaxLabelsPerJob may change it.
std::atomic<long> maxLabels{kDefaultMaxLabels};

} // namespace

// Zero or a negative number brings back the default; it does not lift the limit.
void SetMaxLabelsPerJob(long labels) {
    maxLabels = labels > 0 ? labels : kDefaultMaxLabels;
}

// The limit itself is allowed: with a limit of 100 the 100th label passes and the 101st is
// refused. A refusal only sets the job's message and reason, so the caller has to stop the job on
// false.
bool WithinLabelLimit(pappl_job_t *job, long long labels) {
    if (labels <= maxLabels)
        return true;
    papplJobSetMessage(
        job, "The job has more than %ld labels, this server's limit (max-labels-per-job).",
        maxLabels.load());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
    LogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", papplJobGetMessage(job));
    return false;
}

namespace {

// A vendor option's value for the job: the job's, else the printer's
// default, else the PPD's.
std::string VendorValue(const VendorOption &option, const pappl_pr_options_t &options,
                        ipp_t *printerAttrs) {
    if (const char *value = cupsGetOption(option.ipp.c_str(), options.num_vendor, options.vendor))
        return value;
    const std::string name = option.ipp + "-default";
    if (ipp_attribute_t *attr =
            printerAttrs ? ippFindAttribute(printerAttrs, name.c_str(), IPP_TAG_ZERO) : nullptr) {
        // ippGetString gives null for an integer attribute, so a number is turned into text here;
        // otherwise the printer's default would be missed and the PPD's used.
        if (ippGetValueTag(attr) == IPP_TAG_INTEGER)
            return std::to_string(ippGetInteger(attr, 0));
        if (const char *text = ippGetString(attr, 0, nullptr))
            return text;
    }
    return option.defaultValue;
}

// The PPD choice a vendor value stands for (a number's digits, a keyword's
// PPD word); empty when the value is not one the option offers.
std::string PpdChoice(const VendorOption &option, const std::string &value) {
    if (option.numeric) {
        char *end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // Text without digits, digits followed by anything else ("12x") and numbers outside low to
        // high are all refused.
        if (end == value.c_str() || *end || number < option.low || number > option.high)
            return {};
        // Written afresh from the number, so that "007" or "+7" becomes the plain "7" that a PPD
        // choice is compared with.
        return std::to_string(number);
    }
    // keywords and ppdChoices run in parallel: the choice at an index is the PPD's word for the
    // keyword at the same index.
    for (std::size_t i = 0; i < option.keywords.size(); ++i)
        if (option.keywords[i] == value)
            return std::string(option.ppdChoices[i]);
    return {};
}

// A mode that kFinishings does not list counts as tear.
AfterPrint AfterPrintOf(pappl_label_mode_t mode) {
    for (const FinishingName &finishing : kFinishings)
        if (finishing.mode == mode)
            return finishing.setting;
    return AfterPrint::tear;
}

} // namespace

// The printer may be null: vendor options then come from the job or the PPD alone, and afterPrint
// is left as LabelSettings starts it.
LabelSettings SettingsFor(const Driver &driver, pappl_printer_t *printer,
                          const pappl_pr_options_t &options) {
    LabelSettings s;
    const catalog::PpdModel &ppd = *driver.ppd;

    // A size the driver knows goes by its PPD name; any other keeps the name the job gave it.
    if (const LabelSize *size = driver.FindPwg(options.media.size_name))
        s.pageSizeName = size->ppd;
    else
        s.pageSizeName = options.media.size_name;

    // Both lookups of zeMediaTracking below are dereferenced unchecked, so hasTracking may be set
    // only for a driver whose PPD has that option.
    if (driver.hasTracking) {
        const auto stock =
            std::find_if(std::begin(kStocks), std::end(kStocks),
                         [&](const StockName &n) { return n.tracking == options.media.tracking; });
        if (stock != std::end(kStocks)) {
            s.zeMediaTracking = stock->setting;
        } else {
            // The PPD's default stock; gap stock for a default it does not name.
            s.zeMediaTracking = MediaTracking::Gap;
            ApplyChoice(s, *FindLabelOption("zeMediaTracking"),
                        ppd.FindOption("zeMediaTracking")->defaultChoice);
        }
    }

    const std::unique_ptr<ipp_t, IppDelete> attrs(printer ? papplPrinterGetDriverAttributes(printer)
                                                          : nullptr);
    for (const VendorOption &option : driver.vendor) {
        const std::string choice =
            PpdChoice(option, VendorValue(option, options, attrs.get()));
        // A value the option does not offer is passed over, which leaves the setting as it was and
        // does not fail the job.
        if (choice.empty())
            continue;
        if (const LabelOption *label = FindLabelOption(option.ppd))
            ApplyChoice(s, *label, choice);
    }

    if (driver.hasAfterPrint && printer) {
        // What happens after a label is taken from the printer's configured mode, not from the
        // job's options.
        pappl_pr_driver_data_t data;
        papplPrinterGetDriverData(printer, &data);
        s.afterPrint = AfterPrintOf(data.mode_configured);
    }

    // Darkness: the printer's setting plus the job's change, in the
    // printer's levels; level 0 leaves the printer's own darkness.
    if (driver.darknessLevels) {
        // Added as long long because the sum of two large ints could overflow before DarknessLevel
        // sees it.
        const int level = DarknessLevel(static_cast<long long>(options.darkness_configured) +
                                            options.print_darkness,
                                        driver.darknessLevels);
        if (level > 0)
            s.Darkness = level;
    }
    if (driver.speedLow && options.print_speed > 0) {
        // The speed comes in hundredths of a millimetre per second, 2540 to the inch: 10160 gives
        // 4 inches per second, and 5000 gives 1.97, rounded to 2. The clamp then brings it into
        // the driver's range. A speed of 0 or less never gets here and leaves the rate unset.
        const int ips = static_cast<int>(std::lround(options.print_speed / 2540.0));
        s.zePrintRate = std::clamp(ips, driver.speedLow, driver.speedHigh);
    }

    // orientation-requested turns a document as it is drawn onto the label
    // (document.cpp), as a CUPS queue turns it; a raster page comes drawn,
    // and turned, by the client. Either way the engine prints it as it is.
    s.Rotate = 0;
    s.GrayScale = options.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME;

    // Offsets in hundredths of a millimetre: whole millimetres and tenths.
    auto split = [](int offset, std::optional<int> &whole, std::optional<int> &tenths) {
        // 257 becomes 2 whole and 5 tenths, the last 7 hundredths being dropped. Division
        // truncates towards zero, so -250 becomes -2 and -5: both parts carry the sign.
        whole = offset / 100;
        tenths = (offset % 100) / 10;
    };
    split(options.media.left_offset, s.AdjustHoriaontal, s.AdjustMinorHoriaontal);
    split(options.media.top_offset, s.AdjustVertical, s.AdjustMinorVertical);
    return s;
}

// Tries the size's name, then the measures of the driver's sizes within 0.02 mm, then the PPD's
// custom range. Width and length are not swapped, so a size given sideways passes only if it fits
// that way round.
bool TakesLabelSize(const Driver &driver, const pappl_media_col_t &media) {
    if (driver.FindPwg(media.size_name))
        return true;
    for (const LabelSize &size : driver.sizes)
        if (std::abs(size.width - media.size_width) <= 2 && std::abs(size.length - media.size_length) <= 2)
            return true;
    if (!driver.ppd->customSizes || media.size_width <= 0 || media.size_length <= 0)
        return false;
    const auto hundredths = HundredthsMmFromPoints;
    // The PPD's limits are in points and the job's sizes in whole hundredths, so a size right at a
    // limit can miss it by rounding. With a least width of 72 points, which is 2540, a width of
    // 2538 still passes.
    const double slack = 2; // hundredths of a millimetre of rounding
    return media.size_width + slack >= hundredths(driver.ppd->minWidth) &&
           media.size_width - slack <= hundredths(driver.ppd->maxWidth) &&
           media.size_length + slack >= hundredths(driver.ppd->minLength) &&
           media.size_length - slack <= hundredths(driver.ppd->maxLength);
}

LabelDots LabelDotsFor(const pappl_pr_options_t &options) {
    const int xres = options.printer_resolution[0], yres = options.printer_resolution[1];
    return {DotsCovering(options.media.size_width, xres),
            DotsCovering(options.media.size_length, yres)};
}

// --- the device as the engine's output --------------------------------------

void DeviceSink::Write(const void *data, std::size_t size) {
    // After the first failed write everything further is dropped. The engine is not told here;
    // LabelJob asks the sink when a page or the job ends.
    if (!failed_ && papplDeviceWrite(device_, data, size) < 0)
        failed_ = true;
}

void DeviceSink::Flush() { papplDeviceFlush(device_); }

// The flush comes first, so that bytes still buffered have left before the emulator is drained.
// The argument is not used.
void DeviceSink::Drain(double) {
    papplDeviceFlush(device_);
    EmulatorDrain(device_);
}

void DeviceSink::Log(LogLevel, std::string_view message) {
    // A string_view need not end in a null byte, so its length is passed as the precision. The
    // engine's messages all go out at debug level, whatever their own.
    LogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%.*s", static_cast<int>(message.size()), message.data());
}

void DeviceSink::Progress(int percent) {
    LogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%d%% of the label's rows sent", percent);
}

void DeviceSink::Fail(std::string_view reason) {
    // Copied into a string first, because the %s below needs text that ends in a null byte.
    error_ = reason;
    LogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", error_.c_str());
    papplJobSetMessage(job_, "%s", error_.c_str());
}

// --- one job on the engine ------------------------------------------------------

LabelJob::LabelJob(PrinterTurn turn, pappl_job_t *job, const pappl_pr_options_t &options,
                   pappl_device_t *device)
    : turn_(std::move(turn)), job_(job), device_(device), sink_(job, device), state_(sink_) {
    // The turn is a member by now, so the printer stays taken for as long as this object lives,
    // even if the job fails below.
    pappl_printer_t *printer = papplJobGetPrinter(job);
    const Driver *driver = DriverOf(printer);
    state_.ModelNumber = driver->ppd->modelNumber;
    state_.settings = SettingsFor(*driver, printer, options);
    // Comes before the checks that may return early: Finish calls EmulatorEndJob for failed jobs
    // too, so each start keeps its end.
    EmulatorStartJob(device_, job_);
    JobReachedDevice(job_);
    if (!TakesLabelSize(*driver, options.media)) {
        papplJobSetMessage(job_, "The label size %s (%.1f x %.1f mm) is not one this printer takes.",
                           options.media.size_name, options.media.size_width / 100.0,
                           options.media.size_length / 100.0);
        LogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", papplJobGetMessage(job_));
        // A constructor has no result to give back, so the failure is kept: StartPage then refuses
        // every page and Finish reports false.
        failed_ = true;
        return;
    }
    // Only kept for now. Finish shows it if the job succeeds, so that it cannot cover an error
    // message.
    loadedLabelNote_ = LoadedLabelNote(printer, options.media);
    // Offsets past what the printer offers would move the label off its
    // stock: such a job fails rather than prints.
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    const struct {
        const char *name;
        int value;
        const int *range;
    } offsets[] = {{"media-left-offset", options.media.left_offset, data.left_offset_supported},
                   {"media-top-offset", options.media.top_offset, data.top_offset_supported}};
    // Both ends of a range are allowed, and the first offset outside its range ends the check.
    for (const auto &offset : offsets)
        if (offset.value < offset.range[0] || offset.value > offset.range[1]) {
            papplJobSetMessage(job_, "The %s %d is out of the printer's range %d to %d.",
                               offset.name, offset.value, offset.range[0], offset.range[1]);
            papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
            LogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", papplJobGetMessage(job_));
            failed_ = true;
            return;
        }
}

// The longest side of the driver's largest label, in dots at this
// resolution.
static double LongestSide(const Driver &driver, unsigned dpi) {
    double hundredths = 0; // of a millimetre
    for (const LabelSize &size : driver.sizes)
        hundredths = std::max({hundredths, double(size.width), double(size.length)});
    // Custom limits are in points and become hundredths of a millimetre: 288 points are 288 * 2540
    // / 72 = 10160, which at 203 dpi makes 812 dots.
    if (driver.ppd->customSizes)
        hundredths = std::max({hundredths, driver.ppd->maxWidth * 2540.0 / 72.0,
                               driver.ppd->maxLength * 2540.0 / 72.0});
    return hundredths * dpi / 2540.0;
}

// Refusals come first and set failed_, so that no page follows a refused one. Only then is the
// header cut to the label and the engine's page started.
bool LabelJob::StartPage(const pappl_pr_options_t &options, const cups_page_header2_t &page) {
    if (failed_)
        return false;
    if (!WithinLabelLimit(job_, ++labels_)) {
        failed_ = true;
        return false;
    }
    // A page that no label of the printer holds either way is refused
    // before any of its rows is read.
    if (const Driver *driver = DriverOf(papplJobGetPrinter(job_))) {
        // Takes the finest of the page's two resolutions and the PPD's, and at least 1, so the
        // bound errs on the large side and a header without a resolution does not make it 0.
        const unsigned dpi = std::max({page.HWResolution[0], page.HWResolution[1],
                                       static_cast<unsigned>(driver->ppd->xdpi), 1u});
        // One dot is added for rounding: with a longest side of 812 dots, 813 pass and 814 are
        // refused. Width and height are both held against the longest side, so a page lying
        // sideways is not refused here.
        const double longest = LongestSide(*driver, dpi) + 1;
        if (page.cupsWidth > longest || page.cupsHeight > longest) {
            // state_.Page is raised only once a page is accepted, so the messages here add 1 to
            // name the page being checked.
            papplJobSetMessage(job_,
                               "Page %d is %u x %u dots, larger than any label this printer "
                               "takes.",
                               state_.Page + 1, page.cupsWidth, page.cupsHeight);
            LogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", papplJobGetMessage(job_));
            papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
            failed_ = true;
            return false;
        }
    }
    if (const std::string why = OverLimits(page.cupsBytesPerLine, page.cupsHeight, LimitsOf(job_));
        !why.empty()) {
        papplJobSetMessage(job_, "Page %d cannot be printed: %s.", state_.Page + 1, why.c_str());
        papplJobSetReasons(job_, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        LogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", papplJobGetMessage(job_));
        failed_ = true;
        return false;
    }
    // Both depths are needed: RGB raster also has 8 bits per colour, but 24 per pixel.
    if (page.cupsBitsPerPixel != 8 || page.cupsBitsPerColor != 8) {
        papplJobSetMessage(job_, "Page %d is %u-bit raster; only 8-bit gray can be printed.",
                           state_.Page + 1, page.cupsBitsPerPixel);
        LogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", papplJobGetMessage(job_));
        failed_ = true;
        return false;
    }
    // The label is the loaded label: a page larger than it is cut to it at
    // its top left corner, a smaller one printed at its top left corner.
    cups_page_header2_t header = page;
    // Measured from the job's media, not the page's header. A side that comes out as 0 is unknown
    // and cuts nothing.
    const LabelDots label = LabelDotsFor(options);
    if (label.width && header.cupsWidth > label.width)
        header.cupsWidth = label.width;
    if (label.height && header.cupsHeight > label.height)
        header.cupsHeight = label.height;
    // The header's sizes in points must follow the cut. A resolution of 0 is kept out because it
    // divides below.
    if (label.width && label.height && header.HWResolution[0] && header.HWResolution[1]) {
        const float width = static_cast<float>(PointsFromHundredthsMm(options.media.size_width));
        const float length = static_cast<float>(PointsFromHundredthsMm(options.media.size_length));
        const float right = static_cast<float>(header.cupsWidth * kPointsPerInch / header.HWResolution[0]);
        const float down = static_cast<float>(header.cupsHeight * kPointsPerInch / header.HWResolution[1]);
        header.cupsPageSize[0] = width;
        header.cupsPageSize[1] = length;
        header.PageSize[0] = static_cast<unsigned>(std::lround(width));
        header.PageSize[1] = static_cast<unsigned>(std::lround(length));
        // Left, bottom, right, top, counted from the bottom left corner, while rows run from the
        // top. A page of 812 x 609 dots at 203 dpi on a label of 288 x 432 points is 216 points
        // high, so its box is 0, 216, 288, 432. The max and min keep dots rounded up past the
        // label's edge inside it.
        const float box[4] = {0, std::max(0.0f, length - down), std::min(width, right), length};
        for (int i = 0; i < 4; ++i) {
            header.cupsImagingBBox[i] = box[i];
            header.ImagingBoundingBox[i] = static_cast<unsigned>(std::lround(box[i]));
        }
    }
    rowsWanted_ = header.cupsHeight;

    // Raised before the engine's page is made from state_, so that the page starts with its own
    // number.
    state_.Page++;
    page_.emplace(state_, header);
    if (!page_->Start()) {
        // With no page left, AddRow ignores the rows that may still come and EndPage returns
        // false.
        page_.reset();
        failed_ = true;
        return false;
    }
    return true;
}

// Rows without a page, and rows below the cut height, are dropped quietly; neither is an error.
void LabelJob::AddRow(unsigned y, const unsigned char *row) {
    if (!page_ || y >= rowsWanted_)
        return;
    if (page_->WantsRow())
        page_->AddRow(row);
}

bool LabelJob::EndPage() {
    if (!page_)
        return false;
    page_->Finish();
    page_.reset();
    // Writes made while the rows came in could not report their failure, so it turns up here and
    // fails the job.
    if (sink_.Failed()) {
        papplJobSetMessage(job_, "Unable to send the label to the printer.");
        failed_ = true;
    }
    return !failed_;
}

bool LabelJob::Finish() {
    // The emulator must have every byte before it is told that the job has ended.
    papplDeviceFlush(device_);
    std::string error;
    if (!EmulatorEndJob(device_, job_, &error)) {
        if (!failed_) // the first failure's message stands
            papplJobSetMessage(job_, "Emulated printer: %s", error.c_str());
        failed_ = true;
    }
    if (!failed_ && !sink_.Failed() && !loadedLabelNote_.empty())
        papplJobSetMessage(job_, "%s", loadedLabelNote_.c_str());
    return !failed_ && !sink_.Failed();
}

// Drops the page without its Finish. The LabelJob itself stays on the job, because EndJob must
// still end it and pass the turn on.
void LabelJob::Abandon() {
    page_.reset();
    failed_ = true;
}

// --- PAPPL's callbacks ------------------------------------------------------------

namespace {

// Null before StartJob has succeeded and after EndJob has taken the object back, so callers have
// to test it.
LabelJob *JobOf(pappl_job_t *job) { return static_cast<LabelJob *>(papplJobGetData(job)); }

// This thread runs a job that PAPPL started twice, and the first run has
// printed it: the raster callbacks of this run do nothing (PAPPL makes
// every raster callback of a run in the thread that started it).
thread_local bool repeatedRun = false;

bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    // May block until the printer's earlier jobs have ended.
    PrinterTurn turn(job);
    repeatedRun = !turn.First();
    // True, because false would report the job as failed although its first run prints it. The
    // turn of a repeated run passes nothing on when it is destroyed.
    if (repeatedRun)
        return true;
    try {
        // If this throws, the turn is destroyed on the way out, whether or not it was already
        // moved, and the printer's next job can go on.
        auto label = std::make_unique<LabelJob>(std::move(turn), job, *options, device);
        papplJobSetData(job, label.release()); // taken back by EndJob
        return true;
    } catch (const std::bad_alloc &) {
        papplJobSetMessage(job, "Out of memory.");
        return false;
    }
}

bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned) {
    if (repeatedRun)
        return true;
    LabelJob *label = JobOf(job);
    return label && label->StartPage(*options, options->header);
}

bool WriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned y,
               const unsigned char *line) {
    if (repeatedRun)
        return true;
    if (LabelJob *label = JobOf(job))
        label->AddRow(y, line);
    // True even when the row was dropped; a failed write is reported by EndPage.
    return true;
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned) {
    if (repeatedRun)
        return true;
    LabelJob *label = JobOf(job);
    return label && label->EndPage();
}

bool EndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *) {
    // Clears the mark as it reads it, so that it does not outlast this run in the thread.
    if (std::exchange(repeatedRun, false))
        return true;
    std::unique_ptr<LabelJob> label(JobOf(job));
    // Cleared before Finish runs: should Finish throw, label still deletes the object and the
    // handler in SetPrintCallbacks finds null, not a pointer already freed.
    papplJobSetData(job, nullptr);
    return label && label->Finish();
}

// A job in the printers' own format goes to the device as it is.
bool PrintFile(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *device) {
    // Held until the function returns, so the next job waits until the file is sent and the
    // emulator's job has ended, on the error paths too.
    const PrinterTurn turn(job);
    if (!turn.First())
        return true;
    const char *file = papplJobGetFilename(job);
    // PAPPL 1.3.1 still runs a job canceled just as it starts, its file
    // already removed: nothing to print and nothing to say.
    if (!file)
        return false;
    const int fd = open(file, O_RDONLY);
    if (fd < 0) {
        papplJobSetMessage(job, "Unable to open the job's file: %s", strerror(errno));
        return false;
    }
    // Only after the file is open, so that the returns above leave no emulator job without its
    // end.
    EmulatorStartJob(device, job);
    JobReachedDevice(job);
    bool ok = true;
    char buffer[65536];
    ssize_t bytes;
    while ((bytes = read(fd, buffer, sizeof buffer)) > 0)
        if (papplDeviceWrite(device, buffer, static_cast<std::size_t>(bytes)) < 0) {
            papplJobSetMessage(job, "Unable to send the job to the printer.");
            ok = false;
            break;
        }
    // Tells a read error from the end of the file, where bytes is 0. After a failed write bytes is
    // still above 0, so the message about the device stands.
    if (bytes < 0) {
        papplJobSetMessage(job, "Unable to read the job's file: %s", strerror(errno));
        ok = false;
    }
    close(fd);
    papplDeviceFlush(device);
    std::string error;
    if (!EmulatorEndJob(device, job, &error)) {
        papplJobSetMessage(job, "Emulated printer: %s", error.c_str());
        ok = false;
    }
    // The file is not parsed, so its labels are not known and the whole job counts as one
    // impression.
    papplJobSetImpressionsCompleted(job, 1);
    return ok;
}

// Only writes the message to the log; the requested actions are ignored. The message may be null.
void Identify(pappl_printer_t *printer, pappl_identify_actions_t, const char *message) {
    LogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: %s", message ? message : "");
}

// A raster callback that threw leaves its page unfinished: the job's
// later callbacks only end it.
template <typename Body> bool RasterGuarded(pappl_job_t *job, const char *where, Body &&body) {
    const bool ok = Guarded(job, where, false, std::forward<Body>(body));
    // A plain false from the callback abandons the page just as an exception does. Both runs of a
    // job share its data, so a repeated run must not touch it: it would abandon the page that the
    // first run is printing.
    if (!ok && !repeatedRun)
        if (LabelJob *label = JobOf(job))
            label->Abandon();
    return ok;
}

} // namespace

// PAPPL is C code and must not have an exception pass through it, so each callback runs under a
// guard. The page callbacks use RasterGuarded, which also abandons the LabelJob; at StartJob there
// is none yet, and at EndJob it is about to go.
void SetPrintCallbacks(pappl_pr_driver_data_t &data) {
    data.printfile_cb = [](pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
        return Guarded(job, "PrintFile", false, [&] { return PrintFile(job, options, device); });
    };
    data.rstartjob_cb = [](pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
        return Guarded(job, "StartJob", false, [&] { return StartJob(job, options, device); });
    };
    data.rstartpage_cb = [](pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                            unsigned page) {
        return RasterGuarded(job, "StartPage",
                             [&] { return StartPage(job, options, device, page); });
    };
    data.rwriteline_cb = [](pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                            unsigned y, const unsigned char *line) {
        return RasterGuarded(job, "WriteLine",
                             [&] { return WriteLine(job, options, device, y, line); });
    };
    data.rendpage_cb = [](pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
                          unsigned page) {
        return RasterGuarded(job, "EndPage", [&] { return EndPage(job, options, device, page); });
    };
    data.rendjob_cb = [](pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
        if (Guarded(job, "EndJob", false, [&] { return EndJob(job, options, device); }))
            return true;
        // Whatever failed, the job's state goes, and its printer's turn with it.
        repeatedRun = false;
        // Usually null, since EndJob takes the object off the job before finishing it. It holds
        // one only if EndJob threw before that, and deleting it then frees the printer.
        const std::unique_ptr<LabelJob> left(JobOf(job));
        papplJobSetData(job, nullptr);
        return false;
    };
    data.identify_cb = [](pappl_printer_t *printer, pappl_identify_actions_t actions,
                          const char *message) {
        GuardedVoid(printer, "Identify", [&] { Identify(printer, actions, message); });
    };
}

} // namespace thermkit::app
