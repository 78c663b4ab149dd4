// The cache folder rule and path joining against the reference model, for
// arbitrary bytes in TOV_SIMD_CACHE, XDG_CACHE_HOME and HOME.
//
// Input: one byte of presence flags, then the three values separated by
// 0x00 bytes (a value cannot hold NUL, as an environment value cannot).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/reference_models.h"
#include "loader/cache_route.h"
#include "loader/os.h"

namespace {

std::optional<std::string> vars[3];

char *fake_getenv(const char *name) {
    static const char *const names[3] = {"TOV_SIMD_CACHE", "XDG_CACHE_HOME", "HOME"};
    for (int k = 0; k < 3; ++k)
        if (std::strcmp(name, names[k]) == 0) return vars[k] ? vars[k]->data() : nullptr;
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    for (int k = 0; k < 3; ++k) {
        size_t cut = rest.find('\0');
        std::string value = rest.substr(0, cut);
        rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
        vars[k] = (data[0] >> k) & 1 ? std::optional<std::string>(value) : std::nullopt;
    }
    krx::os().getenv = fake_getenv;
    std::optional<std::string> got = krx::cache_folder();
    krx::os().getenv = krx::REAL_OS.getenv;
    if (got != krx::ref::cache_folder(vars[0], vars[1], vars[2])) std::abort();

    std::string base = vars[0].value_or(""), name = vars[1].value_or("x");
    if (krx::join_path(base, name) != krx::ref::join(base, name)) std::abort();
    return 0;
}
