// Micro-benchmarks of the filter's page stages on realistic label pages:
// row reading, threshold, dither, turns, shift, packing and the LZO stream,
// and the whole image pipeline as the filter runs it (reading, reducing,
// turning and shifting in one pass). One iteration is one page.
#include "compress.h"
#include "output.h"
#include "pacing.h"
#include "pages.h"
#include "pipeline.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// A job in its start state, for the stages that read the job's levels, turn
// or shift.
struct Job {
    StdoutSink sink;
    FilterState s{sink};
};

// Everything a stage needs of one page, made once.
struct PageData {
    const bench::PageShape *shape = nullptr;
    std::size_t nw = 0;                 // padded width
    std::vector<unsigned char> raster;  // a one-page raster stream
    std::vector<unsigned char> gray;    // nw x height gray dots, filler white
    std::vector<unsigned char> reduced; // thresholded, before any turn
    std::vector<unsigned char> image;   // the final image: half turn, no shift
    std::vector<unsigned char> packed;  // the packed final image
};

const PageData &Page(const std::string &name) {
    static std::map<std::string, PageData> pages;
    auto found = pages.find(name);
    if (found != pages.end())
        return found->second;
    PageData &d = pages[name];
    d.shape = &bench::FindPage(name);
    const std::size_t W = d.shape->width, H = d.shape->height;
    d.nw = (W + 7) / 8 * 8;
    d.raster = bench::MakeRaster(*d.shape, 1);
    const std::vector<unsigned char> dots = bench::DrawLabel(*d.shape);
    d.gray.assign(d.nw * H, 0xFF);
    for (std::size_t y = 0; y < H; y++)
        std::copy_n(dots.begin() + static_cast<long>(y * W), W,
                    d.gray.begin() + static_cast<long>(y * d.nw));

    const Job job;
    const DotLevels levels = PageLevels(job.s);
    d.reduced.resize(d.gray.size());
    d.image.resize(d.gray.size());
    for (std::size_t y = 0; y < H; y++) {
        ReduceRow(&d.gray[y * d.nw], W, d.nw, levels.level[y % 8], &d.reduced[y * d.nw]);
        PlaceRow(&d.gray[y * d.nw], W, d.nw, levels.level[y % 8], true, 0,
                 &d.image[(H - 1 - y) * d.nw]);
    }
    d.packed.resize(d.nw / 8 * H);
    for (std::size_t y = 0; y < H; y++)
        PackRow(&d.image[y * d.nw], static_cast<unsigned>(d.nw), &d.packed[y * d.nw / 8]);
    return d;
}

void PerPage(benchmark::State &state, const PageData &d) {
    state.SetLabel(d.shape->name);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(d.gray.size()));
}

void RowReading(benchmark::State &state, const std::string &name) {
    const PageData &d = Page(name);
    std::vector<unsigned char> row(d.shape->width);
    for (auto _ : state) {
        bench::MemoryRaster ras(d.raster);
        cups_page_header2_t header;
        cupsRasterReadHeader2(ras.get(), &header);
        for (unsigned y = 0; y < header.cupsHeight; y++)
            cupsRasterReadPixels(ras.get(), row.data(), header.cupsBytesPerLine);
        benchmark::DoNotOptimize(row.data());
    }
    PerPage(state, d);
}

void Reduce(benchmark::State &state, const std::string &name, int mode) {
    const PageData &d = Page(name);
    Job job;
    job.s.gray = mode;
    const DotLevels levels = PageLevels(job.s);
    std::vector<unsigned char> out(d.gray.size());
    const std::size_t H = d.shape->height;
    for (auto _ : state) {
        for (std::size_t y = 0; y < H; y++)
            ReduceRow(&d.gray[y * d.nw], d.shape->width, d.nw, levels.level[y % 8], &out[y * d.nw]);
        benchmark::ClobberMemory();
    }
    PerPage(state, d);
}

// The row placement of the pipeline, which reduces, turns and shifts in one
// pass: with the half turn of the default orientation, and with a shift.
void PlaceRows(benchmark::State &state, const std::string &name, long long shift) {
    const PageData &d = Page(name);
    const Job job;
    const DotLevels levels = PageLevels(job.s);
    std::vector<unsigned char> out(d.gray.size());
    const std::size_t H = d.shape->height;
    for (auto _ : state) {
        for (std::size_t y = 0; y < H; y++)
            PlaceRow(&d.gray[y * d.nw], d.shape->width, d.nw, levels.level[y % 8], true, shift,
                     &out[(H - 1 - y) * d.nw]);
        benchmark::ClobberMemory();
    }
    PerPage(state, d);
}

void QuarterTurn(benchmark::State &state, const std::string &name, bool halfFirst) {
    const PageData &d = Page(name);
    std::vector<unsigned char> out(d.gray.size());
    const std::size_t H = d.shape->height;
    for (auto _ : state) {
        // A band at a time, as the pipeline hands them over.
        for (std::size_t y = 0; y < H; y += kTurnBand)
            TurnQuarter(&d.reduced[y * d.nw], std::min(kTurnBand, H - y), y, d.nw, H, halfFirst,
                        out.data());
        benchmark::ClobberMemory();
    }
    PerPage(state, d);
}

// The shift after a quarter turn: offsetBMP over the whole page.
void ShiftPage(benchmark::State &state, const std::string &name) {
    const PageData &d = Page(name);
    std::vector<unsigned char> out(d.gray.size(), 0xFF);
    Job job;
    job.s.hOffset = -19;
    job.s.vOffset = 19;
    cups_page_header2_t header = bench::MakeHeader(*d.shape);
    header.cupsWidth = static_cast<unsigned>(d.nw);
    for (auto _ : state) {
        offsetBMP(job.s, &header, d.image.data(), out.data());
        benchmark::ClobberMemory();
    }
    PerPage(state, d);
}

void Packing(benchmark::State &state, const std::string &name) {
    const PageData &d = Page(name);
    std::vector<unsigned char> out(d.packed.size());
    const std::size_t H = d.shape->height, bytes = d.nw / 8;
    for (auto _ : state) {
        for (std::size_t y = 0; y < H; y++)
            PackRow(&d.image[y * d.nw], static_cast<unsigned>(d.nw), &out[y * bytes]);
        benchmark::ClobberMemory();
    }
    PerPage(state, d);
}

void LzoStream(benchmark::State &state, const std::string &name) {
    const PageData &d = Page(name);
    std::vector<unsigned char> stream(CompressedStreamBound(d.packed.size()));
    auto scratch = std::make_unique<CompressScratch>();
    int length = 0;
    for (auto _ : state) {
        length = compressBitmap(*scratch, d.packed.data(), stream.data(),
                                static_cast<int>(d.packed.size()));
        benchmark::DoNotOptimize(length);
    }
    state.counters["stream_bytes"] = length;
    PerPage(state, d);
}

// The whole pipeline from a raster in memory, as the filter runs it.
void ImagePipeline(benchmark::State &state, const std::string &name, int rotate) {
    const PageData &d = Page(name);
    const int savedErr = dup(2); // the pipeline's size line, once per page
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
    for (auto _ : state) {
        state.PauseTiming();
        Job job;
        job.s.Rotate = rotate;
        PageMemory memory;
        bench::MemoryRaster ras(d.raster);
        cups_page_header2_t header;
        cupsRasterReadHeader2(ras.get(), &header);
        memory.row.resize(header.cupsBytesPerLine);
        state.ResumeTiming();
        PageImage image(job.s, &header, memory);
        while (image.WantsRow() &&
               cupsRasterReadPixels(ras.get(), memory.row.data(), header.cupsBytesPerLine) != 0)
            image.AddRow(memory.row.data());
        image.Finish();
        benchmark::DoNotOptimize(memory.rs.data());
    }
    dup2(savedErr, 2);
    close(savedErr);
    PerPage(state, d);
}

void Register() {
    for (const bench::PageShape &page : bench::StandardPages()) {
        const std::string &p = page.name;
        benchmark::RegisterBenchmark(("RowReading/" + p).c_str(), RowReading, p);
        benchmark::RegisterBenchmark(("Threshold/" + p).c_str(), Reduce, p, 0);
        benchmark::RegisterBenchmark(("Dither/" + p).c_str(), Reduce, p, 1);
        benchmark::RegisterBenchmark(("ThresholdHalfTurn/" + p).c_str(), PlaceRows, p, 0);
        benchmark::RegisterBenchmark(("ThresholdHalfTurnShift/" + p).c_str(), PlaceRows, p, -19);
        benchmark::RegisterBenchmark(("QuarterTurn/" + p).c_str(), QuarterTurn, p, false);
        benchmark::RegisterBenchmark(("HalfAndQuarterTurn/" + p).c_str(), QuarterTurn, p, true);
        benchmark::RegisterBenchmark(("ShiftPage/" + p).c_str(), ShiftPage, p);
        benchmark::RegisterBenchmark(("Packing/" + p).c_str(), Packing, p);
        benchmark::RegisterBenchmark(("LzoStream/" + p).c_str(), LzoStream, p);
        benchmark::RegisterBenchmark(("ImagePipeline/" + p).c_str(), ImagePipeline, p, 0);
        benchmark::RegisterBenchmark(("ImagePipelineQuarterTurn/" + p).c_str(), ImagePipeline, p,
                                     3);
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
