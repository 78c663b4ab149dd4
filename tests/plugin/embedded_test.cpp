// The table of embedded builds: order, digest texts, and the bytes, checked
// against the build files and an independent SHA-256 (OpenSSL).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/embedded_builds.h"
#include "tests/plugin/build_files.h"
#include "tests/support/openssl_sha256.h"

namespace krx::test {
namespace {


// Built from pointer and length, so the digest text needs no terminating NUL.
std::string hex_text(const BuildRecord &record) { return {record.sha256_hex, record.sha256_hex_len}; }

TEST(EmbeddedBuilds, OneRecordPerLevelHighestFirst) {
    // Index i holds level 4 - i, the reverse of BUILD_FILES, which starts at level 1.
    const SimdLevel expected[4] = {4, 3, 2, 1};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(EMBEDDED_BUILDS[i].level, expected[i]) << i;
}

TEST(EmbeddedBuilds, EachDigestTextIsTheSha256OfItsOwnBytes) {
    for (const BuildRecord &record : EMBEDDED_BUILDS) {
        SCOPED_TRACE(int{record.level});
        ASSERT_EQ(record.sha256_hex_len, 64u);
        std::string hex = hex_text(record);
        // Only lower-case digits pass, the form the comparison below needs.
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        EXPECT_EQ(hex, openssl_sha256_hex(record.bytes, record.bytes_len));
    }
    // Four different builds, four different digests.
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(hex_text(EMBEDDED_BUILDS[i]), hex_text(EMBEDDED_BUILDS[j]));
}

TEST(EmbeddedBuilds, BytesAreTheBuildFileOfTheirLevel) {
    for (const BuildRecord &record : EMBEDDED_BUILDS) {
        SCOPED_TRACE(int{record.level});
        // Both limits must hold before level - 1 is used as an index into the four build files; a
        // failed ASSERT leaves the test before that.
        ASSERT_GE(record.level, 1);
        ASSERT_LE(record.level, 4);
        std::vector<uint8_t> file = read_file(BUILD_FILES[record.level - 1].path);
        // read_file gives an empty vector for a file it can't open, so this catches a wrong path.
        ASSERT_FALSE(file.empty());
        // Must come before std::equal, which reads file.size() bytes from the record without
        // knowing its length.
        ASSERT_EQ(record.bytes_len, file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), record.bytes));
    }
}

}  // namespace
}  // namespace krx::test
