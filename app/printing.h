// Printing a job of the printer application on the label engine: the IPP
// options as label settings, the device as the engine's output, and the
// pages as PAPPL (raster, PNG, JPEG) or the PDF filter hands them over.
#pragma once

#include "drivers.h"
#include "page.h"
#include "printer_turn.h"
#include "settings.h"
#include "state.h"

#include <pappl/pappl.h>

#include <memory>
#include <optional>
#include <string>

namespace thermkit::app {

// The printers' own format: a label command stream, sent as it is.
inline constexpr const char *kNativeFormat = "application/vnd.thermkit-label";

// The most labels one job may print (copies included): the server option
// max-labels-per-job, kDefaultMaxLabels unless it is given.
inline constexpr long kDefaultMaxLabels = 100000;
void SetMaxLabelsPerJob(long labels);
// Fails the job, saying the limit, when it would print more labels than it.
bool WithinLabelLimit(pappl_job_t *job, long long labels);

// The raster and raw-file callbacks of every driver.
void SetPrintCallbacks(pappl_pr_driver_data_t &data);

// The label settings of a job's options on a printer of this driver. The
// vendor options the job does not name take the printer's defaults.
LabelSettings SettingsFor(const Driver &driver, pappl_printer_t *printer,
                          const pappl_pr_options_t &options);

// Whether a printer of this driver takes the label size: one of its sizes,
// or a custom size within its limits.
bool TakesLabelSize(const Driver &driver, const pappl_media_col_t &media);

// The label size in dots that a page of these options is cut to.
struct LabelDots {
    unsigned width = 0, height = 0;
};
LabelDots LabelDotsFor(const pappl_pr_options_t &options);

// The engine's output on a PAPPL device: bytes go to the device, a drain is
// a flush, log lines and progress go to the job's log, a failure becomes
// its message, and the job is canceled when PAPPL says so.
class DeviceSink final : public LabelSink {
  public:
    DeviceSink(pappl_job_t *job, pappl_device_t *device) : job_(job), device_(device) {}
    void Write(const void *data, std::size_t size) override;
    void Flush() override;
    void Drain(double timeout) override;
    void Log(LogLevel level, std::string_view message) override;
    void Progress(int percent) override;
    void Fail(std::string_view reason) override;
    bool IsCanceled() const override { return papplJobIsCanceled(job_); }

    bool Failed() const { return failed_; }
    // The reason of the last failure.
    const std::string &Error() const { return error_; }

  private:
    pappl_job_t *job_;
    pappl_device_t *device_;
    bool failed_ = false;
    std::string error_;
};

// One job on the engine, page by page. It holds its printer's turn (the
// first run's) from start to end, so that no other job writes to the
// device meanwhile.
class LabelJob {
  public:
    // The options are read here and not kept: PAPPL makes new ones per page.
    LabelJob(PrinterTurn turn, pappl_job_t *job, const pappl_pr_options_t &options,
             pappl_device_t *device);
    LabelJob(const LabelJob &) = delete;
    LabelJob &operator=(const LabelJob &) = delete;

    // Begins a page of this raster header, cut to the size of the label
    // that the page's options name (PAPPL hands each page options of its
    // own). False, with the job's message set, when the page cannot be
    // printed.
    bool StartPage(const pappl_pr_options_t &options, const cups_page_header2_t &page);
    // Takes raster row y (ignored past the label's last row).
    void AddRow(unsigned y, const unsigned char *row);
    bool EndPage();
    // Ends the job on the device. False when anything failed.
    bool Finish();

    pappl_job_t *job() const { return job_; }
    // True when the job cannot print at all (a label size the printer does
    // not take); its message says why.
    bool Refused() const { return failed_; }
    // Drops the page under way after a failure that left it unfinished;
    // the job then fails.
    void Abandon();

  private:
    PrinterTurn turn_; // first: held before the device is touched
    pappl_job_t *job_;
    pappl_device_t *device_;
    DeviceSink sink_;
    FilterState state_;
    std::optional<LabelPage> page_;
    std::string loadedLabelNote_; // the job's message once it printed
    unsigned rowsWanted_ = 0;
    long long labels_ = 0; // begun, against the labels-per-job limit
    bool failed_ = false;
};

} // namespace thermkit::app
