// A fixture shared object as a build for the cache route, with its digest
// text computed independently of the loader (OpenSSL).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/fixtures/fixture_builds.h"
#include "tests/support/openssl_sha256.h"

namespace krx::test {

inline std::string openssl_hex(const void *data, size_t len) { return openssl_sha256_hex(data, len); }

class CacheBuild {
public:
    // hex: the digest text the record carries; by default the true one.
    explicit CacheBuild(const std::string &fixture_path, std::string hex = {})
        : owned_(fixture_build(fixture_path)),
          hex_(hex.empty() ? openssl_hex(owned_.bytes.data(), owned_.bytes.size()) : std::move(hex)) {
        owned_.record.sha256_hex = hex_.data();
        owned_.record.sha256_hex_len = hex_.size();
    }
    CacheBuild(const CacheBuild &) = delete;
    CacheBuild &operator=(const CacheBuild &) = delete;

    const BuildRecord &record() const { return owned_.record; }
    const std::vector<uint8_t> &bytes() const { return owned_.bytes; }
    std::string contents() const { return {owned_.bytes.begin(), owned_.bytes.end()}; }
    const std::string &hex() const { return hex_; }
    std::string copy_name() const { return hex_ + ".so"; }
    // The temporary file's name when its random part is `random`.
    std::string temp_name(uint64_t random = 1) const {
        char part[17];
        std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random));
        return "." + hex_ + ".so." + std::to_string(::getpid()) + "." + part + ".tmp";
    }

private:
    OwnedBuild owned_;
    std::string hex_;
};

// The whole file at path as text ("" when it cannot be read).
inline std::string file_text(const std::string &path) {
    std::vector<uint8_t> bytes = read_file_bytes(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace krx::test
