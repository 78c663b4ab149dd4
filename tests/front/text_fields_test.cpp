// Texts into fixed fields: zero fill, NUL inside the field, cuts on
// character boundaries, UTF-8 to UTF-16 with U+FFFD for ill-formed input.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "front/text_fields.h"

namespace krx::front {
namespace {

struct Cut8 {
    const char *text;
    std::string expected;  // in a field of 6 bytes: at most 5 and a NUL
};

TEST(VstFrontText, EightBitFieldsAreCutBeforeAnIncompleteCharacter) {
    const Cut8 cases[] = {
        {"", ""},
        {"abcde", "abcde"},
        {"abcdef", "abcde"},
        {"abc\xC5\xBE", "abc\xC5\xBE"},          // "abcž" fits
        {"abcd\xC5\xBE", "abcd"},                // "ž" would be cut in half
        {"ab\xE2\x82\xAC" "d", "ab\xE2\x82\xAC"},  // "€" fits, "d" does not
        {"abc\xE2\x82\xAC", "abc"},
        {"a\xF0\x9F\x8E\xB8xyz", "a\xF0\x9F\x8E\xB8"},
    };
    for (const Cut8 &c : cases) {
        SCOPED_TRACE(c.text);
        std::array<char, 6> field;
        field.fill('\x55');
        put_text(field, c.text);
        std::array<char, 6> expected{};
        std::copy(c.expected.begin(), c.expected.end(), expected.begin());
        EXPECT_EQ(field, expected);
    }
}

struct Utf16Case {
    const char *utf8;
    std::u16string expected;
};

TEST(VstFrontText, Utf8BecomesUtf16WithOneReplacementPerIllFormedPart) {
    const Utf16Case cases[] = {
        {"KRX-DAL", u"KRX-DAL"},
        {"pou\xC5\xBEite\xC4\xBEn\xC3\xA9", u"použiteľné"},
        {"\xF0\x9F\x8E\xB8", u"\U0001F3B8"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},              // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82" "x", u"\uFFFDx"},               // truncated sequence, one replacement
        {"\xF0\x9F\x8E", u"\uFFFD"},
    };
    for (const Utf16Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.expected);
    }
}

TEST(VstFrontText, Utf16FieldsKeepSurrogatePairsWholeAndEndInNul) {
    const Utf16Case cases[] = {
        {"abc", u"abc"},
        {"abcde", u"abc"},                           // field of 4 units
        {"ab\xF0\x9F\x8E\xB8", u"ab"},                // the pair would be cut
        {"a\xF0\x9F\x8E\xB8z", u"a\U0001F3B8"},
    };
    for (const Utf16Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        std::array<char16_t, 4> field;
        field.fill(u'\x5555');
        put_utf16(field, c.utf8);
        std::array<char16_t, 4> expected{};
        std::copy(c.expected.begin(), c.expected.end(), expected.begin());
        EXPECT_EQ(field, expected);
    }
}

}  // namespace
}  // namespace krx::front
