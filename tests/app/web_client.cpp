/*
 * Fetches web pages over HTTP with libcups and picks out of their HTML the few values the tests
 * compare. A page request and a form both end in Send, which opens a connection, writes the
 * request, gathers status, redirect target and body into one WebResponse, and closes the
 * connection again. A failed connection or request is not thrown but leaves its reason in the
 * response's error. Login only stores the encoded credentials, so it has to come before the
 * requests that need them. The HTML is searched as plain text, so the searches rely on the exact
 * spelling of the markup.
 */
#include "web_client.h"

#include <cctype>
#include <memory>

namespace thermkit::apptest {

namespace {

// libcups's last message, which may be none.
std::string LastError() {
    const char *text = cupsLastErrorString();
    return text ? text : "unknown error";
}

struct HttpClose {
    void operator()(http_t *http) const noexcept { httpClose(http); }
};

// The value="..." of the element whose text begins at start.
std::string AttributeValue(const std::string &html, std::size_t start) {
    const std::size_t end = html.find('>', start);
    const std::size_t value = html.find("value=\"", start);
    // A match behind the closing bracket belongs to a later element, so this one has no value.
    if (value == std::string::npos || value > end)
        return {};
    // The 7 is the length of the searched text, up to and including the opening quote. Escapes in
    // the value stay as they are.
    const std::size_t from = value + 7;
    return html.substr(from, html.find('"', from) - from);
}

// HTML's escapes of the text a page shows, undone.
std::string HtmlText(std::string_view html) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&quot;", '"'}, {"&amp;", '&'},  {"&lt;", '<'},
        {"&gt;", '>'},   {"&#39;", '\''}, {"&apos;", '\''}};
    std::string text;
    // What has been written out is not scanned again, so "&amp;lt;" becomes "&lt;" and goes no
    // further. An ampersand that starts no listed entity is copied.
    for (std::size_t i = 0; i < html.size();) {
        bool replaced = false;
        for (const auto &[entity, c] : kEntities)
            if (html.substr(i, entity.size()) == entity) {
                text += c;
                i += entity.size();
                replaced = true;
                break;
            }
        if (!replaced)
            text += html[i++];
    }
    return text;
}

} // namespace

std::string WebResponse::Session() const {
    const std::size_t at = body.find("name=\"session\"");
    // Going back to the start of the element finds the value whether it stands before or after the
    // name.
    return at == std::string::npos ? std::string() : AttributeValue(body, body.rfind('<', at));
}

std::string WebResponse::Banner() const {
    const std::string open = "<div class=\"banner\">";
    const std::size_t at = body.find(open);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + open.size();
    return HtmlText(body.substr(from, body.find('<', from) - from));
}

std::string FormEncode(const FormFields &fields) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const auto &[name, value] : fields) {
        if (!out.empty())
            out += '&';
        for (const std::string *part : {&name, &value}) {
            for (const char c : *part) {
                // isalnum is undefined for a negative char, and the two hex digits need a number
                // from 0 to 255: the byte 0xC3 becomes "%C3".
                const auto u = static_cast<unsigned char>(c);
                if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~')
                    out += c;
                else if (c == ' ')
                    out += '+';
                else {
                    out += '%';
                    out += kHex[u >> 4];
                    out += kHex[u & 15];
                }
            }
            if (part == &name)
                out += '=';
        }
    }
    return out;
}

void WebClient::Login(const std::string &user, const std::string &password) {
    const std::string pair = user + ":" + password;
    // Base64 takes four characters for every three bytes begun, and a terminator. "a:b" needs 5 of
    // the 14 bytes reserved here.
    std::string encoded(pair.size() * 2 + 8, '\0');
    httpEncode64_2(encoded.data(), static_cast<int>(encoded.size()), pair.data(),
                   static_cast<int>(pair.size()));
    // Cuts the string at the terminator, as the unused zero bytes would otherwise stay part of it.
    encoded.resize(encoded.find('\0'));
    authorization_ = encoded;
}

WebResponse WebClient::Get(const std::string &path) const {
    return Send(HTTP_STATE_GET, path, "");
}

WebResponse WebClient::Post(const std::string &path, const FormFields &fields) const {
    return Send(HTTP_STATE_POST, path, FormEncode(fields));
}

WebResponse WebClient::Send(http_state_t method, const std::string &path,
                            const std::string &body) const {
    WebResponse response;
    // Connects in blocking mode and gives up after 30000 ms. The deleter closes the connection on
    // every return below.
    std::unique_ptr<http_t, HttpClose> http(
        httpConnect2(host_.c_str(), port_, nullptr, AF_UNSPEC, encryption_, 1, 30000, nullptr));
    if (!http) {
        response.error = LastError();
        return response;
    }
    // Has to come before the fields are set, since it empties them all.
    httpClearFields(http.get());
    if (!authorization_.empty())
        httpSetField(http.get(), HTTP_FIELD_AUTHORIZATION, ("Basic " + authorization_).c_str());
    bool sent;
    if (method == HTTP_STATE_POST) {
        httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
        // The length is a header field, so it must be set before httpPost sends the header.
        httpSetLength(http.get(), body.size());
        sent = httpPost(http.get(), path.c_str()) == 0;
        // A server that refuses the request may answer and close before it
        // reads the form: its answer is read all the same, as a browser does.
        if (sent)
            httpWrite2(http.get(), body.data(), body.size());
    } else {
        sent = httpGet(http.get(), path.c_str()) == 0;
    }
    if (!sent) {
        response.error = "the request could not be sent: " + LastError();
        return response;
    }
    http_status_t status;
    // HTTP_STATUS_CONTINUE means that the header is not complete yet; any other value is the final
    // status or an error.
    while ((status = httpUpdate(http.get())) == HTTP_STATUS_CONTINUE) {
    }
    response.status = status;
    if (const char *location = httpGetField(http.get(), HTTP_FIELD_LOCATION))
        response.location = location;
    char buffer[8192];
    for (ssize_t n; (n = httpRead2(http.get(), buffer, sizeof buffer)) > 0;)
        response.body.append(buffer, static_cast<std::size_t>(n));
    if (status == HTTP_STATUS_ERROR)
        response.error = LastError();
    return response;
}

} // namespace thermkit::apptest
