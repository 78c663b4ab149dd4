// The module's three exports, bound to the loader's LOADER_ENTRY. Loading
// the module runs nothing: the front's state is constant-initialised.
#include "front/front.h"
#include "loader/process_loader.h"

namespace {
constinit krx::front::Front FRONT{};
}

extern "C" {

__attribute__((visibility("default"))) bool ModuleEntry(void *library_handle) noexcept {
    return krx::front::front_module_entry(FRONT, library_handle);
}

__attribute__((visibility("default"))) bool ModuleExit() noexcept {
    return krx::front::front_module_exit(FRONT);
}

__attribute__((visibility("default"))) vst3::FUnknown *GetPluginFactory() noexcept {
    return krx::front::front_get_factory(FRONT, &LOADER_ENTRY);
}

}  // extern "C"
