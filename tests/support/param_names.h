// Name generators for parameterised tests, so that every ctest name is short
// ASCII that pastes into "ctest -R": a case's printed form (its PrintTo)
// becomes CamelCase letters and digits. Named is for cases whose printed
// forms differ in their words (a label per case); Numbered adds the case's
// index, for cases that may print alike once reduced so.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace thermkit_test {

// Letters and digits of text, each word's first letter in upper case, at
// most max characters; "Empty" for text without any. A URI's %XX escapes
// count as spaces.
inline std::string Identifier(std::string_view text, std::size_t max) {
    auto hex = [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    };
    std::string name;
    bool word_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            i += 2;
            word_start = true;
            continue;
        }
        const bool alnum =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum) {
            word_start = true;
            continue;
        }
        if (name.size() == max)
            break;
        name += word_start && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
        word_start = false;
    }
    return name.empty() ? "Empty" : name;
}

struct Named {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        return Identifier(::testing::PrintToString(info.param), 48);
    }
};

struct Numbered {
    template <typename T> std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        return Identifier(::testing::PrintToString(info.param), 40) + "_" +
               std::to_string(info.index);
    }
};

} // namespace thermkit_test
