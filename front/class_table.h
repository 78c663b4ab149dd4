// What the VST3 factory tells a host, taken from a CLAP plug-in factory and
// its VST3 information record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/clap.h"
#include "abi/vst3.h"

namespace krx::front {

inline constexpr char CLASS_CATEGORY[] = "Audio Module Class";
inline constexpr char SDK_VERSION[] = "VST 3.8.0";

struct FactoryText {
    std::string vendor, url, email;
};

// One VST3 class per CLAP plug-in; texts UTF-8.
struct PluginClass {
    std::array<uint8_t, 16> cid;
    std::string plugin_id;       // what create_plugin is asked for
    std::string name;
    std::string sub_categories;  // "A|B"
    std::string vendor;
    std::string version;
};

struct ClassTable {
    FactoryText factory;
    std::vector<PluginClass> classes;
};

// Counts and describes the plug-ins. A class takes its name and version from
// the descriptor, its id, sub-categories and vendor from the plug-in's VST3
// record, where a null member means the descriptor's value (the features
// joined by "|" for the sub-categories). The factory texts come from the VST3
// record, a null member meaning the first plug-in's vendor or web address
// (no contact address). A plug-in without a descriptor, a descriptor id or a
// component id makes no class. vst3 may be null.
ClassTable describe_plugins(const clap_plugin_factory &plugins, const clap_plugin_factory_as_vst3 *vst3);

// The information structures, zero-filled, texts cut to fit.
vst3::PFactoryInfo factory_info(const FactoryText &text);
vst3::PClassInfo class_info(const PluginClass &c);
vst3::PClassInfo2 class_info2(const PluginClass &c);
vst3::PClassInfoW class_info_unicode(const PluginClass &c);

}  // namespace krx::front
