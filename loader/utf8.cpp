#include "loader/utf8.h"

#include <cstdint>

namespace krx {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// What a lead byte starts: the sequence's length and the range its second
// byte must fall in (every later byte is 80..BF). Length 0: never valid.
struct LeadRule {
    uint8_t length;
    uint8_t second_lo;
    uint8_t second_hi;
};

constexpr LeadRule lead_rule(uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b < 0xC2) return {0, 0, 0};  // continuation bytes, C0, C1
    if (b < 0xE0) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
    if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (b < 0xF0) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
    if (b < 0xF4) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};                       // F5..FF
}

// How many bytes from the start of s form a prefix of a well-formed
// sequence; the whole sequence when the result equals its length.
size_t well_formed_prefix(std::string_view s, const LeadRule &rule) {
    size_t n = 1;
    for (; n < rule.length && n < s.size(); ++n) {
        auto b = static_cast<uint8_t>(s[n]);
        uint8_t lo = n == 1 ? rule.second_lo : 0x80;
        uint8_t hi = n == 1 ? rule.second_hi : 0xBF;
        if (b < lo || b > hi) break;
    }
    return n;
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        std::string_view rest = bytes.substr(i);
        LeadRule rule = lead_rule(static_cast<uint8_t>(rest[0]));
        if (rule.length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        size_t n = well_formed_prefix(rest, rule);
        if (n == rule.length) {
            out += rest.substr(0, n);
        } else {
            out += REPLACEMENT;  // one for the whole maximal subpart
        }
        i += n;
    }
    return out;
}

}  // namespace krx
