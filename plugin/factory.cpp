/*
 * Answers the two factory records: a constant one describing a single plug-in, and a VST3
 * companion built on first request that reports the same plug-in's component id. Both lead to
 * static data, so a host may keep the pointers while the build stays loaded. Asking for an
 * instance only logs the id and yields null.
 */
#include "plugin/factory.h"

#include <string>

#include "plugin/component_id.h"
#include "plugin/identity.h"
#include "plugin/logger.h"

namespace krx::plugin {
namespace {

constexpr char FACTORY_SOURCE[] = "krx_dal::factory";

constexpr clap_plugin_descriptor DESCRIPTOR = {
    CLAP_VERSION_1_2_2, PLUGIN_ID,  PLUGIN_NAME,    PLUGIN_VENDOR,      PLUGIN_URL,
    PLUGIN_MANUAL_URL,  PLUGIN_CONTACT, PLUGIN_VERSION, PLUGIN_DESCRIPTION, PLUGIN_FEATURES,
};

uint32_t get_plugin_count(const clap_plugin_factory *) noexcept { return 1; }

const clap_plugin_descriptor *get_plugin_descriptor(const clap_plugin_factory *,
                                                    uint32_t index) noexcept {
    return index == 0 ? &DESCRIPTOR : nullptr;
}

const clap_plugin *create_plugin(const clap_plugin_factory *, const clap_host *,
                                 const char *plugin_id) noexcept {
    std::string message = "create_plugin ";
    // Appending a null pointer to a string is undefined, so a null id gets its own text.
    if (plugin_id) message.append("\"").append(plugin_id).append("\"");
    else message.append("(null)");
    log_write(LogLevel::Warn, FACTORY_SOURCE, message.append(": this release makes no plug-in instance"));
    return nullptr;
}

constexpr clap_plugin_factory PLUGIN_FACTORY = {get_plugin_count, get_plugin_descriptor,
                                                create_plugin};

constexpr clap_plugin_info_as_vst3 VST3_INFO = {PLUGIN_VENDOR, COMPONENT_ID.data(),
                                                VST3_SUBCATEGORIES};

const clap_plugin_info_as_vst3 *get_vst3_info(const clap_plugin_factory_as_vst3 *,
                                              uint32_t index) noexcept {
    return index == 0 ? &VST3_INFO : nullptr;
}

}  // namespace

const clap_plugin_factory *plugin_factory() noexcept { return &PLUGIN_FACTORY; }

const clap_plugin_factory_as_vst3 *vst3_factory_info() noexcept {
    // The initialiser runs once even when first calls race, and later calls return the same
    // record. It is never deleted, so no destructor at exit can end it under a caller.
    static const clap_plugin_factory_as_vst3 *const record =
        new clap_plugin_factory_as_vst3{PLUGIN_VENDOR, PLUGIN_URL, PLUGIN_CONTACT, get_vst3_info};
    return record;
}

}  // namespace krx::plugin
