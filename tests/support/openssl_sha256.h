// The SHA-256 digest text of a buffer computed by OpenSSL, an implementation
// independent of the loader's, for checking digests in tests. Link
// OpenSSL::Crypto.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace krx::test {

// 64 lower-case hexadecimal digits; empty when OpenSSL fails.
inline std::string openssl_sha256_hex(const void *data, size_t len) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (EVP_Digest(data, len, md, &md_len, EVP_sha256(), nullptr) != 1) return "";
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < md_len; ++i) {
        text += DIGITS[md[i] >> 4];
        text += DIGITS[md[i] & 0xF];
    }
    return text;
}

}  // namespace krx::test
