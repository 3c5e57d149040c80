#include "pacing.h"

#include "state.h"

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

// Model 100 takes its data in one piece and must not wait on the backend.
double DrainTimeout() { return ModelNumber == 100 ? 0.0 : 0.01; }

void RefreshNow() {
    char read[5];
    int readsize = 0;
    SendNowAndRead(nullptr, 0, read, &readsize, DrainTimeout());
}
