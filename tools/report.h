// The failures of a tool's run, one line each on standard error, in the form
//   TOOL: ACTION[ QUEUE] at SERVER failed: REASON
// and counted for the exit status. SERVER is the scheduler's address as
// libcups reaches it: HOST:PORT from cupsServer() and ippPort(), or the
// local socket's path.
#pragma once

namespace thermkit {

class Report {
  public:
    explicit Report(const char *tool) noexcept : tool_(tool) {}

    // A connection that could not be opened; error is the attempt's errno.
    void connection_failed(const char *action, const char *queue, int error) noexcept;

    // A request that failed, with libcups's reason for its last request.
    // Refusals for want of rights say what the tool needs. A scheduler that
    // was not there is asked once more, for the connection's own reason.
    void request_failed(const char *action, const char *queue) noexcept;

    // A step that failed before any request, for the reason given.
    void failed(const char *action, const char *queue, const char *reason) noexcept;

    // A line that is no failure: "TOOL: TEXT".
    void note(const char *text) const noexcept;

    int failures() const noexcept { return failures_; }
    int exit_status() const noexcept { return failures_ ? 1 : 0; }

  private:
    void line(const char *action, const char *queue, const char *reason,
              bool for_want_of_rights) noexcept;

    const char *tool_;
    int failures_ = 0;
};

} // namespace thermkit
