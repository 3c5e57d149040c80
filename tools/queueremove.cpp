// queueremove: deletes the CUPS queues of every supported label printer.
#include "removal.h"

int main() {
    thermkit::removal_pass();
    return 0;
}
