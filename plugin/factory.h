// The two factory records a build answers.
#pragma once

#include "abi/clap.h"

namespace krx::plugin {

// "clap.plugin-factory": static; one plug-in, which this release cannot
// instantiate (create_plugin logs a warning and returns null).
const clap_plugin_factory *plugin_factory() noexcept;

// "clap.plugin-factory-info-as-vst3/0": made on the first request and kept
// for the life of the process.
const clap_plugin_factory_as_vst3 *vst3_factory_info() noexcept;

}  // namespace krx::plugin
