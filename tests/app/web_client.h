// A plain HTTP client of the application's web pages for tests, on
// libcups's HTTP functions: GET a page, POST a form as a browser sends it,
// over a new connection each time, with or without TLS and a Basic login.
// The connection is made in the calling thread's network namespace.
#pragma once

#include <cups/cups.h>

#include <string>
#include <utility>
#include <vector>

namespace thermkit::apptest {

struct WebResponse {
    http_status_t status = HTTP_STATUS_ERROR;
    std::string body;
    std::string location; // Location: of a redirect
    std::string error;    // why there is no answer, when there is none

    // The value of the hidden "session" field of the page's first form.
    std::string Session() const;
    // The text of the page's banner ("Changes saved."), "" when none.
    std::string Banner() const;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

class WebClient {
  public:
    WebClient(std::string host, int port, http_encryption_t encryption = HTTP_ENCRYPTION_NEVER)
        : host_(std::move(host)), port_(port), encryption_(encryption) {}

    // Sends "Authorization: Basic ..." with every request from now on.
    void Login(const std::string &user, const std::string &password);

    WebResponse Get(const std::string &path) const;
    WebResponse Post(const std::string &path, const FormFields &fields) const;

  private:
    WebResponse Send(http_state_t method, const std::string &path, const std::string &body) const;

    std::string host_;
    int port_;
    http_encryption_t encryption_;
    std::string authorization_;
};

// "a=1&b=x%20y": the fields as a browser encodes a form.
std::string FormEncode(const FormFields &fields);

} // namespace thermkit::apptest
