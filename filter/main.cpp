// thermfilter: CUPS filter from 8-bit gray raster to the label command stream.
#include "job.h"

int main(int argc, char *argv[]) { return RunFilterJob(argc, argv); }
