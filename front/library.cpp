/*
 * Takes a CLAP entry record through init, factory queries and deinit. Each answer is kept in the
 * slot with the index of its FACTORY_IDS row, and the typed accessors only cast those slots.
 */
#include "front/library.h"

namespace krx::front {

Library::Library(const clap_plugin_entry *entry, const std::string &module_path) : entry_(entry) {
    if (entry_->clap_version.major == 0) return;
    init_called_ = true;
    usable_ = entry_->init && entry_->init(module_path.c_str());
    if (usable_ && entry_->get_factory) ask_factories();
}

Library::~Library() {
    if (init_called_ && entry_->deinit) entry_->deinit();
}

void Library::ask_factories() {
    for (size_t row = 0; row < FACTORY_IDS.size(); ++row) {
        const FactoryId &f = FACTORY_IDS[row];
        // A conditional row is skipped once the row it names has an answer. The named row must
        // come earlier in the table, since a later one is still null here.
        if (f.only_when_null != ALWAYS && factories_[f.only_when_null] != nullptr) continue;
        factories_[row] = entry_->get_factory(f.id);
    }
}

const clap_plugin_factory *Library::plugin_factory() const {
    return static_cast<const clap_plugin_factory *>(factories_[PLUGIN_FACTORY_ROW]);
}

const clap_plugin_factory_as_vst3 *Library::vst3_info() const {
    const void *info = factories_[VST3_INFO_V1_ROW] ? factories_[VST3_INFO_V1_ROW]
                                                    : factories_[VST3_INFO_V0_ROW];
    return static_cast<const clap_plugin_factory_as_vst3 *>(info);
}

}  // namespace krx::front
