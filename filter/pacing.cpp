#include "pacing.h"

#include <cups/sidechannel.h>

#include <cstdio>

int SendNowAndRead(const char *sendData, int sendSize, char *readData, int *preadSize,
                   double timetout) {
    if (sendSize > 0 && sendData)
        fwrite(sendData, 1, static_cast<size_t>(sendSize), stdout);
    fflush(stdout);

    cups_sc_status_t status =
        cupsSideChannelDoRequest(CUPS_SC_CMD_DRAIN_OUTPUT, readData, preadSize, timetout);
    if (status == CUPS_SC_STATUS_OK)
        return 1;
    fprintf(stderr, "thermfilter:SendNowAndRead fail and status is %d\n", static_cast<int>(status));
    return 0;
}

void StdoutSink::Write(const void *data, std::size_t size) { fwrite(data, 1, size, stdout); }

void StdoutSink::Flush() { fflush(stdout); }

// RefreshNow's drain: nothing to send, no answer data expected.
void StdoutSink::Drain(double timeout) {
    char read[5];
    int readsize = 0;
    SendNowAndRead(nullptr, 0, read, &readsize, timeout);
}

void StdoutSink::Status(const char *line) { fputs(line, stderr); }
