#include "loader/cache_route.h"

#include <dlfcn.h>

#include "loader/atomic_copy.h"
#include "loader/entry_lookup.h"
#include "loader/open_verified.h"
#include "loader/os.h"
#include "loader/unique_fd.h"

namespace krx {
namespace {

constexpr const char *NO_FOLDER = "nie je prie\xC4\x8Dinok cache (LOCALAPPDATA / HOME)";
constexpr const char *COPY_MISMATCH = "k\xC3\xB3pia v cache nesed\xC3\xAD so SHA-256";

// Appended piece by piece: GCC 12 at -O3 misreports the chained operator+
// of a literal and a temporary as an overlapping copy (-Werror=restrict).
std::string temporary_file_name(const BuildRecord &build) {
    std::string name = ".";
    name += copy_file_name(build);
    name += '.';
    name += std::to_string(os().getpid());
    name += ".tmp";
    return name;
}

UniqueFd verified_copy(const std::string &copy_path, const BuildRecord &build) {
    return UniqueFd(open_verified(copy_path.data(), copy_path.size(), build.sha256_hex,
                                  build.sha256_hex_len));
}

RouteOutcome failed_before_load(std::string memfd_error, const std::string &step_error) {
    return {nullptr, nullptr, std::move(memfd_error) + "; cache: " + step_error};
}

// Loads the verified copy through its own descriptor, which stays open for
// good once dlopen has taken it.
RouteOutcome load(UniqueFd fd, std::string memfd_error) {
    void *handle = os().dlopen(fd_load_path(fd.get()).c_str(), RTLD_NOW);
    if (handle != nullptr) {
        (void)fd.release();
    } else {
        fd.reset();  // closed before the lookup reads dlerror
    }
    LookupResult found = entry_from_handle(handle);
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
    std::string temp_path = join_path(*folder, temporary_file_name(build));
    StepError error = write_copy(temp_path, copy_path, build.bytes, build.bytes_len);

    if (UniqueFd fd = verified_copy(copy_path, build)) return load(std::move(fd), std::move(memfd_error));
    return failed_before_load(std::move(memfd_error), error ? *error : COPY_MISMATCH);
}

}  // namespace krx
