// The build trial: from the usable level down, each build's memory-file
// route then cache-folder route, until one loads; one report line.
#pragma once

#include <cstddef>
#include <string>

#include "loader/build_record.h"
#include "loader/route.h"

namespace krx {

// What a trial works on. Production: EMBEDDED_BUILDS and the real routes and
// levels; tests: fixture builds and injected outcomes.
struct TrialConfig {
    const BuildRecord *builds;
    size_t build_count;
    SimdLevel (*usable_level)();
    SimdLevel (*detected_level)();
    RouteOutcome (*memfd_route)(const BuildRecord &build);
    RouteOutcome (*cache_route)(const BuildRecord &build, std::string memfd_error);
};

// Runs one trial: asks the usable level, then the detected level; tries the
// builds at or below the usable level in table order, each by the memory-file
// route and, only when that failed, by the cache-folder route (which gets the
// memory-file text); composes the report and appends it to TOV_SIMD_LOG's
// file before returning the loaded build's entry, or null when none loaded.
const clap_plugin_entry *run_build_trial(const TrialConfig &config);

// Appends "simd: {report}\n" to the file that TOV_SIMD_LOG names, if any.
// Every failure is silent.
void append_report_line(const std::string &report);

}  // namespace krx
