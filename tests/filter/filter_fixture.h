// Shared set-up of the filter tests: a PPD for a model, a raster, a run.
#pragma once

#include "filter_harness.h"
#include "raster_writer.h"
#include "temp_dir.h"
#include "test_ppd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

class FilterTest : public ::testing::Test {
  protected:
    TempDir dir;

    std::string Ppd(int model, const std::vector<PpdOption> &options = {}) {
        const std::string path = dir.File("model" + std::to_string(model) + "-" +
                                          std::to_string(ppdCount++) + ".ppd");
        WriteFile(path, MakePpd(model, options));
        return path;
    }

    FilterJob Job(int model, const std::vector<RasterPage> &pages,
                  const std::vector<PpdOption> &options = {}) {
        FilterJob job;
        job.ppd = Ppd(model, options);
        job.stdinData = MakeRaster(pages);
        return job;
    }

  private:
    int ppdCount = 0;
};

// Drains in the setup of a page of a family member other than model 120.
inline constexpr std::size_t kSetupDrains = 12;

inline RasterPage Label(unsigned width, unsigned height, unsigned dpi = 203,
                        std::string name = "") {
    RasterPage page;
    page.width = width;
    page.height = height;
    page.xres = page.yres = dpi;
    page.pageSizeName = std::move(name);
    return page;
}

// The bytes between "BITMAP …," and the page end of each page.
struct StreamPage {
    std::string setup;  // everything up to and including the BITMAP header
    std::string data;   // bitmap data
    bool printed = false;
};

// Splits a stream of pages whose bitmap data holds no page-end bytes.
inline std::vector<StreamPage> SplitPages(const std::string &out) {
    static const std::string kPageEnd = "\r\nPRINT 1,1\r\n";
    std::vector<StreamPage> pages;
    std::size_t at = 0;
    while (at < out.size()) {
        StreamPage page;
        std::size_t bitmap = out.find("BITMAP ", at);
        if (bitmap == std::string::npos)
            break;
        std::size_t comma = bitmap;
        for (int i = 0; i < 5 && comma != std::string::npos; i++)
            comma = out.find(',', comma + 1);
        if (comma == std::string::npos)
            break;
        page.setup = out.substr(at, comma + 1 - at);
        std::size_t end = out.find(kPageEnd, comma + 1);
        page.data = out.substr(comma + 1, (end == std::string::npos ? out.size() : end) - comma - 1);
        page.printed = end != std::string::npos;
        pages.push_back(page);
        if (end == std::string::npos)
            break;
        at = end + kPageEnd.size();
    }
    return pages;
}

} // namespace testsupport
