/*
 * Checks krx::sha256 and its hex text against fixed digests, against the expected byte order and
 * letter case, and against OpenSSL run over the same bytes. Most tests go through one helper that
 * hashes a buffer and returns the digest as a string, so a failure there can come from the hash or
 * from the hex conversion. The test of byte order reads the digest array directly and can tell the
 * two apart.
 */
#include "loader/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include "tests/support/openssl_sha256.h"

namespace {

std::string hex_of(const void *data, size_t len) {
    // Exactly 32 bytes times 2 digits, with no room for a terminator, so the string is built with
    // an explicit length.
    char text[64];
    krx::sha256_hex(krx::sha256(data, len), text);
    return std::string(text, sizeof text);
}

struct Vector {
    std::string message;
    const char *digest;
};

TEST(Sha256, NistVectors) {
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Vector &v : vectors) {
        EXPECT_EQ(hex_of(v.message.data(), v.message.size()), v.digest)
            << "message of " << v.message.size() << " bytes";
    }
}

TEST(Sha256, DigestBytesInStandardOrderAndTextLowerCase) {
    krx::Sha256Digest d = krx::sha256("abc", 3);
    EXPECT_EQ(d[0], 0xba);
    EXPECT_EQ(d[31], 0xad);
    krx::Sha256Digest ramp;
    // The bytes run 0x07, 0x0f, 0x17 up to 31 * 8 + 7 = 255, so the cast loses nothing and both
    // digits and letters appear in the text.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 8 + 7);
    char text[64];
    krx::sha256_hex(ramp, text);
    EXPECT_EQ(std::string(text, 64),
              "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

TEST(Sha256, MatchesOpenSslOnRandomBuffers) {
    std::mt19937 rng(20261221);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // These lengths sit around the padding limits and get a second buffer with other bytes.
    // Padding needs one marker byte and an 8-byte length, so 55 + 1 + 8 = 64 fills one block
    // exactly, while 56 spills into a second.
    for (size_t n : {55, 56, 63, 64, 65, 119, 120, 127, 128, 129}) lengths.push_back(n);
    for (size_t n : {1u << 20, (3u << 20) + 17, (7u << 20) - 1}) lengths.push_back(n);
    std::vector<uint8_t> buf;
    for (size_t n : lengths) {
        buf.resize(n);
        for (uint8_t &b : buf) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(hex_of(buf.data(), n), krx::test::openssl_sha256_hex(buf.data(), n)) << "length " << n;
    }
}

TEST(Sha256, UnalignedInputGivesTheSameDigest) {
    // The 8 spare bytes keep the largest window, 7 + 4096, inside the buffer.
    std::vector<uint8_t> buf(4096 + 8);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t shift = 1; shift < 8; ++shift) {
        EXPECT_EQ(hex_of(buf.data() + shift, 4096), krx::test::openssl_sha256_hex(buf.data() + shift, 4096))
            << "shift " << shift;
    }
}

}  // namespace
