// The cache-folder route: a verified copy of a build in a per-user folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "loader/build_record.h"
#include "loader/route.h"

namespace krx {

// The cache folder by the folder rule (TOV_SIMD_CACHE, XDG_CACHE_HOME, HOME),
// or nothing when none of the three is usable.
std::optional<std::string> cache_folder();

// base and name joined with one "/", none for an empty base or a base that
// already ends in "/".
std::string join_path(std::string_view base, std::string_view name);

// "{sha256_hex}.so", the name of a build's copy in the cache folder.
std::string copy_file_name(const BuildRecord &build);

// On success the entry with label "cache" (memfd_error dropped); on failure
// "{memfd_error}; cache: {step error}" or "{memfd_error}; {lookup error}".
RouteOutcome cache_route(const BuildRecord &build, std::string memfd_error);

}  // namespace krx
