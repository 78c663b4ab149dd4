// The process's loader behind LOADER_ENTRY: constant-initialised static
// data, so loading the module runs nothing.
#include "loader/process_loader.h"

#include "loader/cache_route.h"
#include "loader/embedded_builds.h"
#include "loader/loader.h"
#include "loader/memfd_route.h"
#include "loader/simd_level.h"

namespace krx {
namespace {

constinit const TrialConfig PRODUCTION_TRIAL = {
    EMBEDDED_BUILDS, 4, usable_simd_level, detect_cpu_level, memfd_route, cache_route,
};

// std::mutex is constexpr-constructible and trivially destructible, so this
// needs neither a constructor nor an exit handler.
constinit Loader PROCESS_LOADER = {{}, {}, &PRODUCTION_TRIAL};

}  // namespace

bool entry_init(const char *path) noexcept { return loader_init(PROCESS_LOADER, path); }

const void *entry_get_factory(const char *factory_id) noexcept {
    return loader_get_factory(PROCESS_LOADER, factory_id);
}

void entry_deinit() noexcept { loader_deinit(PROCESS_LOADER); }

}  // namespace krx

extern "C" {
constinit const clap_plugin_entry LOADER_ENTRY = {
    CLAP_VERSION_1_2_2, krx::entry_init, krx::entry_deinit, krx::entry_get_factory,
};
}
