// TOV_SIMD's meaning against the reference model, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/reference_models.h"
#include "loader/simd_level.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string value(reinterpret_cast<const char *>(data), size);
    bool valid = krx::is_valid_utf8(value.data(), value.size());
    if (valid != krx::ref::valid_utf8(value)) std::abort();
    if (!valid) return 0;  // the loader ignores such a value before parsing
    int got = krx::parse_simd_override(value.data(), value.size());
    if (got != krx::ref::simd_override(value)) std::abort();
    return 0;
}
