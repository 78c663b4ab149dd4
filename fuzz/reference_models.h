// Plain reference models of the loader's text rules, written straight from
// the rules' words and deliberately unlike the production code: they work on
// decoded code points and small std::string operations, with no tables
// shared with the loader. The fuzzers compare the two on every input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace krx::ref {

// Decodes one well-formed UTF-8 sequence at s[i]; nullopt when none starts
// there. Well-formed: the shortest form, no surrogates, at most U+10FFFF.
inline std::optional<std::pair<char32_t, size_t>> decode_one(const std::string &s, size_t i) {
    auto byte = [&](size_t k) -> int { return i + k < s.size() ? (unsigned char)s[i + k] : -1; };
    auto cont = [&](size_t k) { int b = byte(k); return b >= 0x80 && b <= 0xBF; };
    int b0 = byte(0);
    if (b0 < 0) return std::nullopt;
    if (b0 < 0x80) return std::make_pair(char32_t(b0), size_t{1});
    size_t len = b0 >= 0xF8 ? 0 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0) return std::nullopt;
    char32_t cp = char32_t(b0 & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) {
        if (!cont(k)) return std::nullopt;
        cp = (cp << 6) | char32_t(byte(k) & 0x3F);
    }
    static const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return std::make_pair(cp, len);
}

inline bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        auto d = decode_one(s, i);
        if (!d) return false;
        i += d->second;
    }
    return true;
}

// Every proper prefix of the UTF-8 form of every Unicode scalar value,
// found by encoding them all once.
inline const std::unordered_set<std::string> &proper_prefixes() {
    static const std::unordered_set<std::string> all = [] {
        std::unordered_set<std::string> set;
        for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF) continue;
            std::string e;
            if (cp < 0x800) {
                e = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
            } else if (cp < 0x10000) {
                e = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
            } else {
                e = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
                     char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
            }
            for (size_t k = 1; k < e.size(); ++k) set.insert(e.substr(0, k));
        }
        return set;
    }();
    return all;
}

// The maximal subpart at s[i] (no well-formed sequence starts there): the
// longest run that is a prefix of some well-formed sequence, at least 1 byte.
inline size_t maximal_subpart(const std::string &s, size_t i) {
    size_t best = 1;
    for (size_t k = 1; k <= 3 && i + k <= s.size(); ++k)
        if (proper_prefixes().count(s.substr(i, k))) best = k;
    return best;
}

inline std::string repair(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (auto d = decode_one(s, i)) {
            out.append(s, i, d->second);
            i += d->second;
        } else {
            out += "\xEF\xBF\xBD";
            i += maximal_subpart(s, i);
        }
    }
    return out;
}

inline bool is_white_space(char32_t c) {
    const char32_t ws[] = {0x9,    0xA,    0xB,    0xC,    0xD,    0x20,   0x85,   0xA0,   0x1680,
                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                           0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t w : ws)
        if (w == c) return true;
    return false;
}

// Meaning of a TOV_SIMD value that is valid UTF-8: 0 or a level 1..4.
inline int simd_override(const std::string &value) {
    std::vector<std::pair<char32_t, std::string>> chars;
    for (size_t i = 0; i < value.size();) {
        auto d = decode_one(value, i);
        if (!d) return 0;
        chars.emplace_back(d->first, value.substr(i, d->second));
        i += d->second;
    }
    size_t b = 0, e = chars.size();
    while (b < e && is_white_space(chars[b].first)) ++b;
    while (e > b && is_white_space(chars[e - 1].first)) --e;
    std::string t;
    for (size_t k = b; k < e; ++k) t += chars[k].second;
    for (char &c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (t.rfind("x86-64-", 0) == 0) t = t.substr(7);
    if (t == "1" || t == "v1" || t == "base" || t == "x86-64") return 1;
    if (t == "2" || t == "v2") return 2;
    if (t == "3" || t == "v3") return 3;
    if (t == "4" || t == "v4") return 4;
    return 0;
}

inline std::string join(const std::string &base, const std::string &name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// The cache folder for the three variables (nullopt = not set).
inline std::optional<std::string> cache_folder(const std::optional<std::string> &tov_simd_cache,
                                               const std::optional<std::string> &xdg_cache_home,
                                               const std::optional<std::string> &home) {
    if (tov_simd_cache) return *tov_simd_cache;
    if (xdg_cache_home && !xdg_cache_home->empty()) return join(join(*xdg_cache_home, "TOV"), "simd");
    if (home) return join(join(join(*home, ".cache"), "TOV"), "simd");
    return std::nullopt;
}

}  // namespace krx::ref
