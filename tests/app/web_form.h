// PAPPL's own web pages of a private instance, as a browser uses them: a
// page is fetched, and a form is sent back with the page's session value.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace thermkit::apptest {

class PrivateApp;

struct WebAnswer {
    int status = 0; // HTTP status, 0 when no answer came
    std::string body;
};

// GET of a path ("/NAME/printing").
WebAnswer WebGet(const PrivateApp &app, const std::string &path);

// The form of the page at path sent back with these fields and the page's
// session value, as its submit button sends it.
WebAnswer WebPostForm(const PrivateApp &app, const std::string &path,
                      const std::vector<std::pair<std::string, std::string>> &fields);

// The values of the options of a <select name="NAME"> of a page, in order.
std::vector<std::string> SelectValues(const std::string &page, const std::string &name);

} // namespace thermkit::apptest
