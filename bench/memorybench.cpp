// Peak memory of the printer application through long jobs: a private
// server (tests/app/private_app.h) prints a 50 x 30 mm label as jobs of
// 100, 1,000 and 10,000 labels (a PDF of a few pages times copies, and a
// PNG times copies, up to 999) to the emulated printer, and after each job the
// server's peak resident memory (VmHWM) is read. Each job runs on a server
// of its own, so that each peak is that job's. Memory that stays flat as
// the labels grow is the goal; the report gives the numbers only.
//
//   memorybench [--labels 100,1000,10000]
#include "pdf_writer.h"
#include "png_writer.h"
#include "private_app.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace thermkit::apptest;

namespace {

// The server's process: the one whose program is the private link.
long ServerPeakKiB(const PrivateApp &app) {
    const std::string link = (app.dir() / "bin").string();
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string argv0;
        if (!std::getline(cmdline, argv0, '\0') || argv0.rfind(link, 0) != 0)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                return std::atol(line.c_str() + 6);
    }
    return -1;
}

std::vector<unsigned char> Label() {
    std::vector<unsigned char> dots(400 * 240, 0xFF);
    for (unsigned y = 20; y < 220; ++y)
        for (unsigned x = 20; x < 380; ++x)
            dots[y * 400 + x] = ((x / 20 + y / 20) % 2) ? 0x00 : 0xFF;
    return dots;
}

void AddMedia(ipp_t *request) {
    ipp_t *col = ippNew(), *size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 5000);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 3000);
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr,
                 "om_50x30mm_50x30mm");
    ippAddCollection(request, IPP_TAG_JOB, "media-col", col);
    ippDelete(size);
    ippDelete(col);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> counts = {100, 1000, 10000};
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--labels") {
            counts.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');)
                counts.push_back(std::atoi(n.c_str()));
        }
    const std::vector<unsigned char> dots = Label();
    std::printf("%-6s %8s %10s %12s %10s\n", "format", "labels", "seconds", "peak MiB", "state");
    for (const char *format : {"application/pdf", "image/png"}) {
        for (const int labels : counts) {
            PrivateApp app;
            app.AddPrinter("lt20", "thermkit_lt-20");
            const bool pdf = std::string(format) == "application/pdf";
            // A PDF of as few pages as IPP's copies (at most 999) allow, or
            // one PNG, and copies for the rest.
            int pages = 1;
            for (const int n : {1, 2, 5, 10, 20, 50, 100})
                if (labels % n == 0 && labels / n <= 999) {
                    pages = n;
                    break;
                }
            if (!pdf && labels > 999)
                continue;
            const int copies = std::min(labels / pages, 999);
            const fs::path file = app.dir() / (pdf ? "labels.pdf" : "label.png");
            {
                std::ofstream out(file, std::ios::binary);
                if (pdf)
                    out << systemtest::ImagePdf(400, 240, 203, dots, static_cast<unsigned>(pages));
                else
                    out << systemtest::GrayPng(400, 240, dots);
            }
            const auto start = std::chrono::steady_clock::now();
            const JobResult job = app.Print(
                "lt20", file, format,
                [&](ipp_t *request) {
                    AddMedia(request);
                    ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", copies);
                },
                600);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-6s %8d %10.2f %12.1f %10s\n", pdf ? "pdf" : "png", pages * copies,
                        seconds, static_cast<double>(ServerPeakKiB(app)) / 1024.0,
                        job.state == IPP_JSTATE_COMPLETED ? "completed" : job.message.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
