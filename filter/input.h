// The raster input of a job: libcups's raster reader over a read-ahead of
// the input descriptor.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <memory>
#include <vector>

// libcups reads an uncompressed raster with one read(2) per row; through
// this it gets the same bytes from 64 KiB reads. A read never waits for more
// than one byte, so input arriving through a pipe is passed on as soon as it
// comes, exactly as without the read-ahead.
class RasterInput {
public:
    explicit RasterInput(int fd);
    RasterInput(const RasterInput &) = delete; // libcups holds a pointer to it
    RasterInput &operator=(const RasterInput &) = delete;

    // The open raster stream, or null when the input is no raster.
    cups_raster_t *raster() const { return raster_.get(); }
    void Close() { raster_.reset(); }
    // Bytes handed to libcups so far: tells an empty input from one it refused.
    std::size_t delivered() const { return delivered_; }

private:
    static ssize_t Read(void *self, unsigned char *buffer, std::size_t bytes);

    int fd_;
    std::vector<unsigned char> ahead_;
    std::size_t next_ = 0, end_ = 0;
    std::size_t delivered_ = 0;
    std::unique_ptr<cups_raster_t, decltype(&cupsRasterClose)> raster_;
};
