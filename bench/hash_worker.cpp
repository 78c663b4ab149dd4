// krx-bench-hash-worker <ours|evp> <file>: reads the file into memory, then
// times one SHA-256 of the whole buffer (ours, or OpenSSL's EVP) with
// CLOCK_MONOTONIC and prints "ns=<time> digest=<first 16 hex digits>".
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loader/sha256.h"

namespace {

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> read_whole(const char *path) {
    std::vector<uint8_t> data;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(got);
    return data;
}

krx::Sha256Digest evp_sha256(const std::vector<uint8_t> &data) {
    krx::Sha256Digest out{};
    unsigned len = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const bool ours = argc == 3 && std::strcmp(argv[1], "ours") == 0;
    const bool evp = argc == 3 && std::strcmp(argv[1], "evp") == 0;
    if (!ours && !evp) {
        std::fprintf(stderr, "usage: krx-bench-hash-worker <ours|evp> <file>\n");
        return 1;
    }
    std::vector<uint8_t> data = read_whole(argv[2]);
    if (data.empty()) {
        std::fprintf(stderr, "krx-bench-hash-worker: cannot read %s\n", argv[2]);
        return 2;
    }
    if (evp) evp_sha256({1, 2, 3});  // OpenSSL picks its code on first use
    const uint64_t t0 = now_ns();
    const krx::Sha256Digest digest = ours ? krx::sha256(data.data(), data.size()) : evp_sha256(data);
    const uint64_t t1 = now_ns();
    char hex[64];
    krx::sha256_hex(digest, hex);
    std::printf("ns=%llu digest=%.16s\n", static_cast<unsigned long long>(t1 - t0), hex);
    return 0;
}
