/*
 * Splits a side-channel byte stream into requests and makes the reply to each. Bytes of any number
 * enter through Append and stay in the reader's buffer until Next can cut a whole message from the
 * front. One read may hold several messages, so Next has to be called until it returns nothing.
 * AnswerFor keeps no state and depends on its arguments alone.
 */
#include "sidechannel.h"

namespace thermemu {

void ScReader::Append(const char *bytes, std::size_t size) { buffer_.append(bytes, size); }

std::optional<ScMessage> ScReader::Next() {
    // With less than a header the bytes stay buffered, and a later Append completes them.
    if (buffer_.size() < 4)
        return std::nullopt;
    // The casts to unsigned char keep bytes from 0x80 up from turning negative; bytes 0x01 0x02
    // give 258.
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(buffer_[2])) << 8) |
                               static_cast<unsigned char>(buffer_[3]);
    // Nothing has been consumed yet, so the next call reads the same header again.
    if (buffer_.size() < 4 + length)
        return std::nullopt;
    ScMessage message;
    message.command = static_cast<cups_sc_command_t>(static_cast<unsigned char>(buffer_[0]));
    message.status = static_cast<cups_sc_status_t>(static_cast<unsigned char>(buffer_[1]));
    message.data = buffer_.substr(4, length);
    // Erased only after the data is copied out; the buffer then starts at the next header.
    buffer_.erase(0, 4 + length);
    return message;
}

ScMessage AnswerFor(const ScMessage &request, std::string_view device_id) {
    ScMessage answer;
    answer.command = request.command;
    answer.status = CUPS_SC_STATUS_OK;
    switch (request.command) {
    case CUPS_SC_CMD_SOFT_RESET:
    case CUPS_SC_CMD_DRAIN_OUTPUT:
        break;
    case CUPS_SC_CMD_GET_BIDI:
        // One-value answers are a single byte, with no terminator counted in the data.
        answer.data.assign(1, static_cast<char>(CUPS_SC_BIDI_NOT_SUPPORTED));
        break;
    case CUPS_SC_CMD_GET_DEVICE_ID:
        answer.data.assign(device_id);
        break;
    case CUPS_SC_CMD_GET_STATE:
        answer.data.assign(1, static_cast<char>(CUPS_SC_STATE_ONLINE));
        break;
    case CUPS_SC_CMD_GET_CONNECTED:
        answer.data.assign(1, static_cast<char>(CUPS_SC_CONNECTED));
        break;
    default: // SNMP queries and anything unknown
        answer.status = CUPS_SC_STATUS_NOT_IMPLEMENTED;
        break;
    }
    return answer;
}

std::string_view CommandName(cups_sc_command_t command) {
    switch (command) {
    case CUPS_SC_CMD_SOFT_RESET: return "SOFT_RESET";
    case CUPS_SC_CMD_DRAIN_OUTPUT: return "DRAIN_OUTPUT";
    case CUPS_SC_CMD_GET_BIDI: return "GET_BIDI";
    case CUPS_SC_CMD_GET_DEVICE_ID: return "GET_DEVICE_ID";
    case CUPS_SC_CMD_GET_STATE: return "GET_STATE";
    case CUPS_SC_CMD_SNMP_GET: return "SNMP_GET";
    case CUPS_SC_CMD_SNMP_GET_NEXT: return "SNMP_GET_NEXT";
    case CUPS_SC_CMD_GET_CONNECTED: return "GET_CONNECTED";
    default: return "UNKNOWN";
    }
}

std::string_view StatusName(cups_sc_status_t status) {
    switch (status) {
    case CUPS_SC_STATUS_NONE: return "NONE";
    case CUPS_SC_STATUS_OK: return "OK";
    case CUPS_SC_STATUS_IO_ERROR: return "IO_ERROR";
    case CUPS_SC_STATUS_TIMEOUT: return "TIMEOUT";
    case CUPS_SC_STATUS_NO_RESPONSE: return "NO_RESPONSE";
    case CUPS_SC_STATUS_BAD_MESSAGE: return "BAD_MESSAGE";
    case CUPS_SC_STATUS_TOO_BIG: return "TOO_BIG";
    case CUPS_SC_STATUS_NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    default: return "UNKNOWN";
    }
}

} // namespace thermemu
