// The cache-folder route: a build's copy in the cache folder, loaded only
// through the descriptor whose contents matched the build's digest, and
// written through a temporary file of this process's own when it is missing
// or wrong.
#include "loader/cache_route.h"

#include "loader/atomic_copy.h"
#include "loader/descriptor_load.h"
#include "loader/open_verified.h"
#include "loader/os.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

constexpr const char *NO_FOLDER = "nie je prie\xC4\x8Dinok cache (LOCALAPPDATA / HOME)";
constexpr const char *COPY_MISMATCH = "k\xC3\xB3pia v cache nesed\xC3\xAD so SHA-256";

// ".{copy name}.{pid}" in the folder; the copy writer adds a random part and
// ".tmp". Appended piece by piece: GCC 12 at -O3 misreports the chained
// operator+ of a literal and a temporary as an overlapping copy
// (-Werror=restrict).
std::string temporary_stem(const std::string &folder, const BuildRecord &build) {
    std::string name = ".";
    name += copy_file_name(build);
    name += '.';
    name += std::to_string(os().getpid());
    return join_path(folder, name);
}

UniqueFd verified_copy(const std::string &copy_path, const BuildRecord &build) {
    return UniqueFd(open_verified(copy_path.data(), copy_path.size(), build.sha256_hex,
                                  build.sha256_hex_len, build.bytes_len));
}

RouteOutcome failed_before_load(std::string memfd_error, const std::string &step_error) {
    return {nullptr, nullptr, std::move(memfd_error) + "; cache: " + step_error};
}

// Loads the verified copy through its own descriptor, never a re-opening of
// its path.
RouteOutcome load(UniqueFd fd, std::string memfd_error) {
    LookupResult found = load_through_descriptor(std::move(fd));
    if (found.entry == nullptr) return {nullptr, nullptr, std::move(memfd_error) + "; " + found.error};
    return {found.entry, "cache", {}};
}

}  // namespace

RouteOutcome cache_route(const BuildRecord &build, std::string memfd_error) {
    std::optional<std::string> folder = cache_folder();
    if (!folder) return failed_before_load(std::move(memfd_error), NO_FOLDER);
    std::string copy_path = join_path(*folder, copy_file_name(build));

    if (UniqueFd fd = verified_copy(copy_path, build)) return load(std::move(fd), std::move(memfd_error));

    if (StepError error = make_folder(*folder)) return failed_before_load(std::move(memfd_error), *error);
    StepError error = write_copy(temporary_stem(*folder, build), copy_path, build.bytes, build.bytes_len);

    if (UniqueFd fd = verified_copy(copy_path, build)) return load(std::move(fd), std::move(memfd_error));
    return failed_before_load(std::move(memfd_error), error ? *error : COPY_MISMATCH);
}

}  // namespace krx
