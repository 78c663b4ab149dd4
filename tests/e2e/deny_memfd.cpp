// krx-deny-memfd [--exec-only] [--errno=EACCES|EINVAL] <command> [args...]
//
// Runs command with memfd_create refused by a seccomp filter: every call,
// or with --exec-only only the calls whose flags carry MFD_EXEC (0x10). The
// refusal is the errno named (EACCES by default). The filter needs no
// privilege (PR_SET_NO_NEW_PRIVS), catches raw system calls too and stays
// in force across exec and for every child.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr uint32_t MFD_EXEC_FLAG = 0x10;

struct Options {
    bool exec_only = false;
    int refusal = EACCES;
    int command = 0;  // index of the command in argv
};

bool parse(int argc, char **argv, Options &out) {
    int i = 1;
    for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--exec-only") {
            out.exec_only = true;
        } else if (arg == "--errno=EACCES") {
            out.refusal = EACCES;
        } else if (arg == "--errno=EINVAL") {
            out.refusal = EINVAL;
        } else {
            return false;
        }
    }
    out.command = i;
    return i < argc;
}

// arch check, nr check, then refuse (all calls) or test the flags word.
std::vector<sock_filter> program(const Options &o) {
    const uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<uint32_t>(o.refusal) & SECCOMP_RET_DATA);
    std::vector<sock_filter> p = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (o.exec_only) {
        // The low 32 bits of the second argument (little-endian).
        p.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])));
        p.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MFD_EXEC_FLAG, 1, 0));
        p.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    p.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: krx-deny-memfd [--exec-only] [--errno=EACCES|EINVAL] <command> [args...]\n");
        return 125;
    }
    std::vector<sock_filter> filter = program(o);
    sock_fprog prog{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::perror("krx-deny-memfd: prctl(PR_SET_NO_NEW_PRIVS)");
        return 125;
    }
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        std::perror("krx-deny-memfd: seccomp");
        return 125;
    }
    ::execvp(argv[o.command], argv + o.command);
    std::fprintf(stderr, "krx-deny-memfd: %s: %s\n", argv[o.command], std::strerror(errno));
    return 127;
}
