/*
 * Parses JSON text into a tree of values by recursive descent, looks members up in that tree, and
 * quotes strings for output. Parsing makes one pass: a single position moves forward through the
 * text, and the first failure ends the parse with no partial result. Value picks the kind from the
 * next character and calls itself for members and items, while the white space between tokens is
 * skipped as they are read. Lookups return pointers into the tree, so they last only as long as
 * the value they were asked of, unchanged.
 */
#include "json.h"

#include <charconv>
#include <cstdio>

namespace thermkit::apptest {

// Works on a view, so the text must outlive the reader. at_ never passes the end of text_, which
// Word's substr relies on.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::optional<Json> Document() {
        Json value;
        if (!Value(value, 0))
            return std::nullopt;
        Space();
        // Anything but white space after the value makes the whole text invalid, so "1 2" gives
        // nothing.
        if (at_ != text_.size())
            return std::nullopt;
        return value;
    }

  private:
    // Bounds the recursion of Value, and so the stack. The outermost value has depth 0, so 65
    // arrays may be nested and a value inside the innermost is refused.
    static constexpr int kMaxDepth = 64;

    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Skips white space first, and that stays skipped even when c is not there. On a mismatch the
    // character is left for the next attempt.
    bool Take(char c) {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Unlike Take, skips no white space, so the second half of a surrogate pair has to follow the
    // first directly.
    bool Word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    // Appends one code point in one to four bytes, the lead byte telling the length. For example
    // 0x20AC takes three: E2 82 AC.
    static void Utf8(unsigned code, std::string &out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool Hex4(unsigned &code) {
        if (at_ + 4 > text_.size())
            return false;
        const auto [end, error] =
            std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        // from_chars also succeeds on fewer digits, as in "12G4", so the end must show that all
        // four were used.
        if (error != std::errc() || end != text_.data() + at_ + 4)
            return false;
        at_ += 4;
        return true;
    }

    bool String(std::string &out) {
        if (!Take('"'))
            return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return false;
            switch (const char e = text_[at_++]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!Hex4(code))
                    return false;
                // A code point above 0xFFFF comes as two escapes, each carrying ten bits. D83D and
                // DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (code >= 0xD800 && code < 0xDC00 && Word("\\u")) {
                    unsigned low = 0;
                    if (!Hex4(low) || low < 0xDC00 || low >= 0xE000)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(code, out);
                break;
            }
            default:
                (void)e;
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool Value(Json &value, int depth) {
        if (depth > kMaxDepth)
            return false;
        Space();
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '"') {
            value.type_ = Json::Type::string;
            return String(value.text_);
        }
        if (c == '{') {
            ++at_;
            value.type_ = Json::Type::object;
            if (Take('}'))
                return true;
            do {
                std::string key;
                Json member;
                // A member's name must be a string, and after a comma another member must follow,
                // so {"a":1,} fails here.
                if (!String(key) || !Take(':') || !Value(member, depth + 1))
                    return false;
                // Both vectors grow together, so an index in keys_ fits values_. Repeated names
                // are all kept.
                value.keys_.push_back(std::move(key));
                value.values_.push_back(std::move(member));
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++at_;
            value.type_ = Json::Type::array;
            if (Take(']'))
                return true;
            do {
                Json item;
                if (!Value(item, depth + 1))
                    return false;
                value.items_.push_back(std::move(item));
            } while (Take(','));
            return Take(']');
        }
        if (Word("true")) {
            value.type_ = Json::Type::boolean;
            value.boolean_ = true;
            return true;
        }
        if (Word("false")) {
            value.type_ = Json::Type::boolean;
            return true;
        }
        // A fresh Json already has type null, so nothing needs to be set.
        if (Word("null"))
            return true;
        // What is left can only be a number. from_chars stops at the first character that does not
        // belong to it, and the caller judges what follows.
        const auto [end, error] =
            std::from_chars(text_.data() + at_, text_.data() + text_.size(), value.number_);
        if (error != std::errc())
            return false;
        at_ = static_cast<std::size_t>(end - text_.data());
        value.type_ = Json::Type::number;
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<Json> Json::Parse(std::string_view text) {
    return JsonReader(text).Document();
}

const Json *Json::Find(std::string_view key) const {
    if (type_ != Type::object)
        return nullptr;
    // Searching from the back makes the last of repeated names win: {"a":1,"a":2} yields 2 for
    // "a".
    for (std::size_t i = keys_.size(); i-- > 0;)
        if (keys_[i] == key)
            return &values_[i];
    return nullptr;
}

const Json *Json::At(std::initializer_list<std::string_view> path) const {
    const Json *value = this;
    // Stops at the first key not found, or at a value that is no object. An empty path returns
    // this value itself.
    for (const std::string_view key : path)
        if (!value || !(value = value->Find(key)))
            return nullptr;
    return value;
}

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace thermkit::apptest
