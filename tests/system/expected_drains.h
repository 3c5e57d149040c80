// How many side-channel drains a label asks of the backend, by the model's
// family: written from the behaviour docs/design.md gives each family, so a
// test can hold the filter's pacing against it.
#pragma once

#include "stream.h"

#include <cstddef>

namespace systemtest {

// Drains a page asks for: one per setup step (13 with model 120's wake-up
// bytes), then one per started 128 bytes of every row for the paced family,
// or one per 32-byte chunk of the compressed stream for models 101 and 121.
std::size_t PrescribedDrains(int model, const thermview::Page &page);

} // namespace systemtest
