// The build's one export: its CLAP entry record.
#pragma once

#include "abi/clap.h"

// init ignores the path, sets up the logger and returns true; deinit does
// nothing; get_factory answers "clap.plugin-factory" and
// "clap.plugin-factory-info-as-vst3/0" and gives null for every other id.
extern "C" const clap_plugin_entry clap_entry;
