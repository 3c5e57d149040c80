/*
 * Feeds libcups from a read-ahead buffer that is refilled only once it is used up, while large
 * requests go straight to the descriptor.
 */
#include "input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kReadAhead = 64 * 1024;

ssize_t ReadRetrying(int fd, unsigned char *buffer, std::size_t bytes) {
    ssize_t count;
    while ((count = read(fd, buffer, bytes)) < 0)
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    return count;
}

} // namespace

// Opening the stream already calls Read for the sync word, so raster_ has to stay the last member:
// the buffer and its counters must exist by then.
RasterInput::RasterInput(int fd)
    : fd_(fd), ahead_(kReadAhead),
      raster_(cupsRasterOpenIO(Read, this, CUPS_RASTER_READ), cupsRasterClose) {}

ssize_t RasterInput::Read(void *self, unsigned char *buffer, std::size_t bytes) {
    auto &in = *static_cast<RasterInput *>(self);
    if (in.next_ == in.end_) {
        // Large requests (compressed rasters) need no second copy.
        if (bytes >= in.ahead_.size()) {
            const ssize_t count = ReadRetrying(in.fd_, buffer, bytes);
            if (count > 0)
                in.delivered_ += static_cast<std::size_t>(count);
            return count;
        }
        const ssize_t count = ReadRetrying(in.fd_, in.ahead_.data(), in.ahead_.size());
        if (count <= 0)
            return count;
        // Set only after a successful read, so end of input or an error leaves the buffer empty
        // and the next call reads again.
        in.next_ = 0;
        in.end_ = static_cast<std::size_t>(count);
    }
    const std::size_t count = std::min(bytes, in.end_ - in.next_);
    std::memcpy(buffer, in.ahead_.data() + in.next_, count);
    in.next_ += count;
    in.delivered_ += count;
    return static_cast<ssize_t>(count);
}
