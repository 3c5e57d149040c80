// The sockets this test process holds.
#pragma once

namespace thermkit::test {

// Number of sockets open in this process.
int open_sockets();

} // namespace thermkit::test
