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
// most max characters; "Empty" for text without any.
inline std::string Identifier(std::string_view text, std::size_t max) {
    std::string name;
    bool word_start = true;
    for (char ch : text) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                           (ch >= '0' && ch <= '9');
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
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        return Identifier(::testing::PrintToString(info.param), 48);
    }
};

struct Numbered {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T> &info) const {
        return Identifier(::testing::PrintToString(info.param), 40) + "_" +
               std::to_string(info.index);
    }
};

} // namespace thermkit_test
