// The table of embedded builds: order, digest texts, and the bytes, checked
// against the build files and an independent SHA-256 (OpenSSL).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "loader/embedded_builds.h"
#include "tests/plugin/build_files.h"

namespace krx::test {
namespace {

std::string sha256_hex(const uint8_t *data, size_t len) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_Digest(data, len, digest, &digest_len, EVP_sha256(), nullptr) != 1) return "";
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < digest_len; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

std::string hex_text(const BuildRecord &record) { return {record.sha256_hex, record.sha256_hex_len}; }

TEST(EmbeddedBuilds, OneRecordPerLevelHighestFirst) {
    const SimdLevel expected[4] = {4, 3, 2, 1};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(EMBEDDED_BUILDS[i].level, expected[i]) << i;
}

TEST(EmbeddedBuilds, EachDigestTextIsTheSha256OfItsOwnBytes) {
    for (const BuildRecord &record : EMBEDDED_BUILDS) {
        SCOPED_TRACE(int{record.level});
        ASSERT_EQ(record.sha256_hex_len, 64u);
        std::string hex = hex_text(record);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        EXPECT_EQ(hex, sha256_hex(record.bytes, record.bytes_len));
    }
    // Four different builds, four different digests.
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j) EXPECT_NE(hex_text(EMBEDDED_BUILDS[i]), hex_text(EMBEDDED_BUILDS[j]));
}

TEST(EmbeddedBuilds, BytesAreTheBuildFileOfTheirLevel) {
    for (const BuildRecord &record : EMBEDDED_BUILDS) {
        SCOPED_TRACE(int{record.level});
        ASSERT_GE(record.level, 1);
        ASSERT_LE(record.level, 4);
        std::vector<uint8_t> file = read_file(BUILD_FILES[record.level - 1].path);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(record.bytes_len, file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), record.bytes));
    }
}

}  // namespace
}  // namespace krx::test
