/*
 * Picks the cache folder from the environment, first match winning, and names a build's copy after
 * its digest.
 */
#include <string>

#include "loader/cache_route.h"
#include "loader/os.h"

namespace krx {

std::optional<std::string> cache_folder() {
    if (const char *cache = os().getenv("TOV_SIMD_CACHE")) return std::string(cache);
    const char *xdg = os().getenv("XDG_CACHE_HOME");
    // An empty XDG_CACHE_HOME counts as unset and falls through to HOME.
    if (xdg != nullptr && xdg[0] != '\0') return join_path(join_path(xdg, "TOV"), "simd");
    if (const char *home = os().getenv("HOME")) {
        return join_path(join_path(join_path(home, ".cache"), "TOV"), "simd");
    }
    return std::nullopt;
}

std::string join_path(std::string_view base, std::string_view name) {
    std::string joined(base);
    // Both "/a" and "/a/" joined with "b" give "/a/b"; an empty base adds no slash.
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

std::string copy_file_name(const BuildRecord &build) {
    return std::string(build.sha256_hex, build.sha256_hex_len) + ".so";
}

}  // namespace krx
