// The repair of dynamic-loader messages against the reference model.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/reference_models.h"
#include "loader/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::string got = krx::repair_utf8(bytes);
    if (got != krx::ref::repair(bytes)) std::abort();
    if (!krx::ref::valid_utf8(got)) std::abort();
    return 0;
}
