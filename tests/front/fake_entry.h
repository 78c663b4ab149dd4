// A CLAP entry record for driving the front in-process: it records every
// call in order and answers from a table that each test sets up. The fake
// plug-in factory reports one plug-in shaped like the real one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "abi/clap.h"

namespace krx::test {

struct FakeEntry {
    std::vector<std::string> calls;  // "init", "get_factory <id>", "deinit"
    std::vector<std::string> init_paths;
    bool init_result = true;
    std::map<std::string, const void *> answers;  // get_factory answers by id
    // create_plugin
    std::vector<std::string> created_ids;
    std::vector<const clap_host *> created_hosts;
    const clap_plugin *made = nullptr;
    int destroyed = 0;
};

inline FakeEntry fake;

inline bool fake_init(const char *path) {
    fake.calls.push_back("init");
    fake.init_paths.push_back(path ? path : "(null)");
    return fake.init_result;
}
inline void fake_deinit() { fake.calls.push_back("deinit"); }
inline const void *fake_get_factory(const char *id) {
    fake.calls.push_back(std::string("get_factory ") + id);
    auto it = fake.answers.find(id);
    return it == fake.answers.end() ? nullptr : it->second;
}

inline clap_plugin_entry fake_entry(uint32_t major = 1) {
    return {{major, 2, 2}, fake_init, fake_deinit, fake_get_factory};
}

// The plug-in factory: plugin_count descriptors, all the same one.
inline const char *const FAKE_FEATURES[] = {"audio-effect", "stereo", "limiter", nullptr};
inline clap_plugin_descriptor fake_descriptor = {
    {1, 2, 2}, "com.tov-plugin.krx-dal", "KRX-DAL", "TOV Plugin", "https://tov.example/krx",
    "", "", "0.15.5", "Carbon mic preamp + opto peak limiter", FAKE_FEATURES};
inline uint32_t plugin_count = 1;

inline uint32_t fake_count(const clap_plugin_factory *) { return plugin_count; }
inline const clap_plugin_descriptor *fake_describe(const clap_plugin_factory *, uint32_t index) {
    return index < plugin_count ? &fake_descriptor : nullptr;
}
inline const clap_plugin *fake_create(const clap_plugin_factory *, const clap_host *host, const char *id) {
    fake.created_ids.push_back(id ? id : "(null)");
    fake.created_hosts.push_back(host);
    return fake.made;
}
inline const clap_plugin_factory FAKE_PLUGINS = {fake_count, fake_describe, fake_create};

// The VST3 information record.
inline constexpr uint8_t FAKE_CID[16] = {'P', 'V', 'O', 'T', 'u', 'l', 'i', 'g',
                                         'n', 'K', 'R', 'X', '-', 'D', 'A', 'L'};
inline clap_plugin_info_as_vst3 fake_vst3_plugin = {"TOV Plugin", FAKE_CID, "Fx|Dynamics"};
inline const clap_plugin_info_as_vst3 *fake_vst3_info(const clap_plugin_factory_as_vst3 *, uint32_t index) {
    return index < plugin_count ? &fake_vst3_plugin : nullptr;
}
inline clap_plugin_factory_as_vst3 fake_vst3 = {"TOV Plugin", "https://tov.example", "help@tov.example",
                                                fake_vst3_info};

// What a build answers: the plug-in factory and the VST3 record "/0".
inline void answer_like_a_build() {
    fake.answers["clap.plugin-factory"] = &FAKE_PLUGINS;
    fake.answers["clap.plugin-factory-info-as-vst3/0"] = &fake_vst3;
}

}  // namespace krx::test
