#include "job.h"

#include "cups_private.h"
#include "input.h"
#include "pacing.h"
#include "page.h"
#include "ppd_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
FilterState *volatile cancelTarget = nullptr;

void InstallCancelHandler() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = CancelJob;
    // Restart interrupted writes: a cancel while the backend reads slowly
    // must not make stdio drop the bytes of the page under way.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

void CancelJob(int) {
    if (FilterState *s = cancelTarget)
        s->Canceled = 1;
}

int RunPageLoop(FilterState &s, cups_raster_t *ras) {
    s.Page = 0;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(ras, &header)) {
        if (s.Canceled)
            break;
        s.Page++;
        s.sink->Report("PAGE: %d 1\n", s.Page);
        LabelPage page(s, header);
        if (!page.Start())
            return 1;
        while (page.WantsRow() &&
               cupsRasterReadPixels(ras, page.RowBuffer(), header.cupsBytesPerLine) != 0)
            page.AddRow(page.RowBuffer());
        page.Finish();
        if (s.Canceled)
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
    if (argc != 6 && argc != 7)
        return 1;

    InputFile input;
    if (argc == 7) {
        input.fd = open(argv[6], O_RDONLY);
        if (input.fd < 0) {
            _cupsLangPrintError("ERROR", "Unable to open raster file");
            sleep(1);
            return 1;
        }
    }

    RasterInput raster(input.fd);
    StdoutSink sink;
    FilterState job(sink);
    job.Canceled = 0;
    cancelTarget = &job;
    InstallCancelHandler();
    // A backend that closes the side channel (or its end of standard output)
    // mid-job must not end the filter: its write errors are ignored instead.
    signal(SIGPIPE, SIG_IGN);

    JobOptions options;
    options.num_options = cupsParseOptions(argv[5], 0, &options.options);

    PpdHandle ppd(ppdOpenFile(getenv("PPD")), ppdClose);
    if (!ppd) {
        int line = 0;
        ppd_status_t status = ppdLastError(&line);
        fprintf(stderr, "DEBUG: %s on line %d.\n", ppdErrorString(status), line);
        return 1;
    }
    ppdMarkDefaults(ppd.get());
    cupsMarkOptions(ppd.get(), options.num_options, options.options);
    job.settings = SettingsFromPpd(ppd.get());
    Setup(job, ppd.get());

    const int status = raster.raster() ? RunPageLoop(job, raster.raster()) : 1;

    raster.Close();
    if (input.fd > 0) {
        close(input.fd);
        input.fd = 0;
    }
    ppd.reset();
    return status;
}
