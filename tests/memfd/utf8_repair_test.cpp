/*
 * Feeds repair_utf8 two tables: well-formed text must come back unchanged, and in malformed text
 * each maximal subpart must become one U+FFFD. Many rows sit on either side of a limit, such as ED
 * 9F BF, the last character before the surrogates, and ED A0 80, the first surrogate.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "loader/utf8.h"

namespace krx {
namespace {

// A macro and not a constant, so that it joins neighbouring literals at compile time.
#define R "\xEF\xBF\xBD"  // U+FFFD as UTF-8

struct Row {
    const char *what;
    std::string in;
    std::string out;
};

// std::string from a literal that may hold NUL bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
    // N counts the terminating NUL, hence N - 1: "a\0b" has N = 4 and gives 3 bytes, where the
    // constructor from a pointer alone would stop after "a".
    return std::string(s, N - 1);
}

TEST(Utf8Repair, KeepsWellFormedTextByteForByte) {
    const std::pair<const char *, std::string> rows[] = {
        {"empty", ""},
        {"ascii", "libfoo.so: cannot open"},
        {"NUL byte", bytes("a\0b")},
        {"2-byte, lowest and highest", "\xC2\x80 \xDF\xBF"},
        {"Slovak", "verzia nem\xC3\xA1 \xC4\x8D"},
        {"3-byte after E0, lowest", "\xE0\xA0\x80"},
        {"3-byte below the surrogates", "\xED\x9F\xBF"},
        {"3-byte above the surrogates", "\xEE\x80\x80"},
        {"3-byte, highest", "\xEF\xBF\xBF"},
        {"4-byte, lowest", "\xF0\x90\x80\x80"},
        {"4-byte emoji", "\xF0\x9F\x98\x80"},
        {"4-byte after F1", "\xF1\x80\x80\x80"},
        {"4-byte, highest", "\xF4\x8F\xBF\xBF"},
        {"U+FFFD itself", R},
    };
    for (const auto &[what, text] : rows) {
        EXPECT_EQ(repair_utf8(text), text) << what;
    }
}

TEST(Utf8Repair, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    // In the mixed example F1 80 80 is a good start cut off by E1, so three bytes give one R; E1
    // 80 and C2 give one each. In E0 80 AF the byte after E0 must be at least A0, so E0 stands
    // alone and each byte gets its own R. Literals are split before letters like "A" because a hex
    // escape swallows every hex digit that follows.
    const Row rows[] = {
        // The Unicode Standard's example of maximal subparts.
        {"mixed example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" R R R "b" R "c" R R "d"},
        {"lone continuation", "\x80", R},
        {"continuations", "\x80\xBF\x80", R R R},
        {"C0 overlong", "\xC0\xAF", R R},
        {"C1 overlong", "\xC1\xBF", R R},
        {"E0 overlong", "\xE0\x80\xAF", R R R},
        {"E0 then ASCII", "\xE0\x9F" "A", R R "A"},
        {"surrogate", "\xED\xA0\x80", R R R},
        {"last surrogate", "\xED\xBF\xBF", R R R},
        {"F0 overlong", "\xF0\x80\x80\x80", R R R R},
        {"F0 8F overlong", "\xF0\x8F\xBF\xBF", R R R R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R R R R},
        {"F5 lead", "\xF5\x80\x80\x80", R R R R},
        {"F8 lead", "\xF8\x88\x80\x80\x80", R R R R R},
        {"FE and FF", "\xFE\xFF", R R},
        {"2-byte cut at the end", "ab\xC3", "ab" R},
        {"3-byte cut at the end", "\xE2\x82", R},
        {"4-byte cut at the end", "\xF0\x9F\x98", R},
        {"4-byte cut before ASCII", "\xF0\x9F\x98" "x", R "x"},
        {"3-byte cut by a new lead", "\xE2\x82\xE2\x82\xAC", R "\xE2\x82\xAC"},
        {"2-byte lead before NUL", bytes("\xC3\0"), bytes(R "\0")},
        {"Latin-1 message", "s\xFA" "bor \xE9t\xE9", "s" R "bor " R "t" R},
        {"Latin-1 at the end", "\xE9", R},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(repair_utf8(row.in), row.out) << row.what;
    }
}

}  // namespace
}  // namespace krx
