// TOV_SIMD's meaning, the well-formedness its value needs, and the usable
// level a processor level and a value give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "loader/simd_level.h"

namespace krx {
namespace {

std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

SimdLevel parse(const std::string &s) { return parse_simd_override(s.data(), s.size()); }

struct OverrideCase {
    std::string value;
    SimdLevel level;
};

TEST(SimdOverride, Texts) {
    const OverrideCase cases[] = {
        // The ten texts, alone and after the prefix.
        {"1", 1}, {"v1", 1}, {"base", 1}, {"x86-64", 1},
        {"2", 2}, {"v2", 2}, {"3", 3}, {"v3", 3}, {"4", 4}, {"v4", 4},
        {"x86-64-1", 1}, {"x86-64-v1", 1}, {"x86-64-base", 1}, {"x86-64-x86-64", 1},
        {"x86-64-2", 2}, {"x86-64-v2", 2}, {"x86-64-3", 3}, {"x86-64-v3", 3},
        {"x86-64-4", 4}, {"x86-64-v4", 4},
        // ASCII letter case.
        {"V4", 4}, {"BASE", 1}, {"bAsE", 1}, {"X86-64", 1}, {"X86-64-V2", 2}, {"x86-64-V3", 3},
        {"X86-64-X86-64", 1}, {"X86-64-BASE", 1},
        // White space at the ends only.
        {"   V3\n", 3}, {"\t\n\v\f\r 2 \r\f\v\n\t", 2}, {" x86-64-v2 ", 2},
        // No level.
        {"x86-64-x86-64-v2", 0}, {"x86-64-", 0}, {"x86-64", 1}, {"x86_64", 0}, {"x86-64v2", 0},
        {"x86-64--v2", 0}, {"x86-64- v2", 0}, {"x86-64-\tv2", 0}, {"0", 0}, {"v0", 0}, {"5", 0},
        {"v5", 0}, {"01", 0}, {"v 2", 0}, {"v22", 0}, {"v", 0}, {"bas", 0}, {"basex", 0},
        {"x86-64-v", 0}, {"+1", 0}, {"1.0", 0}, {"", 0}, {" ", 0}, {"\t\n\v\f\r ", 0},
        {std::string("3\0", 2), 0}, {std::string("\0" "3", 2), 0},
        // Only the 26 capitals fold: bytes that a careless fold would turn
        // into '1' or '-'.
        {"\x11", 0}, {"x86\r64\rv2", 0}, {"\x16", 0},
        // Non-ASCII look-alikes stay what they are.
        {"\xEF\xBC\x93", 0},                 // U+FF13 FULLWIDTH DIGIT THREE
        {"\xEF\xBD\x96\xEF\xBC\x93", 0},     // "v3" in full-width letters and digits
        {"\xEF\xBC\xB6" "3", 0},             // U+FF36 FULLWIDTH V, then 3
        {"x86-64-\xEF\xBD\x96" "2", 0},
        {"v\xC2\xA0" "2", 0},                // no-break space inside
        {"v\xC2\x85" "3", 0},                // next line inside
        {"\xE3\x80\x80", 0},                 // U+3000 alone
    };
    for (const OverrideCase &c : cases) {
        EXPECT_EQ(parse(c.value), c.level) << '"' << c.value << '"';
    }
}

TEST(SimdOverride, ReadsOnlyTheGivenBytes) {
    const char text[] = "34";
    EXPECT_EQ(parse_simd_override(text, 1), 3);
    EXPECT_EQ(parse_simd_override("x86-64-v2", 7), 0);
    EXPECT_EQ(parse_simd_override("v1 ", 2), 1);
}

constexpr char32_t WHITE_SPACE[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

TEST(SimdOverride, EachWhiteSpaceTrimmedAtEitherEnd) {
    for (char32_t cp : WHITE_SPACE) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(cp));
        std::string ws = utf8(cp);
        EXPECT_EQ(parse(ws + "v3"), 3);
        EXPECT_EQ(parse("V3" + ws), 3);
        EXPECT_EQ(parse(ws + ws + "x86-64-v2" + ws + ws), 2);
        EXPECT_EQ(parse(ws + "4" + utf8(0x3000) + " " + ws), 4);
        EXPECT_EQ(parse(ws), 0);
        EXPECT_EQ(parse("v" + ws + "2"), 0);
        EXPECT_EQ(parse("x86-64-" + ws + "v2"), 0);
    }
}

TEST(SimdOverride, OtherCharactersNotTrimmed) {
    // Neighbours of white space, format characters and separators that lack
    // the White_Space property.
    const char32_t others[] = {0x0000, 0x0008, 0x000E, 0x001C, 0x001F, 0x0021, 0x0084, 0x0086,
                               0x00A1, 0x00AD, 0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x200C,
                               0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001,
                               0xFEFF, 0xFF10, 0x1D173};
    for (char32_t cp : others) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(cp));
        std::string c = utf8(cp);
        EXPECT_EQ(parse(c + "v3"), 0);
        EXPECT_EQ(parse("v3" + c), 0);
        EXPECT_EQ(parse(" " + c + "v3" + c + " "), 0);
    }
}

TEST(SimdOverride, WellFormedUtf8) {
    const std::string valid[] = {
        "", "v3", std::string("\0", 1), "\x7F",
        "\xC2\x80", "\xDF\xBF",                                   // U+0080, U+07FF
        "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",  // U+0800, U+D7FF, U+E000, U+FFFF
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",                   // U+10000, U+10FFFF
        "\xE3\x80\x80v3\xE3\x80\x80",
    };
    const std::string ill_formed[] = {
        "\xFF" "3", "3\xC0\xAF", "\xC1\xBF",                      // bytes never used, overlong 2-byte
        "\xE0\x80\xAF", "\xE0\x9F\xBF",                           // overlong 3-byte
        "\xF0\x80\x80\xAF", "\xF0\x8F\xBF\xBF",                   // overlong 4-byte
        "\xED\xA0\x80", "\xED\xBF\xBF", "3\xED\xB2\x80",          // surrogates
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",  // above U+10FFFF
        "\x80", "v\xBF" "3", "\xFE", "\xFF",                      // stray bytes
        "\xC2", "3\xE3\x80", "\xF0\x90\x80", "\xE3\x80" "3",      // cut short
        "\xC2\xC2\x80", "\xE3\x80\xC0",                           // lead where continuation is due
    };
    for (const std::string &s : valid) EXPECT_TRUE(is_valid_utf8(s.data(), s.size())) << testing::PrintToString(s);
    for (const std::string &s : ill_formed) EXPECT_FALSE(is_valid_utf8(s.data(), s.size())) << testing::PrintToString(s);
}

struct UsableCase {
    SimdLevel detected;
    std::optional<std::string> value;  // nullopt: TOV_SIMD not set
    SimdLevel usable;
};

TEST(SimdUsable, DetectedLevelAndValue) {
    const UsableCase cases[] = {
        {4, std::nullopt, 4}, {1, std::nullopt, 1}, {3, "", 3}, {3, " \t\n", 3},
        {4, "1", 1}, {4, "x86-64-v2", 2}, {4, "   V3\n", 3}, {4, "v4", 4},
        {2, "4", 2}, {2, "v3", 2}, {1, "v2", 1}, {3, "base", 1},
        {4, "0", 4}, {4, "v5", 4}, {4, "nonsense", 4},
        // A value that is not well-formed UTF-8 is ignored as a whole.
        {4, "\xFF" "3", 4}, {4, "3\xC0\xAF", 4}, {4, "\xED\xA0\x80" "2", 4},
        {4, "1\xF4\x90\x80\x80", 4}, {4, "\xE3\x80\x80v2\xE3\x80", 4},
        // Overlong forms of white space, which a lax decoder would trim.
        {4, "\xC0\xA0" "3", 4}, {4, "3\xE0\x80\x8A", 4}, {4, "\xF0\x80\x80\xA0v2", 4},
        {4, "\xE3\x80\x80v2\xE3\x80\x80", 2},
    };
    for (const UsableCase &c : cases) {
        const char *data = c.value ? c.value->data() : nullptr;
        size_t len = c.value ? c.value->size() : 0;
        EXPECT_EQ(choose_usable_level(c.detected, data, len), c.usable)
            << "level " << int(c.detected) << ", value " << testing::PrintToString(c.value);
    }
}

}  // namespace
}  // namespace krx
