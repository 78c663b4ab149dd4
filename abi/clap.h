// The CLAP 1.2.2 plug-in ABI records that the module and its builds speak.
//
// Our own declarations, written from the layouts measured on Linux x86-64
// (LP64, System V): every record is plain C data, pointers are 8 bytes and
// 8-aligned, the version record is three uint32_t. Only the members that this
// module reads or fills are named; the layouts are pinned below so that a
// mistake fails the build instead of a host.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// CLAP version: major, minor, revision. A host uses an entry whose major >= 1.
struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

inline constexpr clap_version CLAP_VERSION_1_2_2 = {1, 2, 2};

// The entry record a CLAP shared object exports as the data symbol
// "clap_entry" (and the loader's own LOADER_ENTRY).
struct clap_plugin_entry {
    clap_version clap_version;
    // [thread-safe] Called once before anything else; path is the plug-in
    // file (or module) path, valid only during the call. true = usable.
    bool (*init)(const char *plugin_path);
    // [thread-safe] Matches one init that returned true.
    void (*deinit)(void);
    // [thread-safe] Returns a factory record for the id, or null. The result
    // is owned by the plug-in and stays valid until deinit.
    const void *(*get_factory)(const char *factory_id);
};

struct clap_host {
    clap_version clap_version;
    void *host_data;
    const char *name;
    const char *vendor;
    const char *url;
    const char *version;
    const void *(*get_extension)(const clap_host *host, const char *extension_id);
    void (*request_restart)(const clap_host *host);
    void (*request_process)(const clap_host *host);
    void (*request_callback)(const clap_host *host);
};

// Static description of one plug-in; strings owned by the plug-in, valid
// until deinit. features is an array ended by a null pointer.
struct clap_plugin_descriptor {
    clap_version clap_version;
    const char *id;
    const char *name;
    const char *vendor;
    const char *url;
    const char *manual_url;
    const char *support_url;
    const char *version;
    const char *description;
    const char *const *features;
};

// What create_plugin returns; this module never makes one, so the members
// stay untyped.
struct clap_plugin {
    const clap_plugin_descriptor *desc;
    void *plugin_data;
    void *init;
    void *destroy;
    void *activate;
    void *deactivate;
    void *start_processing;
    void *stop_processing;
    void *reset;
    void *process;
    void *get_extension;
    void *on_main_thread;
};

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

// "clap.plugin-factory": [main-thread] members; descriptors owned by the
// factory; create_plugin returns null on error.
struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory *factory);
    const clap_plugin_descriptor *(*get_plugin_descriptor)(const clap_plugin_factory *factory,
                                                           uint32_t index);
    const clap_plugin *(*create_plugin)(const clap_plugin_factory *factory, const clap_host *host,
                                        const char *plugin_id);
};

inline constexpr char CLAP_PLUGIN_FACTORY_INFO_VST3[] = "clap.plugin-factory-info-as-vst3/0";

// Per-plug-in VST3 information; a null member means "take the descriptor's".
struct clap_plugin_info_as_vst3 {
    const char *vendor;
    const uint8_t *componentId;  // 16 bytes, copied as they stand into the class id
    const char *features;        // VST3 sub-categories, "A|B"
};

// "clap.plugin-factory-info-as-vst3/0": factory-wide VST3 information.
struct clap_plugin_factory_as_vst3 {
    const char *vendor;
    const char *vendor_url;
    const char *email_contact;
    const clap_plugin_info_as_vst3 *(*get_vst3_info)(const clap_plugin_factory_as_vst3 *factory,
                                                     uint32_t index);
};

}  // extern "C"

static_assert(sizeof(clap_version) == 12 && alignof(clap_version) == 4);

static_assert(sizeof(clap_plugin_entry) == 40 && alignof(clap_plugin_entry) == 8);
static_assert(offsetof(clap_plugin_entry, init) == 16);
static_assert(offsetof(clap_plugin_entry, deinit) == 24);
static_assert(offsetof(clap_plugin_entry, get_factory) == 32);

static_assert(sizeof(clap_plugin_factory) == 24);
static_assert(offsetof(clap_plugin_factory, get_plugin_descriptor) == 8);
static_assert(offsetof(clap_plugin_factory, create_plugin) == 16);

static_assert(sizeof(clap_plugin_descriptor) == 88);
static_assert(offsetof(clap_plugin_descriptor, id) == 16);
static_assert(offsetof(clap_plugin_descriptor, name) == 24);
static_assert(offsetof(clap_plugin_descriptor, vendor) == 32);
static_assert(offsetof(clap_plugin_descriptor, url) == 40);
static_assert(offsetof(clap_plugin_descriptor, manual_url) == 48);
static_assert(offsetof(clap_plugin_descriptor, support_url) == 56);
static_assert(offsetof(clap_plugin_descriptor, version) == 64);
static_assert(offsetof(clap_plugin_descriptor, description) == 72);
static_assert(offsetof(clap_plugin_descriptor, features) == 80);

static_assert(sizeof(clap_host) == 88);
static_assert(offsetof(clap_host, host_data) == 16);
static_assert(offsetof(clap_host, get_extension) == 56);
static_assert(offsetof(clap_host, request_callback) == 80);

static_assert(sizeof(clap_plugin) == 96);
static_assert(offsetof(clap_plugin, on_main_thread) == 88);

static_assert(sizeof(clap_plugin_factory_as_vst3) == 32);
static_assert(offsetof(clap_plugin_factory_as_vst3, vendor_url) == 8);
static_assert(offsetof(clap_plugin_factory_as_vst3, email_contact) == 16);
static_assert(offsetof(clap_plugin_factory_as_vst3, get_vst3_info) == 24);

static_assert(sizeof(clap_plugin_info_as_vst3) == 24);
static_assert(offsetof(clap_plugin_info_as_vst3, componentId) == 8);
static_assert(offsetof(clap_plugin_info_as_vst3, features) == 16);
