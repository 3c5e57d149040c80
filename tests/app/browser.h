// A real browser for the web tests: headless Chromium (Debian's chromium
// package), driven over its DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on the
// browser's fds 3 and 4), with a new empty profile of its own. It opens one
// page and works on it as a user would: loads pages, fills fields, clicks,
// reads the page, takes screenshots.
#pragma once

#include "json.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace thermkit::apptest {

class Browser {
  public:
    // Chromium from THERMKIT_CHROMIUM, else "chromium" on PATH; "" if none.
    static std::string Program();

    // Starts the browser with its profile in folder (made empty first).
    // prefix runs it through another program ("ip netns exec NAME").
    explicit Browser(const std::filesystem::path &folder,
                     const std::vector<std::string> &prefix = {},
                     const std::vector<std::string> &flags = {});
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // Loads a page and waits until it has loaded.
    void Open(const std::string &url);
    // The value of a JavaScript expression on the page (strings, numbers...).
    Json Evaluate(const std::string &expression);
    // Chooses the option of that value in the first <select> that the CSS
    // selector finds, as a user's choice does (the page sees input and
    // change events).
    void Choose(const std::string &selector, const std::string &value);
    // Clicks the middle of the first element the selector finds with the
    // mouse; when the click loads a page, waits for it.
    void Click(const std::string &selector, bool waitForLoad = true);
    // The whole page as a PNG image.
    std::string Screenshot();
    // The page's address and text.
    std::string Url();
    std::string BodyText();

  private:
    Json Call(const std::string &method, const std::string &params = "{}", bool onPage = true);
    Json WaitFor(int id, const std::string &event);
    bool ReadMessage(Json &message, std::chrono::steady_clock::time_point deadline);

    std::filesystem::path log_; // the browser's own messages
    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    std::string pending_; // bytes read but not yet a whole message
    std::vector<Json> events_;
    int nextId_ = 1;
    std::string session_;
};

} // namespace thermkit::apptest
