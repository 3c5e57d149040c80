// Owners for the CUPS handles the programs take: each is released on
// every path, in reverse order of taking. Link thermkit_handles for them.
#pragma once

#include "file.h"

#include <cstring>
#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <memory>
#include <unistd.h>

namespace thermkit {

struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t *ipp) const noexcept { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// libcups marks its PPD API deprecated: only this call is spared the warning.
struct PpdClose {
    void operator()(ppd_file_t *ppd) const noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ppdClose(ppd);
#pragma GCC diagnostic pop
    }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdClose>;

struct CupsFileClose {
    void operator()(cups_file_t *fp) const noexcept { cupsFileClose(fp); }
};
using CupsFilePtr = std::unique_ptr<cups_file_t, CupsFileClose>;

struct RasterClose {
    void operator()(cups_raster_t *raster) const noexcept { cupsRasterClose(raster); }
};
using RasterPtr = std::unique_ptr<cups_raster_t, RasterClose>;


// An option array with its count, freed with cupsFreeOptions.
class Options {
  public:
    Options() = default;
    Options(const Options &) = delete;
    Options &operator=(const Options &) = delete;
    ~Options() { cupsFreeOptions(count_, options_); }

    void add(const char *name, const char *value) noexcept {
        count_ = cupsAddOption(name, value, count_, &options_);
    }
    void parse(const char *text) noexcept { count_ = cupsParseOptions(text, count_, &options_); }
    int count() const noexcept { return count_; }
    cups_option_t *get() const noexcept { return options_; }

  private:
    int count_ = 0;
    cups_option_t *options_ = nullptr;
};

// A file removed when the owner goes out of scope (temporary PPD copies).
// It keeps its own copy of the path: libcups reuses its PPD path buffer.
class RemoveOnExit {
  public:
    RemoveOnExit() = default;
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;
    ~RemoveOnExit() { remove(); }

    // Takes charge of path (null or "" for none); false if it does not fit.
    bool set(const char *path) noexcept {
        path_[0] = '\0';
        if (!path || std::strlen(path) >= sizeof path_)
            return !path;
        std::strcpy(path_, path);
        return true;
    }
    // The file in charge, or null.
    const char *path() const noexcept { return path_[0] != '\0' ? path_ : nullptr; }
    void remove() noexcept {
        if (path_[0] != '\0')
            unlink(path_);
        path_[0] = '\0';
    }

  private:
    char path_[1024] = "";
};

} // namespace thermkit
