// What a route (memory file or cache folder) yields for one build.
#pragma once

#include <string>

#include "abi/clap.h"

namespace krx {

// Either the loaded build's entry record with the route's label, or an owned
// error text. entry is null exactly when the route failed.
struct RouteOutcome {
    const clap_plugin_entry *entry = nullptr;
    const char *label = nullptr;  // "memfd" or "cache" on success
    std::string error;            // empty on success

    bool ok() const noexcept { return entry != nullptr; }
};

// What the entry lookup yields for one dlopen result.
struct LookupResult {
    const clap_plugin_entry *entry = nullptr;  // null on failure
    std::string error;
};

}  // namespace krx
