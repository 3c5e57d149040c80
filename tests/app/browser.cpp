/*
 * Runs headless Chromium as a child process and drives it with JSON messages over two pipes. The
 * constructor forks the browser, opens a page and attaches a session to it. The methods that work
 * on the page go through Call, which numbers a request, writes it and has WaitFor read until the
 * answer with that number comes. Events that arrive meanwhile are kept in events_ for a later
 * WaitFor; Open and Click empty that list before they act, so that an earlier page's load event
 * cannot end their wait. Failures are thrown as std::runtime_error, with the end of the browser's
 * log when it falls silent or closes its pipe.
 */
#include "browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace thermkit::apptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Time enough for a cold start of the browser on a busy machine.
constexpr auto kTimeout = 90s;

// Gathers six bits per character and puts out a byte once eight are there: "TWFu" is 19, 22, 5, 46
// and gives "Man". Characters outside the alphabet, such as the closing '=', are skipped, and
// left-over bits short of a byte are dropped.
std::string Base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0)
            continue;
        // Used bits are not cleared: they shift out at the top of the unsigned, and the mask below
        // picks the eight that are due. count runs 6, 12, 4, 10, 2, 8, 0, so it stays far below
        // the width of bits.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// At most the last 2000 bytes. A log that cannot be opened gives an empty string, so callers can
// append the result to an error message unchecked.
std::string Tail(const fs::path &file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

} // namespace

std::string Browser::Program() {
    // A name set here is taken as it stands, without a look at whether it can be run; an empty one
    // counts as not set.
    if (const char *set = std::getenv("THERMKIT_CHROMIUM"); set && *set)
        return set;
    const char *path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // Without a colon substr takes all that is left. An empty PATH entry before a colon gives
        // plain "chromium", which is looked up in the current directory.
        const fs::path candidate = fs::path(rest.substr(0, colon)) / "chromium";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return {};
}

Browser::Browser(const fs::path &folder, const std::vector<std::string> &prefix,
                 const std::vector<std::string> &flags) {
    const std::string program = Program();
    if (program.empty())
        throw std::runtime_error("no chromium on PATH (install Debian's chromium package, or "
                                 "name the browser in THERMKIT_CHROMIUM)");
    std::error_code ignored;
    // An error here is passed over, but create_directories below throws if the folders cannot be
    // made.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder / "profile");
    fs::create_directories(folder / "home");

    // The prefix comes first, so its program is the one executed and the browser's command line
    // becomes its arguments.
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(),
                {program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-default-browser-check", "--disable-extensions", "--disable-breakpad",
                 "--hide-scrollbars", "--window-size=1000,1400",
                 "--user-data-dir=" + (folder / "profile").string(), "--remote-debugging-pipe"});
    // Chromium refuses to start as root while its sandbox is on.
    if (getuid() == 0)
        argv.push_back("--no-sandbox");
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back("about:blank");
    // The environment, with a home of the browser's own.
    std::vector<std::string> env;
    // The old entries are left out rather than followed by new ones, because getenv takes the
    // first of two entries with one name.
    for (char **entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
            !text.starts_with("XDG_CACHE_HOME="))
            env.emplace_back(text);
    }
    for (const char *name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="})
        env.push_back(name + (folder / "home").string());

    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the browser. If it held the write end of its
    // own input, it would never see that pipe end, and the destructor relies on that.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    log_ = folder / "chromium.log";
    const std::string log = log_.string();
    // The pointer arrays are built before the fork, so the child need not allocate memory between
    // fork and exec. They point into argv and env, which must not change from here on.
    std::vector<char *> args, envp;
    for (std::string &arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own lets the destructor signal the browser's helper processes,
        // and a prefix program, together with it.
        setpgid(0, 0);
        // Above 4 first, so that the moves below never land on themselves.
        const int reads = fcntl(in[0], F_DUPFD, 10), writes = fcntl(out[1], F_DUPFD, 10);
        const int null = open("/dev/null", O_RDWR);
        const int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(errors >= 0 ? errors : null, 1);
        dup2(errors >= 0 ? errors : null, 2);
        // Copies made by dup2 lack the close-on-exec flag, so 3 and 4 stay open in the browser.
        // The temporary copies from 10 upwards lack it too, which is why close_range has to close
        // them.
        dup2(reads, 3);
        dup2(writes, 4);
        close_range(5, ~0U, 0);
        execvpe(args[0], args.data(), envp.data());
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With the child's ends closed here, a read reports end of file once the browser is gone,
    // instead of waiting for a writer in this very process.
    close(in[0]);
    close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (pid_ < 0)
        throw std::runtime_error("fork failed");

    // These first two calls go to the browser itself, as there is no session yet to name in them.
    const Json target = Call("Target.createTarget", "{\"url\":\"about:blank\"}", false);
    const Json *id = target.Find("targetId");
    if (!id)
        throw std::runtime_error("the browser opened no page");
    // In flat mode the page's messages share this pipe and are told apart by a sessionId, which
    // Call adds.
    const Json attached =
        Call("Target.attachToTarget",
             "{\"targetId\":" + JsonQuote(id->Text()) + ",\"flatten\":true}", false);
    session_ = attached.Find("sessionId") ? attached.Find("sessionId")->Text() : "";
    if (session_.empty())
        throw std::runtime_error("no session on the browser's page");
    // Chromium sends Page.loadEventFired only after this, and Open and Click wait for that event.
    Call("Page.enable");
}

Browser::~Browser() {
    if (pid_ <= 0)
        return;
    // Without its pipe the browser ends; it gets a while to do so.
    close(toBrowser_);
    close(fromBrowser_);
    // 200 rounds of 50 ms give the browser about ten seconds; after that its whole group is
    // killed, and the last waitpid collects the process so that no zombie stays.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(50ms);
    }
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
}

// Returns false when the deadline passes, and throws when the pipe closes or a message does not
// parse. Bytes after the first NUL stay in pending_ for the next call.
bool Browser::ReadMessage(Json &message, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The buffer is searched before the pipe is polled, because one read may bring several
        // messages; polling first could wait for data that is already here.
        if (const std::size_t end = pending_.find('\0'); end != std::string::npos) {
            std::optional<Json> parsed = Json::Parse(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
            if (!parsed)
                throw std::runtime_error("the browser sent a message that is not JSON");
            message = std::move(*parsed);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd poller{fromBrowser_, POLLIN, 0};
        const int ready = poll(&poller, 1, static_cast<int>(left.count()));
        // After a signal the loop starts again and works out the remaining time anew, so
        // interruptions do not extend the deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("the browser closed its pipe: " + Tail(log_));
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for an answer by its number, with an empty event, or for an event by its name, with id 0.
// Zero matches no answer, as nextId_ starts at 1.
Json Browser::WaitFor(int id, const std::string &event) {
    // The event may have come already, while an earlier Call was reading for its answer, so the
    // kept ones are searched first and the match is taken out.
    for (auto it = events_.begin(); !event.empty() && it != events_.end(); ++it)
        if (const Json *method = it->Find("method"); method && method->Text() == event) {
            Json found = std::move(*it);
            events_.erase(it);
            return found;
        }
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    Json message;
    while (ReadMessage(message, deadline)) {
        if (const Json *answer = message.Find("id"); answer && id && answer->Number() == id) {
            if (const Json *error = message.At({"error", "message"}))
                throw std::runtime_error("the browser answered: " + error->Text());
            const Json *result = message.Find("result");
            return result ? *result : Json{};
        }
        if (const Json *method = message.Find("method")) {
            if (!event.empty() && method->Text() == event)
                return message;
            // Kept for a later wait. An answer with another number has no method and is dropped.
            events_.push_back(std::move(message));
        }
    }
    throw std::runtime_error("the browser did not answer in time" +
                             (event.empty() ? std::string() : " (waiting for " + event + ")") +
                             ": " + Tail(log_));
}

// params must be finished JSON text, since it goes in unquoted; method is quoted here. The first
// message starts {"id":1,"method":"Target.createTarget". The call blocks until its answer arrives,
// so requests never overlap.
Json Browser::Call(const std::string &method, const std::string &params, bool onPage) {
    const int id = nextId_++;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + JsonQuote(method) +
                          ",\"params\":" + params;
    if (onPage)
        message += ",\"sessionId\":" + JsonQuote(session_);
    message += '}';
    message += '\0';
    // A pipe may take only part of a long message, so the rest is sent from where the last write
    // stopped.
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t n = write(toBrowser_, message.data() + sent, message.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the browser's pipe is closed");
        sent += static_cast<std::size_t>(n);
    }
    return WaitFor(id, "");
}

void Browser::Open(const std::string &url) {
    events_.clear();
    const Json result = Call("Page.navigate", "{\"url\":" + JsonQuote(url) + "}");
    // A failed navigation, such as a refused connection, is a normal answer with an errorText, so
    // WaitFor does not throw for it.
    if (const Json *error = result.Find("errorText"); error && !error->Text().empty())
        throw std::runtime_error("the browser could not open " + url + ": " + error->Text());
    WaitFor(0, "Page.loadEventFired");
}

Json Browser::Evaluate(const std::string &expression) {
    // returnByValue asks for the value itself as JSON; without it an object would come back as a
    // mere handle. An undefined result carries no value and gives an empty Json.
    const Json result = Call("Runtime.evaluate", "{\"expression\":" + JsonQuote(expression) +
                                                     ",\"returnByValue\":true}");
    if (const Json *exception = result.At({"exceptionDetails", "text"}))
        throw std::runtime_error("the page's script failed: " + exception->Text() + " in " +
                                 expression);
    const Json *value = result.At({"result", "value"});
    return value ? *value : Json{};
}

void Browser::Choose(const std::string &selector, const std::string &value) {
    // A select given a value that none of its options has ends up with another value, so the final
    // comparison is false and the throw below follows. The events are sent by hand because setting
    // a value from a script fires none.
    const Json chosen =
        Evaluate("(() => { const s = document.querySelector(" + JsonQuote(selector) +
                 "); if (!s) return false; s.focus(); s.value = " + JsonQuote(value) +
                 "; s.dispatchEvent(new Event('input', {bubbles: true}));"
                 " s.dispatchEvent(new Event('change', {bubbles: true}));"
                 " return s.value === " +
                 JsonQuote(value) + "; })()");
    if (chosen.type() != Json::Type::boolean || !chosen.Boolean())
        throw std::runtime_error("the page has no choice " + value + " in " + selector);
}

void Browser::Click(const std::string &selector, bool waitForLoad) {
    // The element is scrolled into view first, because mouse events take viewport coordinates.
    // With left 100 and width 50, x is 125. A missing element gives an empty string instead of a
    // pair of numbers.
    const Json where =
        Evaluate("(() => { const e = document.querySelector(" + JsonQuote(selector) +
                 "); if (!e) return ''; e.scrollIntoView({block: 'center'});"
                 " const r = e.getBoundingClientRect();"
                 " return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()");
    const std::optional<Json> point = Json::Parse(where.Text());
    if (!point || point->Items().size() != 2)
        throw std::runtime_error("the page has no element " + selector + " to click");
    const std::string x = std::to_string(point->Items()[0].Number());
    const std::string y = std::to_string(point->Items()[1].Number());
    // Emptied before the press, not after it: the click's own load event can arrive while the
    // mouse calls still wait for their answers.
    events_.clear();
    for (const char *type : {"mousePressed", "mouseReleased"})
        Call("Input.dispatchMouseEvent", std::string("{\"type\":\"") + type + "\",\"x\":" + x +
                                             ",\"y\":" + y +
                                             ",\"button\":\"left\",\"clickCount\":1}");
    if (waitForLoad)
        WaitFor(0, "Page.loadEventFired");
}

std::string Browser::Screenshot() {
    // captureBeyondViewport takes in the parts of the page outside the window. The image comes as
    // base64 text.
    const Json shot =
        Call("Page.captureScreenshot", "{\"format\":\"png\",\"captureBeyondViewport\":true}");
    const Json *data = shot.Find("data");
    if (!data)
        throw std::runtime_error("the browser took no screenshot");
    return Base64Decode(data->Text());
}

std::string Browser::Url() {
    return Evaluate("location.href").Text();
}

std::string Browser::BodyText() {
    // innerText is the text as rendered, so what the style sheet hides is left out.
    return Evaluate("document.body.innerText").Text();
}

} // namespace thermkit::apptest
