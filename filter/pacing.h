// Output pacing: flush standard output and ask the backend, through the CUPS
// side channel, to drain what it has received.
#pragma once

// Writes sendSize bytes of sendData (if any), flushes standard output and
// sends a drain request. Returns 1 when the backend answered OK, else 0.
int SendNowAndRead(const char *sendData, int sendSize, char *readData, int *preadSize,
                   double timetout);

// One side-channel drain with the model's time-out.
void RefreshNow();

// The drain time-out of the current model, in seconds.
double DrainTimeout();
