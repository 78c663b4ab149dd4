/*
 * Copies text into fixed-size arrays and moves the cut back where it would split a character. The
 * 8-bit path copies bytes unchanged; the 16-bit path converts the whole text first and cuts the
 * result. Each decoding step consumes at least one byte, so the conversion loop ends.
 */
#include "front/text_fields.h"

#include <algorithm>
#include <cstdint>

namespace krx::front {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The allowed range of the byte after a lead; it excludes overlong forms,
// surrogates and code points above U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second) {
    switch (lead) {
        case 0xE0: return second >= 0xA0 && second <= 0xBF;
        case 0xED: return second >= 0x80 && second <= 0x9F;
        case 0xF0: return second >= 0x90 && second <= 0xBF;
        case 0xF4: return second >= 0x80 && second <= 0x8F;
        default: return is_continuation(second);
    }
}

struct Decoded {
    char32_t code_point;
    size_t consumed;
};

// One character from the front of text (not empty); an ill-formed start
// yields U+FFFD over its maximal subpart.
Decoded decode_one(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = sequence_length(lead);
    if (length == 0) return {REPLACEMENT, 1};
    if (length == 1) return {lead, 1};
    // The mask keeps the lead's payload bits: for length 3 it is 0x0F, so E2 82 AC builds up 0x2,
    // 0x82, then 0x20AC.
    char32_t cp = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {REPLACEMENT, i};
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool fits = i == 1 ? second_byte_fits(lead, byte) : is_continuation(byte);
        // The byte that does not fit is left for the next call: E2 82 41 gives one U+FFFD over two
        // bytes, then 0x41.
        if (!fits) return {REPLACEMENT, i};
        cp = (cp << 6) | (byte & 0x3F);
    }
    return {cp, length};
}

}  // namespace

void put_text(std::span<char> field, std::string_view text) noexcept {
    std::fill(field.begin(), field.end(), '\0');
    if (field.empty()) return;
    size_t cut = std::min(text.size(), field.size() - 1);
    // A continuation byte at the cut means its character began earlier. With a field of 4 and the
    // bytes 61 62 C3 A9, the cut moves from 3 to 2.
    while (cut > 0 && cut < text.size() && is_continuation(static_cast<unsigned char>(text[cut])))
        --cut;
    std::copy_n(text.begin(), cut, field.begin());
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    while (!utf8.empty()) {
        const Decoded d = decode_one(utf8);
        utf8.remove_prefix(d.consumed);
        if (d.code_point < 0x10000) {
            out.push_back(static_cast<char16_t>(d.code_point));
        } else {
            // For U+1F600, v is 0xF600, which gives the pair D83D DE00.
            const char32_t v = d.code_point - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

void put_utf16(std::span<char16_t> field, std::string_view utf8) noexcept {
    std::fill(field.begin(), field.end(), u'\0');
    if (field.empty()) return;
    const std::u16string units = utf8_to_utf16(utf8);
    size_t cut = std::min(units.size(), field.size() - 1);
    // A high surrogate just before the cut would lose its low half. The units come from
    // utf8_to_utf16, so the low half is always the next unit.
    const bool splits_pair = cut > 0 && cut < units.size() && units[cut - 1] >= 0xD800 &&
                             units[cut - 1] <= 0xDBFF;
    if (splits_pair) --cut;
    std::copy_n(units.begin(), cut, field.begin());
}

}  // namespace krx::front
