// Readable, stable names for parameterised test cases: gtest allows only letters, digits and "_".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace benchpad::testing {

// The case's position (which keeps names unique) and its text with every other character
// spelled out, e.g. 7_minus12 or 3_dollarFF.
inline std::string caseName(std::size_t index, std::u16string_view text) {
    std::string name = std::to_string(index) + "_";
    if (text.empty()) return name + "empty";
    for (char16_t c : text) {
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            name += static_cast<char>(c);
            continue;
        }
        switch (c) {
        case u'+':
            name += "plus";
            break;
        case u'-':
            name += "minus";
            break;
        case u'.':
            name += "point";
            break;
        case u' ':
            name += "space";
            break;
        case u'$':
            name += "dollar";
            break;
        case u',':
            name += "comma";
            break;
        default: {
            char hex[8];
            std::snprintf(hex, sizeof hex, "U%04X", static_cast<unsigned>(c));
            name += hex;
        }
        }
    }
    return name;
}

// For longer lines of text (a roster line, a command): the position, then the ASCII words,
// e.g. "3_judge_05_x"; other characters only separate words.
inline std::string caseName(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    for (const char c : text.substr(0, 24)) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            name += c;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    while (name.back() == '_')
        name.pop_back();
    return name;
}

} // namespace benchpad::testing
