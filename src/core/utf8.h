// UTF-8 to UTF-16 and back, for the lines the terminal receives and sends.
#pragma once

#include <string>
#include <string_view>

namespace benchpad {

// Decoding: each maximal ill-formed subsequence (overlongs, surrogate encodings and values above
// U+10FFFF included) becomes one U+FFFD; a BOM stays as U+FEFF. decodeUtf8 writes to out, which
// must have room for bytes.size() units (one byte never yields more than one unit; four bytes
// yield two), and returns the end of what it wrote.
char16_t* decodeUtf8(std::string_view bytes, char16_t* out) noexcept;
void appendUtf8AsUtf16(std::string_view bytes, std::u16string& out);

// Encoding: a lone surrogate, which has no UTF-8 form, becomes U+FFFD.
void appendUtf16AsUtf8(std::u16string_view text, std::string& out);

} // namespace benchpad
