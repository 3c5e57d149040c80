// The floor of the whole-process benchmark: what any raster filter pays to
// read its input through libcups, and nothing else.
//
//   raster_floor                 reads the raster on standard input row by
//                                row and discards it; prints the pages and
//                                rows read, so that a run that read less
//                                cannot pass for a fast one
//   raster_floor --write-rows    the same, and writes each row's packed size
//                                of zero bytes in a write of its own: the
//                                least a filter costs that hands over each
//                                row as it is made
//   raster_floor --read-ahead    reads as the first form, but through
//                                thermfilter's own read-ahead of the input
//   raster_floor --drains N      makes N side-channel drains, each after one
//                                flushed byte: the least a drain costs
#include "input.h"

#include <cups/raster.h>
#include <cups/sidechannel.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int ReadRaster(cups_raster_t *ras, bool writeRows) {
    if (!ras)
        return 1;
    cups_page_header2_t header;
    std::vector<unsigned char> row, packed;
    unsigned long pages = 0, rows = 0;
    while (cupsRasterReadHeader2(ras, &header)) {
        pages++;
        row.resize(header.cupsBytesPerLine);
        packed.assign((std::size_t{header.cupsWidth} + 7) / 8, 0);
        for (unsigned y = 0; y < header.cupsHeight; y++, rows++) {
            if (cupsRasterReadPixels(ras, row.data(), header.cupsBytesPerLine) == 0)
                break;
            if (writeRows && write(1, packed.data(), packed.size()) < 0)
                return 1;
        }
    }
    printf("pages %lu rows %lu\n", pages, rows);
    return pages ? 0 : 1;
}

int Drain(long count) {
    long failed = 0;
    for (long i = 0; i < count; i++) {
        putchar('.');
        fflush(stdout);
        char data[5];
        int size = 0;
        failed += cupsSideChannelDoRequest(CUPS_SC_CMD_DRAIN_OUTPUT, data, &size, 0.01) !=
                  CUPS_SC_STATUS_OK;
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc == 3 && strcmp(argv[1], "--drains") == 0)
        return Drain(atol(argv[2]));
    if (argc == 2 && strcmp(argv[1], "--read-ahead") == 0) {
        RasterInput input(0);
        return ReadRaster(input.raster(), false);
    }
    std::unique_ptr<cups_raster_t, decltype(&cupsRasterClose)> ras(
        cupsRasterOpen(0, CUPS_RASTER_READ), cupsRasterClose);
    return ReadRaster(ras.get(), argc == 2 && strcmp(argv[1], "--write-rows") == 0);
}
