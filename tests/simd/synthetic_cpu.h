// A made-up processor behind os().cpuid / os().xgetbv that records what the
// loader asks of it, and a way to run a body in a fresh child process and
// bring a plain result back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include "loader/os.h"

namespace krx::test {

constexpr uint32_t EXT0 = 0x80000000;
constexpr uint32_t EXT1 = 0x80000001;

struct SyntheticCpu {
    uint32_t max_basic;
    uint32_t leaf1_ecx;
    uint32_t leaf7_ebx;
    uint32_t max_ext;
    uint32_t ext1_ecx;
    uint64_t xcr0;
};

constexpr uint32_t bits(std::initializer_list<int> list) {
    uint32_t w = 0;
    for (int b : list) w |= 1u << b;
    return w;
}

// Every feature of levels 2 to 4 with XSAVE and OSXSAVE, and an XCR0 that
// saves x87, SSE, AVX, opmask and both ZMM parts. No LAHF-SAHF.
constexpr SyntheticCpu LEVEL4_CPU = {
    0x0D,
    bits({0, 9, 19, 20, 23, 13, 28, 12, 29, 22, 26, 27}),
    bits({5, 3, 8, 16, 30, 28, 17, 31}),
    0x80000008,
    bits({5}),
    0xE7,
};

// The level-2 features only, on a processor whose operating system has not
// enabled XSAVE.
constexpr SyntheticCpu LEVEL2_CPU = {
    0x0B, bits({0, 9, 19, 20, 23, 13, 26}), 0, 0x80000008, 0, 0,
};

// What the processor was asked, in order.
struct CpuLog {
    static constexpr size_t MAX = 32;
    uint32_t leaves[MAX];
    uint32_t subleaves[MAX];
    size_t cpuid_calls;
    uint32_t xcrs[MAX];
    size_t xgetbv_calls;
};

inline SyntheticCpu synthetic_cpu;
inline CpuLog cpu_log;

inline CpuidRegs synthetic_cpuid(uint32_t leaf, uint32_t subleaf) {
    if (cpu_log.cpuid_calls < CpuLog::MAX) {
        cpu_log.leaves[cpu_log.cpuid_calls] = leaf;
        cpu_log.subleaves[cpu_log.cpuid_calls] = subleaf;
    }
    ++cpu_log.cpuid_calls;
    // Registers that carry nothing asked for are all ones, so that reading
    // the wrong one shows.
    const SyntheticCpu &c = synthetic_cpu;
    constexpr uint32_t ONES = ~0u;
    switch (leaf) {
    case 0: return {c.max_basic, ONES, ONES, ONES};
    case 1: return {ONES, ONES, c.leaf1_ecx, ONES};
    case 7: return subleaf == 0 ? CpuidRegs{ONES, c.leaf7_ebx, ONES, ONES} : CpuidRegs{0, 0, 0, 0};
    case EXT0: return {c.max_ext, ONES, ONES, ONES};
    case EXT1: return {ONES, ONES, c.ext1_ecx, ONES};
    default: return {0, 0, 0, 0};
    }
}

inline uint64_t synthetic_xgetbv(uint32_t xcr) {
    if (cpu_log.xgetbv_calls < CpuLog::MAX) cpu_log.xcrs[cpu_log.xgetbv_calls] = xcr;
    ++cpu_log.xgetbv_calls;
    return xcr == 0 ? synthetic_cpu.xcr0 : 0;
}

// Puts `cpu` behind the seam with an empty log. Meant for a child process.
inline void install_cpu(const SyntheticCpu &cpu) {
    synthetic_cpu = cpu;
    cpu_log = CpuLog{};
    os().cpuid = synthetic_cpuid;
    os().xgetbv = synthetic_xgetbv;
}

// Runs body in a forked child (fresh process-wide caches) and returns what
// it produced; nullopt when the child ended without handing a result back.
template <typename T>
std::optional<T> result_from_child(const std::function<T()> &body) {
    static_assert(std::is_trivially_copyable_v<T>);
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        T value = body();
        bool sent = ::write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    T value;
    bool got = pid > 0 && ::read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return value;
}

}  // namespace krx::test
