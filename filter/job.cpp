#include "job.h"

#include "input.h"
#include "pacing.h"
#include "page.h"
#include "ppd_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct JobOptions {
    int num_options = 0;
    cups_option_t *options = nullptr;
    ~JobOptions() { cupsFreeOptions(num_options, options); }
};

struct InputFile {
    int fd = 0;
    ~InputFile() {
        if (fd > 0)
            close(fd); // standard input is never closed
    }
};

using PpdHandle = std::unique_ptr<ppd_file_t, decltype(&ppdClose)>;

// The job the SIGTERM handler stops: one per process.
StdoutSink *volatile cancelTarget = nullptr;

void InstallCancelHandler() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = CancelJob;
    // Restart interrupted writes: a cancel while the backend reads slowly
    // must not make stdio drop the bytes of the page under way.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

// Bytes of the raster sync word, which libcups reads when it opens the input.
constexpr std::size_t kSyncBytes = 4;

// Opens the PPD the scheduler names; null, after the job's DEBUG and ERROR
// lines, when there is none or libcups cannot read it.
ppd_file_t *OpenPpd(const char *path) {
    errno = 0;
    ppd_file_t *ppd = ppdOpenFile(path);
    if (ppd)
        return ppd;
    const int openError = errno;
    int line = 0;
    const ppd_status_t status = ppdLastError(&line);
    fprintf(stderr, "DEBUG: %s on line %d.\n", ppdErrorString(status), line);
    if (!path)
        fputs("ERROR: The PPD environment variable is not set; nothing was printed.\n", stderr);
    else if (status == PPD_FILE_OPEN_ERROR)
        fprintf(stderr, "ERROR: Unable to use the PPD file \"%s\" (%s); nothing was printed.\n",
                path, strerror(openError ? openError : EIO));
    else
        fprintf(stderr,
                "ERROR: Unable to use the PPD file \"%s\" (%s on line %d); nothing was printed.\n",
                path, ppdErrorString(status), line);
    return nullptr;
}

// Says why a job that began no page ends with status 1.
void ReportNoPage(const FilterState &job, const RasterInput &raster) {
    if (job.sink->IsCanceled())
        fputs("ERROR: The job was canceled before its first page; nothing was printed.\n", stderr);
    else if (!raster.raster() && raster.delivered() > 0)
        fputs("ERROR: The input is not a CUPS raster stream (no raster sync word); nothing was "
              "printed.\n",
              stderr);
    else if (raster.delivered() > kSyncBytes)
        fputs("ERROR: The input is not a CUPS raster stream (libcups refuses its first page "
              "header); nothing was printed.\n",
              stderr);
    else
        fputs("ERROR: The input holds no raster page; nothing was printed.\n", stderr);
}

} // namespace

bool ModelIsDriven(ppd_file_t *ppd, const char *ppdPath) {
    if (ppd && FamilyOf(ppd->model_number) != Family::none)
        return true;
    const char *path = ppdPath ? ppdPath : "";
    if (const ppd_attr_t *number = ppdFindAttr(ppd, "cupsModelNumber", nullptr))
        fprintf(stderr,
                "ERROR: The PPD file \"%s\" has cupsModelNumber %s, which is not a model this "
                "filter drives; nothing was printed.\n",
                path, number->value ? number->value : "");
    else
        fprintf(stderr,
                "ERROR: The PPD file \"%s\" has no cupsModelNumber, which is not a model this "
                "filter drives; nothing was printed.\n",
                path);
    return false;
}

void CancelJob(int) {
    if (StdoutSink *sink = cancelTarget)
        sink->Cancel();
}

int RunPageLoop(FilterState &s, cups_raster_t *ras) {
    s.Page = 0;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(ras, &header)) {
        if (s.sink->IsCanceled())
            break;
        s.Page++;
        LabelPage page(s, header);
        // A page refused is not counted: CUPS gets no PAGE line for it.
        if (page.Accepted())
            fprintf(stderr, "PAGE: %d 1\n", s.Page);
        if (!page.Start())
            return 1;
        while (page.WantsRow() &&
               cupsRasterReadPixels(ras, page.RowBuffer().data(), header.cupsBytesPerLine) != 0)
            page.AddRow(page.RowBuffer().data());
        page.Finish();
        if (s.sink->IsCanceled())
            break;
    }
    return s.Page == 0 ? 1 : 0;
}

int RunPageLoop(cups_raster_t *ras, ppd_file_t *ppd) {
    StdoutSink sink;
    FilterState s(sink);
    s.settings = SettingsFromPpd(ppd);
    Setup(s, ppd);
    return RunPageLoop(s, ras);
}

int RunFilterJob(int argc, char *argv[]) {
    setbuf(stderr, nullptr);
    if (argc != 6 && argc != 7) {
        fputs("ERROR: Usage: thermfilter job-id user title copies options [file]\n", stderr);
        return 1;
    }

    InputFile input;
    if (argc == 7) {
        input.fd = open(argv[6], O_RDONLY);
        if (input.fd < 0) {
            // The words of libcups's raster filters, in English.
            fprintf(stderr, "ERROR:Unable to open raster file: %s\n", strerror(errno));
            sleep(1);
            return 1;
        }
    }

    RasterInput raster(input.fd);
    StdoutSink sink;
    FilterState job(sink);
    cancelTarget = &sink;
    // The handler must not reach a job that is gone.
    struct Untarget {
        ~Untarget() { cancelTarget = nullptr; }
    } untarget;
    InstallCancelHandler();
    // A backend that closes the side channel (or its end of standard output)
    // mid-job must not end the filter: its write errors are ignored instead.
    signal(SIGPIPE, SIG_IGN);

    JobOptions options;
    options.num_options = cupsParseOptions(argv[5], 0, &options.options);

    const char *ppdPath = getenv("PPD");
    PpdHandle ppd(OpenPpd(ppdPath), ppdClose);
    if (!ppd)
        return 1;
    ppdMarkDefaults(ppd.get());
    cupsMarkOptions(ppd.get(), options.num_options, options.options);
    job.settings = SettingsFromPpd(ppd.get());
    Setup(job, ppd.get());
    // A model outside the families would get no label at all: refuse the
    // job rather than let the scheduler count pages that were never sent.
    if (!ModelIsDriven(ppd.get(), ppdPath))
        return 1;

    const int status = raster.raster() ? RunPageLoop(job, raster.raster()) : 1;
    if (status != 0 && job.Page == 0)
        ReportNoPage(job, raster);

    raster.Close();
    if (input.fd > 0) {
        close(input.fd);
        input.fd = 0;
    }
    ppd.reset();
    return status;
}
