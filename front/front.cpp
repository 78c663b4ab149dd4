#include "front/front.h"

#include <dlfcn.h>

#include <cstdlib>

#include "front/library.h"
#include "front/plugin_factory.h"

namespace krx::front {
namespace {

// A host may still hold factory references, so the factory is detached before the library its
// plug-in pointer came from is deleted. Nulling both pointers makes a repeat harmless and lets a
// later request start afresh.
void run_terminators(Front &front) {
    if (front.factory) {
        detach_plugin_factory(*front.factory);
        front.factory->vtbl->release(front.factory);
        front.factory = nullptr;
    }
    delete front.library;
    front.library = nullptr;
}

// The factory for a usable library, with the front's reference; null when
// the library has no plug-in factory.
PluginFactory *factory_for(const Library &library) {
    const clap_plugin_factory *plugins = library.plugin_factory();
    if (!plugins) return nullptr;
    return make_plugin_factory(describe_plugins(*plugins, library.vst3_info()), plugins);
}

}  // namespace

std::string own_module_path() {
    Dl_info info{};
    // An address inside this function makes dladdr report the module containing it, not the host's
    // executable.
    void *code = reinterpret_cast<void *>(&own_module_path);
    if (dladdr(code, &info) == 0 || !info.dli_fname) return "";
    return info.dli_fname;
}

bool front_module_entry(Front &front, void *) noexcept {
    std::lock_guard lock(front.mutex);
    ++front.entries;
    return true;
}

bool front_module_exit(Front &front) noexcept {
    std::lock_guard lock(front.mutex);
    // The test keeps the unsigned count from wrapping below zero.
    if (front.entries > 0) --front.entries;
    if (front.entries == 0) run_terminators(front);
    return true;
}

vst3::FUnknown *front_get_factory(Front &front, const clap_plugin_entry *entry) noexcept {
    std::lock_guard lock(front.mutex);
    if (!entry) return nullptr;
    if (!front.library) {
        try {
            front.library = new Library(entry, own_module_path());
            if (front.library->usable()) front.factory = factory_for(*front.library);
        } catch (...) {
            // Memory exhausted while the library object or the class table
            // was made: the process ends here, before anything unwinds into
            // the host, and without the runtime's "terminate called ..." on
            // standard error.
            std::abort();
        }
    }
    if (!front.factory) return nullptr;
    front.factory->vtbl->addRef(front.factory);
    return front.factory;
}

}  // namespace krx::front
