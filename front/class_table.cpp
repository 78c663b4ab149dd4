/*
 * Turns a CLAP factory's descriptors and the matching VST3 records into a table of owned strings,
 * then fills the VST3 information structures from that table. describe_plugins walks the plug-ins
 * once, pairing descriptor and record by index. The later functions read just the table's entries,
 * so they make no call into the plug-in factory. Each starts from zeroed memory and then writes
 * its fields, so the clearing has to come first.
 */
#include "front/class_table.h"

#include <algorithm>
#include <cstring>

#include "front/text_fields.h"

namespace krx::front {
namespace {

// Only null selects the fallback; an empty string counts as an answer and is kept. The fallback is
// built by the caller even when it goes unused.
std::string text_or(const char *text, const std::string &fallback) {
    return text ? std::string(text) : fallback;
}

// The list ends at a null pointer: {"synth", "stereo", null} gives "synth|stereo". A null list
// gives "".
std::string joined_features(const char *const *features) {
    std::string out;
    for (; features && *features; ++features) {
        if (!out.empty()) out += '|';
        out += *features;
    }
    return out;
}

const clap_plugin_info_as_vst3 *vst3_record(const clap_plugin_factory_as_vst3 *vst3, uint32_t index) {
    return vst3 && vst3->get_vst3_info ? vst3->get_vst3_info(vst3, index) : nullptr;
}

// Returns false before writing to out, so a rejected plug-in leaves no half-filled class.
// componentId must point to at least 16 bytes, the size of cid.
bool make_class(const clap_plugin_descriptor *d, const clap_plugin_info_as_vst3 *info, PluginClass &out) {
    if (!d || !d->id || !info || !info->componentId) return false;
    std::copy_n(info->componentId, out.cid.size(), out.cid.begin());
    out.plugin_id = d->id;
    out.name = text_or(d->name, "");
    out.sub_categories = text_or(info->features, joined_features(d->features));
    out.vendor = text_or(info->vendor, text_or(d->vendor, ""));
    out.version = text_or(d->version, "");
    return true;
}

FactoryText factory_text(const clap_plugin_factory_as_vst3 *vst3, const clap_plugin_descriptor *first) {
    const std::string vendor = first ? text_or(first->vendor, "") : "";
    const std::string url = first ? text_or(first->url, "") : "";
    if (!vst3) return {vendor, url, ""};
    return {text_or(vst3->vendor, vendor), text_or(vst3->vendor_url, url), text_or(vst3->email_contact, "")};
}

// Works for the three class structures because they share these member names. The id is copied as
// raw bytes, not as text.
template <typename Info>
void put_common(const PluginClass &c, Info &info) {
    std::copy(c.cid.begin(), c.cid.end(), info.cid);
    info.cardinality = vst3::kManyInstances;
    put_text(info.category, CLASS_CATEGORY);
}

}  // namespace

ClassTable describe_plugins(const clap_plugin_factory &plugins, const clap_plugin_factory_as_vst3 *vst3) {
    ClassTable table;
    const bool readable = plugins.get_plugin_count && plugins.get_plugin_descriptor;
    const uint32_t count = readable ? plugins.get_plugin_count(&plugins) : 0;
    const clap_plugin_descriptor *first = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor *d = plugins.get_plugin_descriptor(&plugins, i);
        // The first descriptor that isn't null supplies the factory fallbacks, even if its plug-in
        // makes no class.
        if (!first) first = d;
        PluginClass c;
        // A skipped plug-in closes the gap: if plug-in 1 of 0, 1, 2 has no component id, classes 0
        // and 1 are plug-ins 0 and 2. A class index is therefore not a CLAP index, and plugin_id
        // is the link back.
        if (make_class(d, vst3_record(vst3, i), c)) table.classes.push_back(std::move(c));
    }
    table.factory = factory_text(vst3, first);
    return table;
}

vst3::PFactoryInfo factory_info(const FactoryText &text) {
    vst3::PFactoryInfo info;
    std::memset(&info, 0, sizeof info);
    put_text(info.vendor, text.vendor);
    put_text(info.url, text.url);
    put_text(info.email, text.email);
    info.flags = vst3::kUnicode;
    return info;
}

vst3::PClassInfo class_info(const PluginClass &c) {
    vst3::PClassInfo info;
    std::memset(&info, 0, sizeof info);
    put_common(c, info);
    put_text(info.name, c.name);
    return info;
}

vst3::PClassInfo2 class_info2(const PluginClass &c) {
    vst3::PClassInfo2 info;
    std::memset(&info, 0, sizeof info);
    put_common(c, info);
    put_text(info.name, c.name);
    info.classFlags = 0;
    put_text(info.subCategories, c.sub_categories);
    put_text(info.vendor, c.vendor);
    put_text(info.version, c.version);
    put_text(info.sdkVersion, SDK_VERSION);
    return info;
}

vst3::PClassInfoW class_info_unicode(const PluginClass &c) {
    vst3::PClassInfoW info;
    std::memset(&info, 0, sizeof info);
    put_common(c, info);
    // Name, vendor and versions are UTF-16 here, while category and sub-categories go through
    // put_text as in the other structures.
    put_utf16(info.name, c.name);
    info.classFlags = 0;
    put_text(info.subCategories, c.sub_categories);
    put_utf16(info.vendor, c.vendor);
    put_utf16(info.version, c.version);
    put_utf16(info.sdkVersion, SDK_VERSION);
    return info;
}

}  // namespace krx::front
