// The usable level: the detected level, lowered by TOV_SIMD, kept for the process.
#include <cstring>
#include <string>

#include "loader/os.h"
#include "loader/simd_level.h"

namespace krx {

constinit std::atomic<uint8_t> USABLE_LEVEL_CACHE{0};

SimdLevel choose_usable_level(SimdLevel detected, const char *value, size_t len) noexcept {
    if (value == nullptr || !is_valid_utf8(value, len)) return detected;
    SimdLevel wanted = parse_simd_override(value, len);
    if (wanted == 0 || wanted > detected) return detected;
    return wanted;
}

SimdLevel usable_simd_level() {
    SimdLevel cached = USABLE_LEVEL_CACHE.load(std::memory_order_relaxed);
    if (cached != 0) return cached;
    SimdLevel detected = detect_cpu_level();
    const char *raw = os().getenv("TOV_SIMD");
    SimdLevel usable = detected;
    if (raw != nullptr) {
        // The environment's storage may change under a later setenv.
        std::string value(raw, std::strlen(raw));
        usable = choose_usable_level(detected, value.data(), value.size());
    }
    USABLE_LEVEL_CACHE.store(usable, std::memory_order_relaxed);
    return usable;
}

}  // namespace krx
