// The CLAP entry records under test: the plug-in's code linked into the test
// ("core", sanitised with the tests) and every build this processor runs,
// loaded with dlopen. Handles stay open for the rest of the process.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/entry.h"
#include "tests/plugin/build_files.h"

namespace krx::test {

struct EntryUnderTest {
    std::string name;
    const clap_plugin_entry *entry;
};

inline const clap_plugin_entry *load_build_entry(const BuildFile &build) {
    void *handle = ::dlopen(build.path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        ADD_FAILURE() << build.name << ": " << ::dlerror();
        return nullptr;
    }
    auto *entry = static_cast<const clap_plugin_entry *>(::dlsym(handle, "clap_entry"));
    EXPECT_NE(entry, nullptr) << build.name;
    return entry;
}

inline std::vector<EntryUnderTest> entries_under_test() {
    std::vector<EntryUnderTest> out{{"core", &clap_entry}};
    for (const BuildFile &build : BUILD_FILES) {
        if (!cpu_runs_level(build.level)) continue;
        if (const clap_plugin_entry *entry = load_build_entry(build)) out.push_back({build.name, entry});
    }
    return out;
}

}  // namespace krx::test
