// The backend's end of the CUPS side channel (fd 4): splitting the bytes
// read into requests, and the answer an emulated printer gives to each.
#pragma once

#include <cups/sidechannel.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thermemu {

// One side-channel message: command, status, data.
struct ScMessage {
    cups_sc_command_t command = CUPS_SC_CMD_NONE;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    std::string data;
};

// Splits the side-channel byte stream into messages. The socket is a byte
// stream: requests a filter sent after a timed-out answer can arrive in one
// read, which is why the backend frames them itself (4-byte header:
// command, status, data length high and low byte, then the data).
class ScReader {
  public:
    void Append(const char *bytes, std::size_t size);
    // The next whole message, if one has arrived.
    std::optional<ScMessage> Next();

  private:
    std::string buffer_;
};

// What the emulated printer answers: drains and resets succeed, it is an
// online, connected, one-way device with the given IEEE-1284 device ID, and
// SNMP or unknown commands are not implemented.
ScMessage AnswerFor(const ScMessage &request, std::string_view device_id);

std::string_view CommandName(cups_sc_command_t command);
std::string_view StatusName(cups_sc_status_t status);

} // namespace thermemu
