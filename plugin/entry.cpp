/*
 * Exports the CLAP entry record through which a host sets up the logger and asks for factories.
 * Each id is paired with a function in a table, so a record is fetched only when its id is asked
 * for.
 */
#include "plugin/entry.h"

#include <cstring>

#include "plugin/factory.h"
#include "plugin/logger.h"

namespace {

struct FactoryRoute {
    const char *id;
    const void *(*factory)();
};

// The table needs one function type, and a function returning a typed record pointer does not
// convert to it.
const void *plugin_factory_record() { return krx::plugin::plugin_factory(); }
const void *vst3_info_record() { return krx::plugin::vst3_factory_info(); }

constexpr FactoryRoute FACTORY_ROUTES[] = {
    {CLAP_PLUGIN_FACTORY_ID, plugin_factory_record},
    {CLAP_PLUGIN_FACTORY_INFO_VST3, vst3_info_record},
};

bool entry_init(const char *) noexcept {
    krx::plugin::log_setup();
    return true;
}

void entry_deinit() noexcept {}

const void *entry_get_factory(const char *factory_id) noexcept {
    if (factory_id == nullptr) return nullptr;
    for (const FactoryRoute &route : FACTORY_ROUTES) {
        if (std::strcmp(factory_id, route.id) == 0) return route.factory();
    }
    return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    CLAP_VERSION_1_2_2, entry_init, entry_deinit, entry_get_factory};
