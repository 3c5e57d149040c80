// queueinstall: deletes the queues of supported label printers, then creates
// a configured queue for every supported printer the scheduler can see.
#include "discovery.h"
#include "removal.h"

int main() {
    thermkit::removal_pass();
    thermkit::discovery_passes();
    return 0;
}
