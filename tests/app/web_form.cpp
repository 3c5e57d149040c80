/*
 * Fetches pages of a private PAPPL instance and submits their forms over plain HTTP on the
 * loopback address. Each request opens a connection of its own, which a unique_ptr closes on every
 * way out. A form post gets the page first, takes the session value out of its HTML and sends it
 * back ahead of the caller's fields, so one post costs two connections. Status 0 stands for a
 * connection or request that failed before an answer was read.
 */
#include "web_form.h"

#include "private_app.h"

#include <cups/cups.h>

#include <cctype>
#include <memory>
#include <regex>

namespace thermkit::apptest {

namespace {

struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};
using HttpPtr = std::unique_ptr<http_t, HttpClose>;

HttpPtr Connect(const PrivateApp &app) {
    return HttpPtr(httpConnect2("127.0.0.1", app.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                10000, nullptr));
}

WebAnswer Answer(http_t *http) {
    WebAnswer answer;
    http_status_t status;
    // httpUpdate gives HTTP_STATUS_CONTINUE while header fields are still coming in; the body can
    // be read only after this loop has ended.
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    answer.status = status;
    char buffer[8192];
    for (ssize_t n; (n = httpRead2(http, buffer, sizeof buffer)) > 0;)
        answer.body.append(buffer, static_cast<std::size_t>(n));
    return answer;
}

// Form encoding of a value: letters and digits as they are, the rest %XX.
std::string Encoded(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte such as 0xE9 must reach isalnum and the shift as 233,
    // giving "%E9", not as a negative number.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

WebAnswer WebGet(const PrivateApp &app, const std::string &path) {
    const HttpPtr http = Connect(app);
    if (!http)
        return {};
    httpClearFields(http.get());
    if (httpGet(http.get(), path.c_str()))
        return {};
    return Answer(http.get());
}

WebAnswer WebPostForm(const PrivateApp &app, const std::string &path,
                      const std::vector<std::pair<std::string, std::string>> &fields) {
    const WebAnswer page = WebGet(app, path);
    std::smatch session;
    // Without a session value nothing is posted and the caller gets the fetched page. The match
    // points into page.body, so page has to outlive it.
    if (!std::regex_search(page.body, session, std::regex("name=\"session\" value=\"([^\"]*)\"")))
        return page;
    std::string body = "session=" + Encoded(session[1]);
    for (const auto &[name, value] : fields)
        body += "&" + Encoded(name) + "=" + Encoded(value);

    const HttpPtr http = Connect(app);
    if (!http)
        return {};
    httpClearFields(http.get());
    httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
    httpSetLength(http.get(), body.size());
    if (httpPost(http.get(), path.c_str()) ||
        httpWrite2(http.get(), body.data(), body.size()) != static_cast<ssize_t>(body.size()))
        return {};
    return Answer(http.get());
}

std::vector<std::string> SelectValues(const std::string &page, const std::string &name) {
    std::vector<std::string> values;
    const std::size_t start = page.find("<select name=\"" + name + "\"");
    if (start == std::string::npos)
        return values;
    // With no closing tag, end is npos and substr takes the rest of the page.
    const std::size_t end = page.find("</select>", start);
    const std::string select = page.substr(start, end - start);
    const std::regex option("<option value=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(select.begin(), select.end(), option);
         it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1]);
    return values;
}

} // namespace thermkit::apptest
