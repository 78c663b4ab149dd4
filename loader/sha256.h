// SHA-256 (FIPS 180-4), portable, for the verified open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace krx {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(const void *data, size_t len) noexcept;

// The 64 lower-case hexadecimal digits of a digest, high digit first.
void sha256_hex(const Sha256Digest &digest, char out[64]) noexcept;

}  // namespace krx
