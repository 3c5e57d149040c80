// The printer application's JPEG reader: any file is read within the image
// limits, scaled down by libjpeg and shrunk as it is read, or refused with
// why (damage that libjpeg only warns about included).
#include "image_check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static thermfuzz::MemFile file("jpeg");
    file.Assign(data, size);
    thermfuzz::CheckImageReader(file, thermkit::app::ReadJpeg);
    return 0;
}
