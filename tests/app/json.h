// A small JSON reader and string quoting, for the browser's DevTools
// messages in the web tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thermkit::apptest {

class Json {
  public:
    enum class Type { null, boolean, number, string, array, object };

    // The value of a whole text, or nothing when it is not JSON.
    static std::optional<Json> Parse(std::string_view text);

    Type type() const { return type_; }
    bool IsNull() const { return type_ == Type::null; }
    // The member of an object, or null when there is none.
    const Json *Find(std::string_view key) const;
    // The member at a path of keys ("result", "value"), or null.
    const Json *At(std::initializer_list<std::string_view> path) const;

    const std::string &Text() const { return text_; } // a string's value
    double Number() const { return number_; }
    bool Boolean() const { return boolean_; }
    const std::vector<Json> &Items() const { return items_; }

  private:
    friend class JsonReader;
    Type type_ = Type::null;
    bool boolean_ = false;
    double number_ = 0;
    std::string text_;
    std::vector<Json> items_;
    std::vector<std::string> keys_; // an object's member names, values_ their values
    std::vector<Json> values_;
};

// The text as a JSON string, quotes included.
std::string JsonQuote(std::string_view text);

} // namespace thermkit::apptest
