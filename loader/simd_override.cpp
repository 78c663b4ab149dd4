// TOV_SIMD's meaning, and the well-formedness test its value must pass.
#include <string_view>

#include "loader/simd_level.h"

namespace krx {
namespace {

// The code points with the Unicode White_Space property.
constexpr char32_t WHITE_SPACE[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};
static_assert(sizeof WHITE_SPACE / sizeof WHITE_SPACE[0] == 25);

struct OverrideRow {
    std::string_view text;
    SimdLevel level;
};

// The texts that name a level, after folding and after the prefix is dropped.
constexpr OverrideRow OVERRIDES[] = {
    {"1", 1}, {"v1", 1}, {"base", 1}, {"x86-64", 1},
    {"2", 2}, {"v2", 2},
    {"3", 3}, {"v3", 3},
    {"4", 4}, {"v4", 4},
};

constexpr std::string_view PREFIX = "x86-64-";

// Longest value that can still name a level: the prefix and "x86-64".
constexpr size_t LONGEST_NAME = 13;

bool is_white_space(char32_t c) {
    for (char32_t w : WHITE_SPACE) {
        if (w == c) return true;
    }
    return false;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point that starts at s[0..n), n >= 1, with its length in *len.
// s is well-formed; a truncated sequence counts as one byte that is no
// white space.
char32_t decode(const unsigned char *s, size_t n, size_t *len) {
    unsigned char b = s[0];
    size_t want = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (want > n) want = 1;
    if (want == 1) {
        *len = 1;
        return b < 0x80 ? b : 0xFFFD;
    }
    char32_t cp = b & (0x7F >> want);
    for (size_t i = 1; i < want; ++i) cp = (cp << 6) | (s[i] & 0x3F);
    *len = want;
    return cp;
}

// Start of the last code point of s[0..n), n >= 1.
size_t last_start(const unsigned char *s, size_t n) {
    size_t i = n - 1;
    while (i > 0 && n - i < 4 && is_continuation(s[i])) --i;
    return i;
}

std::string_view trim_white_space(const unsigned char *s, size_t n) {
    size_t begin = 0;
    size_t len = 0;
    while (begin < n && is_white_space(decode(s + begin, n - begin, &len))) begin += len;
    size_t end = n;
    while (end > begin) {
        size_t start = begin + last_start(s + begin, end - begin);
        if (!is_white_space(decode(s + start, end - start, &len))) break;
        end = start;
    }
    return {reinterpret_cast<const char *>(s) + begin, end - begin};
}

// Well-formed length of the sequence at s[0..n), 0 when ill-formed: the
// shortest form, no surrogates, nothing above U+10FFFF.
size_t well_formed_length(const unsigned char *s, size_t n) {
    unsigned char b = s[0];
    if (b < 0x80) return 1;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    size_t want = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        want = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        want = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        want = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < want || s[1] < lo || s[1] > hi) return 0;
    for (size_t i = 2; i < want; ++i) {
        if (!is_continuation(s[i])) return 0;
    }
    return want;
}

}  // namespace

bool is_valid_utf8(const char *text, size_t len) noexcept {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < len;) {
        size_t step = well_formed_length(s + i, len - i);
        if (step == 0) return false;
        i += step;
    }
    return true;
}

SimdLevel parse_simd_override(const char *text, size_t len) noexcept {
    std::string_view value = trim_white_space(reinterpret_cast<const unsigned char *>(text), len);
    if (value.empty() || value.size() > LONGEST_NAME) return 0;
    char folded[LONGEST_NAME];
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        folded[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view rest(folded, value.size());
    if (rest.starts_with(PREFIX)) rest.remove_prefix(PREFIX.size());
    for (const OverrideRow &row : OVERRIDES) {
        if (rest == row.text) return row.level;
    }
    return 0;
}

}  // namespace krx
