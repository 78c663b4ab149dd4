// LOADER_ENTRY: the module's own CLAP entry record, handed to the VST3 front
// in place of a plug-in file's clap_entry, over the process's one Loader.
#pragma once

#include "abi/clap.h"

namespace krx {

// The process's loader, with EMBEDDED_BUILDS and the real routes.
bool entry_init(const char *path) noexcept;
const void *entry_get_factory(const char *factory_id) noexcept;
void entry_deinit() noexcept;

}  // namespace krx

// CLAP 1.2.2; entry_init, entry_deinit, entry_get_factory.
extern "C" const clap_plugin_entry LOADER_ENTRY;
