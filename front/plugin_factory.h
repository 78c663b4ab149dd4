// The module's VST3 plug-in factory: one object whose ten-slot table answers
// FUnknown, IPluginFactory, IPluginFactory2 and IPluginFactory3 with the same
// pointer.
#pragma once

#include <atomic>
#include <cstdint>

#include "abi/clap.h"
#include "abi/vst3.h"
#include "front/class_table.h"

namespace krx::front {

struct PluginFactory : vst3::FUnknown {
    std::atomic<uint32_t> refs;
    ClassTable table;
    // The CLAP factory that makes instances; null once its library is gone.
    std::atomic<const clap_plugin_factory *> plugins;
};

// A new factory holding one reference (the caller's).
PluginFactory *make_plugin_factory(ClassTable table, const clap_plugin_factory *plugins);

// Cuts the factory off from its CLAP factory: later createInstance calls
// fail with kNotInitialized. For when the library object goes away while a
// host still holds references.
void detach_plugin_factory(PluginFactory &factory) noexcept;

// The record that createInstance hands to create_plugin: CLAP 1.2.2, no
// extensions, requests ignored.
extern const clap_host FRONT_HOST;

}  // namespace krx::front
