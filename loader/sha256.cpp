/*
 * Computes SHA-256 in one call over a buffer that is wholly in memory. sha256 runs compress over
 * the whole blocks in place, then over a padded copy of the tail, and writes the eight state words
 * out big-endian; sha256_hex turns that digest into text. Nothing is kept between calls.
 */
#include "loader/sha256.h"

#include <cstring>

namespace krx {
namespace {

constexpr uint32_t INITIAL_STATE[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr size_t BLOCK = 64;

// n must be 1 to 31; 0 would shift by 32, which is undefined for a 32-bit value.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// memcpy allows any alignment of p. The unconditional byte swap presumes a little-endian
// processor, here and in store_be32.
inline uint32_t load_be32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

inline void store_be32(uint8_t *p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline uint32_t big_sigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t big_sigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t small_sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t small_sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
// Takes f's bit where e is 1 and g's where e is 0: with e = 1, g ^ (f ^ g) leaves f.
inline uint32_t choose(uint32_t e, uint32_t f, uint32_t g) { return g ^ (e & (f ^ g)); }
inline uint32_t majority(uint32_t a, uint32_t b, uint32_t c) { return (a & b) | (c & (a | b)); }

// One round with the working variables renamed instead of shifted: the
// caller rotates the argument order, so all eight stay in registers.
#define KRX_SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                        \
    do {                                                                      \
        uint32_t t1 = (h) + big_sigma1(e) + choose((e), (f), (g)) + (k) + (w); \
        (d) += t1;                                                            \
        (h) = t1 + big_sigma0(a) + majority((a), (b), (c));                   \
    } while (0)

// Eight rounds i..i+7; after them the names are back in their first order.
#define KRX_SHA256_EIGHT(i, W)                                          \
    KRX_SHA256_ROUND(a, b, c, d, e, f, g, h, K[(i) + 0], W((i) + 0)); \
    KRX_SHA256_ROUND(h, a, b, c, d, e, f, g, K[(i) + 1], W((i) + 1)); \
    KRX_SHA256_ROUND(g, h, a, b, c, d, e, f, K[(i) + 2], W((i) + 2)); \
    KRX_SHA256_ROUND(f, g, h, a, b, c, d, e, K[(i) + 3], W((i) + 3)); \
    KRX_SHA256_ROUND(e, f, g, h, a, b, c, d, K[(i) + 4], W((i) + 4)); \
    KRX_SHA256_ROUND(d, e, f, g, h, a, b, c, K[(i) + 5], W((i) + 5)); \
    KRX_SHA256_ROUND(c, d, e, f, g, h, a, b, K[(i) + 6], W((i) + 6)); \
    KRX_SHA256_ROUND(b, c, d, e, f, g, h, a, K[(i) + 7], W((i) + 7))

// Rounds 0..15 take the block's words; later rounds extend the schedule in
// a ring of sixteen words.
#define KRX_SHA256_LOAD(j) (w[j] = load_be32(block + 4 * (j)))
// Before the update, slot j & 15 still holds the word from sixteen rounds back, so += supplies
// that term. Round 16 adds to w[0] from w[14], w[9] and w[1]. As this changes w, the round macro
// must use its word argument exactly once, and rounds must run in order.
#define KRX_SHA256_EXTEND(j)                                                          \
    (w[(j) & 15] += small_sigma1(w[((j) - 2) & 15]) + w[((j) - 7) & 15] +            \
                    small_sigma0(w[((j) - 15) & 15]))

// Updates state in place, block after block; with blocks 0 it touches neither state nor block, so
// empty input passes through.
void compress(uint32_t state[8], const uint8_t *block, size_t blocks) {
    uint32_t w[16];
    for (; blocks > 0; --blocks, block += BLOCK) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        KRX_SHA256_EIGHT(0, KRX_SHA256_LOAD);
        KRX_SHA256_EIGHT(8, KRX_SHA256_LOAD);
        KRX_SHA256_EIGHT(16, KRX_SHA256_EXTEND);
        KRX_SHA256_EIGHT(24, KRX_SHA256_EXTEND);
        KRX_SHA256_EIGHT(32, KRX_SHA256_EXTEND);
        KRX_SHA256_EIGHT(40, KRX_SHA256_EXTEND);
        KRX_SHA256_EIGHT(48, KRX_SHA256_EXTEND);
        KRX_SHA256_EIGHT(56, KRX_SHA256_EXTEND);
        // Adding in the block's starting values is what chains the blocks. The names match the
        // state slots again because every group of eight rounds restores their order.
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
    }
}

#undef KRX_SHA256_EXTEND
#undef KRX_SHA256_LOAD
#undef KRX_SHA256_EIGHT
#undef KRX_SHA256_ROUND

}  // namespace

Sha256Digest sha256(const void *data, size_t len) noexcept {
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t state[8];
    std::memcpy(state, INITIAL_STATE, sizeof state);

    size_t whole = len / BLOCK;
    compress(state, bytes, whole);

    // The tail, the 0x80 marker, zeros and the bit length fill one or two
    // final blocks.
    uint8_t last[2 * BLOCK] = {};
    size_t tail = len % BLOCK;
    // Skipped for an empty tail, so a null data pointer with len 0 never reaches memcpy.
    if (tail > 0) std::memcpy(last, bytes + whole * BLOCK, tail);
    last[tail] = 0x80;
    // The marker and the 8 length bytes need 9 bytes after the tail. A tail of 55 fills one block
    // exactly (55 + 1 + 8 = 64); a tail of 56 needs a second.
    size_t last_len = tail < BLOCK - 8 ? BLOCK : 2 * BLOCK;
    // The length counts the whole message in bits, not just the tail, and goes big-endian into the
    // last 8 bytes: 3 bytes give 24.
    uint64_t bits = static_cast<uint64_t>(len) << 3;
    store_be32(last + last_len - 8, static_cast<uint32_t>(bits >> 32));
    store_be32(last + last_len - 4, static_cast<uint32_t>(bits));
    compress(state, last, last_len / BLOCK);

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) store_be32(digest.data() + 4 * i, state[i]);
    return digest;
}

// Writes exactly 64 characters and no terminating NUL, so callers must compare or copy by length.
void sha256_hex(const Sha256Digest &digest, char out[64]) noexcept {
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < digest.size(); ++i) {
        // High half first: byte 0xA5 becomes "a5".
        out[2 * i] = DIGITS[digest[i] >> 4];
        out[2 * i + 1] = DIGITS[digest[i] & 0xF];
    }
}

}  // namespace krx
