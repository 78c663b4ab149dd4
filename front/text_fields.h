// Texts into the fixed arrays of the VST3 information structures.
//
// Every field is zero-filled first and always ends in a NUL inside its
// array. A text that does not fit is cut before the character that would
// overflow, never inside a UTF-8 sequence or a UTF-16 surrogate pair.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace krx::front {

// UTF-8 (or any bytes) into an 8-bit field, as it stands up to the cut.
void put_text(std::span<char> field, std::string_view text) noexcept;

// UTF-8 into a UTF-16 field; each ill-formed subsequence becomes one U+FFFD.
void put_utf16(std::span<char16_t> field, std::string_view utf8) noexcept;

// UTF-8 as UTF-16, each maximal ill-formed subpart replaced by U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace krx::front
