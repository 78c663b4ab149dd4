/*
 * Implements the VST3 class factory as a hand-filled function table over a reference-counted
 * object. Class listings are built from the stored class table, while instance creation goes
 * through the atomic plugins pointer. An object starts with one reference and deletes itself when
 * the last one is released.
 */
#include "front/plugin_factory.h"

#include <cstring>
#include <utility>

#include "plugin/identity.h"

namespace krx::front {
namespace {

using vst3::tresult;

// The downcast holds because FACTORY_VTBL is installed only on objects that make_plugin_factory
// allocates as PluginFactory.
PluginFactory &self_of(vst3::FUnknown *self) { return *static_cast<PluginFactory *>(self); }

bool same_id(const uint8_t *a, const vst3::Iid &b) { return std::memcmp(a, b.bytes, 16) == 0; }

bool answers(const uint8_t *iid) {
    return same_id(iid, vst3::FUNKNOWN_IID) || same_id(iid, vst3::IPLUGINFACTORY_IID) ||
           same_id(iid, vst3::IPLUGINFACTORY2_IID) || same_id(iid, vst3::IPLUGINFACTORY3_IID);
}

uint32_t add_ref(vst3::FUnknown *self) noexcept { return ++self_of(self).refs; }

uint32_t release(vst3::FUnknown *self) noexcept {
    PluginFactory &f = self_of(self);
    // Keeps the value returned by the atomic decrement instead of reading refs again, so when
    // several threads release at once only one of them sees 0 and deletes.
    const uint32_t left = --f.refs;
    if (left == 0) delete &f;
    return left;
}

tresult query_interface(vst3::FUnknown *self, const vst3::TUID iid, void **obj) noexcept {
    if (!obj) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (!iid || !answers(iid)) return vst3::kNoInterface;
    // The caller gets a reference of its own with the pointer and has to release it.
    add_ref(self);
    *obj = self;
    return vst3::kResultOk;
}

tresult get_factory_info(vst3::FUnknown *self, vst3::PFactoryInfo *info) noexcept {
    if (!info) return vst3::kInvalidArgument;
    *info = factory_info(self_of(self).table.factory);
    return vst3::kResultOk;
}

int32_t count_classes(vst3::FUnknown *self) noexcept {
    return static_cast<int32_t>(self_of(self).table.classes.size());
}

// The class at index, or null for an index out of range.
const PluginClass *class_at(vst3::FUnknown *self, int32_t index) {
    const auto &classes = self_of(self).table.classes;
    if (index < 0 || static_cast<size_t>(index) >= classes.size()) return nullptr;
    return &classes[static_cast<size_t>(index)];
}

// One body serves the three class-information slots. Because fill is a template argument, each
// instantiation is a plain function with the signature its slot needs.
template <typename Info, Info (*fill)(const PluginClass &)>
tresult get_class(vst3::FUnknown *self, int32_t index, Info *info) noexcept {
    const PluginClass *c = class_at(self, index);
    if (!c || !info) return vst3::kInvalidArgument;
    *info = fill(*c);
    return vst3::kResultOk;
}

// Compares raw bytes over the full length of the stored id, so cid must point to at least that
// many bytes and needs no terminator. If two classes share an id, the first one wins.
const PluginClass *class_by_cid(vst3::FUnknown *self, const char *cid) {
    for (const PluginClass &c : self_of(self).table.classes)
        if (std::memcmp(c.cid.data(), cid, c.cid.size()) == 0) return &c;
    return nullptr;
}

// A plug-in that was made but cannot be presented is destroyed at once.
void destroy_plugin(const clap_plugin *plugin) {
    void (*destroy)(const clap_plugin *) = nullptr;
    static_assert(sizeof destroy == sizeof plugin->destroy);
    // Copying the pointer's bytes avoids a conversion from the member's declared type; the
    // assertion above checks that the sizes agree.
    std::memcpy(&destroy, &plugin->destroy, sizeof destroy);
    if (destroy) destroy(plugin);
}

// The build makes no plug-in object in this release, and the front has no
// VST3 component to present one with: a made plug-in is destroyed and the
// call fails with kNotImplemented; no plug-in made gives kResultFalse.
tresult create_instance(vst3::FUnknown *self, const char *cid, const char *iid, void **obj) noexcept {
    if (!obj) return vst3::kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return vst3::kInvalidArgument;
    // The lookup needs only the class table, so an unknown id gives kNoInterface even after a
    // detach.
    const PluginClass *c = class_by_cid(self, cid);
    if (!c) return vst3::kNoInterface;
    // Loaded once into a local, so the null test and the call use the same pointer even if
    // detach_plugin_factory stores null in between.
    const clap_plugin_factory *plugins = self_of(self).plugins.load();
    if (!plugins || !plugins->create_plugin) return vst3::kNotInitialized;
    const clap_plugin *plugin = plugins->create_plugin(plugins, &FRONT_HOST, c->plugin_id.c_str());
    if (!plugin) return vst3::kResultFalse;
    destroy_plugin(plugin);
    return vst3::kNotImplemented;
}

tresult set_host_context(vst3::FUnknown *, vst3::FUnknown *) noexcept { return vst3::kResultOk; }

// Hosts call these functions by position, so the order of the entries is part of the binary
// interface.
constexpr vst3::PluginFactoryVtbl FACTORY_VTBL = {
    query_interface,
    add_ref,
    release,
    get_factory_info,
    count_classes,
    get_class<vst3::PClassInfo, class_info>,
    create_instance,
    get_class<vst3::PClassInfo2, class_info2>,
    get_class<vst3::PClassInfoW, class_info_unicode>,
    set_host_context,
};

const void *host_extension(const clap_host *, const char *) noexcept { return nullptr; }
void host_request(const clap_host *) noexcept {}

}  // namespace

// The initialisers are positional and must follow the member order of clap_host. The three request
// members share one function that does nothing.
constinit const clap_host FRONT_HOST = {
    CLAP_VERSION_1_2_2,   nullptr,      "KRX-DAL VST3 front", plugin::PLUGIN_VENDOR, "",
    plugin::PLUGIN_VERSION, host_extension, host_request,        host_request,          host_request,
};

PluginFactory *make_plugin_factory(ClassTable table, const clap_plugin_factory *plugins) {
    auto *f = new PluginFactory;
    f->vtbl = &FACTORY_VTBL;
    f->refs = 1;
    f->table = std::move(table);
    f->plugins = plugins;
    return f;
}

// Only this pointer changes: the reference count and class table stay, so a host can still list
// classes and release the factory.
void detach_plugin_factory(PluginFactory &factory) noexcept { factory.plugins = nullptr; }

}  // namespace krx::front
