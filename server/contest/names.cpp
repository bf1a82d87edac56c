// The rules every name in the contest follows, in one place for the roster file and the set-up.
#include "names.h"

#include "text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>

namespace benchpad::server {

namespace {

// Writes "U+" and at least four uppercase hex digits, using more only when needed: 0x202E gives
// "U+202E", 0x1F600 gives "U+1F600". The 16-byte buffer holds even the widest char32_t value.
std::string code_point_text(char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

} // namespace

// The checks run in a fixed order: empty, then length in bytes (not characters), then one code
// point at a time. The first fault found is the one reported, so a name with a control character
// early and a comma later reports the control character. The length check runs first, so the walk
// never goes past kMaxNameBytes bytes.
NameProblem name_problem_of(std::string_view text, bool is_field) {
    if (text.empty()) return {NameFault::Missing};
    if (text.size() > kMaxNameBytes) return {NameFault::TooLong};
    while (!text.empty()) {
        const auto [code, length] = next_code_point(text);
        // A length of zero from next_code_point ends the walk as NotUtf8, since the text cannot be
        // advanced past that byte.
        if (length == 0) return {NameFault::NotUtf8};
        switch (hidden_character(code)) {
        case HiddenCharacter::Control:
            return {NameFault::Control, code};
        case HiddenCharacter::Direction:
            return {NameFault::Direction, code};
        case HiddenCharacter::ZeroWidth:
            return {NameFault::ZeroWidth, code};
        case HiddenCharacter::None:
            break;
        }
        // Only names carried as a comma-separated field are refused for a comma. The same text
        // with is_field false passes.
        if (is_field && code == ',') return {NameFault::Comma, code};
        text.remove_prefix(length);
    }
    return {};
}

// The English wording for the console. The limit in the TooLong message comes from kMaxNameBytes,
// so it stays in step with the check.
std::string describe(NameProblem problem) {
    switch (problem.fault) {
    case NameFault::None:
        return {};
    case NameFault::Missing:
        return "the name is missing";
    case NameFault::TooLong:
        return "the name is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    case NameFault::NotUtf8:
        return "the name is not valid UTF-8";
    case NameFault::Control:
        return "the name holds a control character (" + code_point_text(problem.code) + ")";
    case NameFault::Direction:
        return "the name holds a text direction control (" + code_point_text(problem.code) + ")";
    case NameFault::ZeroWidth:
        return "the name holds an invisible zero-width character (" +
               code_point_text(problem.code) + ")";
    case NameFault::Comma:
        return "the name holds a comma, which the notices cannot carry";
    }
    return {};
}

// Each fault gets the same facts as describe, in Chinese, including the same "U+..." form of the
// character at fault.
std::string describe_in_chinese(NameProblem problem) {
    switch (problem.fault) {
    case NameFault::None:
        return {};
    case NameFault::Missing:
        return "名称为空";
    case NameFault::TooLong:
        return "名称太长（超过 " + std::to_string(kMaxNameBytes) + " 字节，约 330 个汉字）";
    case NameFault::NotUtf8:
        return "名称含无法识别的文字编码";
    case NameFault::Control:
        return "名称含控制字符（" + code_point_text(problem.code) + "），屏幕上看不见";
    case NameFault::Direction:
        return "名称含文字方向控制符（" + code_point_text(problem.code) +
               "），会让后面的文字颠倒显示";
    case NameFault::ZeroWidth:
        return "名称含看不见的零宽字符（" + code_point_text(problem.code) + "）";
    case NameFault::Comma:
        return "名称不能含逗号：评分终端的消息以逗号分隔";
    }
    return {};
}

// Returns the NFKC form, so full-width "Ａ" and "A" compare equal. NFKC does not fold case, so "a"
// and "A" stay distinct. If ICU fails to give the normalizer or to normalize, the name comes back
// unchanged, and comparison falls back to the exact bytes.
std::string comparable_name(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::string(name);
    const auto normal = nfkc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                            name.data(), static_cast<int32_t>(name.size()))),
                                        status);
    if (U_FAILURE(status)) return std::string(name);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

} // namespace benchpad::server
