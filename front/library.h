// The front's library object: one CLAP entry record in use, from its init
// to its deinit.
#pragma once

#include <array>
#include <string>

#include "abi/clap.h"
#include "front/factory_ids.h"

namespace krx::front {

class Library {
public:
    // Reads the record's version; when its major number is not 0, calls init
    // once with module_path and, only when that returned true, get_factory
    // for each row of FACTORY_IDS in order, keeping every answer. A null
    // member counts as an init that returned false, a get_factory that
    // answers null, a deinit that does nothing.
    Library(const clap_plugin_entry *entry, const std::string &module_path);
    // Calls deinit exactly once when init was called, whatever it returned.
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // init was called and returned true.
    bool usable() const { return usable_; }
    // The answer kept for a row of FACTORY_IDS (null when not asked).
    const void *factory(size_t row) const { return factories_[row]; }
    const clap_plugin_factory *plugin_factory() const;
    // The VST3 information record: the "/1" answer read through the leading
    // members it shares with "/0", else the "/0" answer; null when neither.
    const clap_plugin_factory_as_vst3 *vst3_info() const;

private:
    void ask_factories();

    const clap_plugin_entry *entry_;
    bool init_called_ = false;
    bool usable_ = false;
    std::array<const void *, FACTORY_IDS.size()> factories_{};
};

}  // namespace krx::front
