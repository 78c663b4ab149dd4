// The factory ids the front asks a CLAP entry for, in the order it asks.
#pragma once

#include <array>
#include <cstddef>

namespace krx::front {

inline constexpr size_t ALWAYS = static_cast<size_t>(-1);

struct FactoryId {
    const char *id;
    // ALWAYS, or the row whose null answer is the condition for asking this one.
    size_t only_when_null;
};

inline constexpr std::array<FactoryId, 9> FACTORY_IDS = {{
    {"clap.plugin-factory", ALWAYS},
    {"clap.plugin-factory-info-as-vst3/1", ALWAYS},
    {"clap.plugin-factory-info-as-vst3/0", 1},
    {"clap.plugin-factory-info-as-auv2.draft0", ALWAYS},
    {"clap.plugin-factory-info-as-auv2-legacy/0", ALWAYS},
    {"clap.plugin-factory-info-as-aax/1", ALWAYS},
    {"org.ara-audio.ara.factory/2", ALWAYS},
    {"clap.preset-discovery-factory/2", ALWAYS},
    {"clap.preset-discovery-factory/draft-2", 7},
}};

// Rows of the table by meaning.
inline constexpr size_t PLUGIN_FACTORY_ROW = 0;
inline constexpr size_t VST3_INFO_V1_ROW = 1;
inline constexpr size_t VST3_INFO_V0_ROW = 2;

}  // namespace krx::front
