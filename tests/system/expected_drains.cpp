/*
 * Adds the drains of the parsed page's bitmap data to its setup steps.
 */
#include "expected_drains.h"

namespace systemtest {

std::size_t PrescribedDrains(int model, const thermview::Page &page) {
    const std::size_t setup = model == 120 ? 13 : 12;
    switch (model) {
    case 21: case 22: case 102: case 103: case 104: case 105: case 106:
        // A row of 129 bytes gives (129 + 127) / 128 = 2.
        return setup + page.RowsReceived() * ((page.bitmap.bytesPerRow + 127) / 128);
    case 101: case 121:
        return setup + (page.dataBytes + 31) / 32;
    default:
        return setup;
    }
}

} // namespace systemtest
