#include "job.h"

#include "compress.h"
#include "cups_private.h"
#include "input.h"
#include "output.h"
#include "pipeline.h"
#include "setup.h"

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

void CancelJob(int) { Canceled = 1; }

int RunPageLoop(cups_raster_t *ras, ppd_file_t *ppd) {
    Page = 0;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(ras, &header)) {
        if (Canceled)
            break;
        Page++;
        fprintf(stderr, "PAGE: %d 1\n", Page);
        {
            PageMemory memory;
            if (!StartPage(ppd, &header, memory))
                return 1;
            RunImagePipeline(ras, &header, memory);

            int bufferSize = 0;
            const unsigned height = header.cupsHeight;
            for (unsigned y = 0; y < height && !Canceled; y++) {
                if (y % 16 == 0)
                    fprintf(stderr, "ATTR: job-media-progress=%d\n",
                            static_cast<int>(std::uint64_t{y} * 100 / height));
                Buffer = memory.rs.data() + std::size_t{y} * header.cupsWidth;
                OutputLine(ppd, &header, static_cast<int>(y), &bufferSize);
            }
            Buffer = nullptr;
            if (CurrentFamily() == Family::compressed)
                WriteCompressedPage(bufferSize, memory);
        } // the page's image buffers are released here, before the page ends
        EndPage(ppd, &header);
        if (Canceled)
            break;
    }
    return Page == 0 ? 1 : 0;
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
    Canceled = 0;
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
    Setup(ppd.get());

    const int status = raster.raster() ? RunPageLoop(raster.raster(), ppd.get()) : 1;

    raster.Close();
    if (input.fd > 0) {
        close(input.fd);
        input.fd = 0;
    }
    ppd.reset();
    return status;
}
