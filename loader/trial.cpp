#include "loader/trial.h"

#include <utility>

namespace krx {
namespace {

const char *level_name(SimdLevel level) { return LEVEL_NAMES[level - 1]; }

// What loading one build came to: its entry and the route's label, or the
// build's failure text.
struct BuildLoad {
    const clap_plugin_entry *entry;
    const char *label;
    std::string failure;
};

// The memory-file route, then, only when it failed, the cache-folder route,
// which receives the memory-file route's text and composes the failure.
BuildLoad load_build(const TrialConfig &config, const BuildRecord &build) {
    RouteOutcome memfd = config.memfd_route(build);
    if (memfd.ok()) return {memfd.entry, "memfd", {}};
    RouteOutcome cache = config.cache_route(build, std::move(memfd.error));
    if (cache.ok()) return {cache.entry, "cache", {}};
    return {nullptr, nullptr, std::move(cache.error)};
}

}  // namespace

const clap_plugin_entry *run_build_trial(const TrialConfig &config) {
    const SimdLevel usable = config.usable_level();
    const SimdLevel detected = config.detected_level();

    std::string report = "procesor ";
    report += level_name(detected);
    report += ", použiteľné ";
    report += level_name(usable);

    const clap_plugin_entry *loaded = nullptr;
    for (size_t i = 0; i < config.build_count && loaded == nullptr; ++i) {
        const BuildRecord &build = config.builds[i];
        if (build.level > usable) continue;
        BuildLoad load = load_build(config, build);
        if (load.entry == nullptr) {
            report += ", ";
            report += level_name(build.level);
            report += " zlyhala: ";
            report += load.failure;
            continue;
        }
        report += ", verzia ";
        report += level_name(build.level);
        report += " (";
        report += load.label;
        report += ")";
        loaded = load.entry;
    }
    if (loaded == nullptr) report += ", ŽIADNA verzia";

    append_report_line(report);
    return loaded;
}

}  // namespace krx
