// What the module and each plug-in build ask of the system's dynamic loader:
// no symbol version above GLIBC_2.28 (nor above GCC_7.0.0 of libgcc_s, the
// unwinder of GCC 7 to 11 systems), and no library that some glibc 2.28
// system lacks. Read from the files' version needs and dynamic sections.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/elf_file.h"

namespace krx::test {
namespace {

struct File {
    const char *name;
    const char *path;
};

// The module only where it is linked for hosts (a sanitised module needs the
// sanitizer's shared runtime); the builds always.
std::vector<File> files() {
    std::vector<File> out;
    if (std::string(KRX_SANITIZE_TEXT).empty()) out.push_back({"KRX-DAL.so", KRX_MODULE});
    out.insert(out.end(), {{"krx_build_v1", KRX_BUILD_V1}, {"krx_build_v2", KRX_BUILD_V2},
                           {"krx_build_v3", KRX_BUILD_V3}, {"krx_build_v4", KRX_BUILD_V4}});
    return out;
}

ElfFile load(const File &f) {
    ElfFile elf = ElfFile::load(f.path);
    EXPECT_TRUE(elf.valid()) << f.path;
    return elf;
}

// The newest version each kind of version name may have; a name of no
// kind here (GLIBCXX_, CXXABI_, GLIBC_PRIVATE) is never allowed.
struct Ceiling {
    std::string prefix;
    std::vector<int> newest;
};
const Ceiling CEILINGS[] = {{"GLIBC_", {2, 28}}, {"GCC_", {7, 0, 0}}};

// "2.2.5" → {2, 2, 5}; nothing when it is not dotted numbers.
std::optional<std::vector<int>> numbers(const std::string &text) {
    std::vector<int> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');) {
        if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        out.push_back(std::stoi(part));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Why a version may not be needed, or "" when it may.
std::string refusal(const std::string &version) {
    for (const Ceiling &c : CEILINGS) {
        if (version.rfind(c.prefix, 0) != 0) continue;
        const auto n = numbers(version.substr(c.prefix.size()));
        if (!n) return "not a numbered version";
        if (*n > c.newest) {
            std::string newest = c.prefix;
            for (size_t i = 0; i < c.newest.size(); ++i) newest += (i ? "." : "") + std::to_string(c.newest[i]);
            return "above " + newest;
        }
        return "";
    }
    return "of no library every glibc system has";
}

TEST(GlibcVersions, RefusalRuleOrdersVersionsByTheirNumbers) {
    const std::pair<const char *, bool> cases[] = {
        {"GLIBC_2.2.5", true}, {"GLIBC_2.28", true},   {"GLIBC_2.3", true},    {"GLIBC_2.27", true},
        {"GLIBC_2.29", false}, {"GLIBC_2.34", false},  {"GLIBC_3.0", false},   {"GLIBC_PRIVATE", false},
        {"GCC_3.0", true},     {"GCC_7.0.0", true},    {"GCC_12.0.0", false},  {"GCC_7.0.1", false},
        {"GLIBCXX_3.4", false}, {"CXXABI_1.3", false}, {"GLIBC_2..28", false},
    };
    for (const auto &[version, allowed] : cases) EXPECT_EQ(refusal(version).empty(), allowed) << version;
}

TEST(GlibcVersions, NoFileNeedsAVersionAboveTheOldestSupportedSystem) {
    for (const File &f : files()) {
        SCOPED_TRACE(f.path);
        const ElfFile elf = load(f);
        const std::vector<VersionNeed> needs = elf.version_needs();
        EXPECT_FALSE(needs.empty()) << "no version needs: the reader or the file is wrong";
        const std::vector<ElfImport> imports = elf.imports();
        for (const VersionNeed &need : needs) {
            const std::string why = refusal(need.version);
            if (why.empty()) continue;
            std::string users;
            for (const ElfImport &i : imports)
                if (i.version == need.version && i.file == need.file) users += " " + i.symbol;
            ADD_FAILURE() << f.name << " needs " << need.version << " of " << need.file << ", " << why
                          << "; for:" << (users.empty() ? " (no symbol)" : users);
        }
        // Every versioned import is bound to one of those needs.
        for (const ElfImport &i : imports)
            EXPECT_EQ(i.version.rfind("index ", 0), std::string::npos) << f.name << ": " << i.symbol << " " << i.version;
    }
}

// glibc before 2.34 keeps the dl functions in libdl.so.2 and most pthread
// ones in libpthread.so.0; a file that imports them must load those.
TEST(GlibcVersions, NeededLibrariesAreOnlyThoseOfEveryGlibcSystemAndHoldEveryImport) {
    const std::set<std::string> allowed = {"libc.so.6", "libdl.so.2", "libpthread.so.0", "libgcc_s.so.1",
                                           "ld-linux-x86-64.so.2"};
    const std::set<std::string> in_libdl = {"dlopen", "dlsym", "dlvsym", "dlerror", "dladdr", "dladdr1",
                                            "dlclose", "dlinfo", "dlmopen"};
    for (const File &f : files()) {
        SCOPED_TRACE(f.path);
        const ElfFile elf = load(f);
        const std::vector<std::string> list = elf.needed();
        const std::set<std::string> needed(list.begin(), list.end());
        for (const std::string &lib : needed) EXPECT_TRUE(allowed.count(lib)) << f.name << " needs " << lib;
        EXPECT_TRUE(needed.count("libc.so.6")) << f.name;

        // The loader looks for each version need in a needed library.
        for (const VersionNeed &need : elf.version_needs())
            EXPECT_TRUE(needed.count(need.file)) << f.name << ": " << need.version << " of " << need.file;

        for (const ElfImport &i : elf.imports()) {
            if (in_libdl.count(i.symbol)) {
                EXPECT_TRUE(needed.count("libdl.so.2")) << f.name << " imports " << i.symbol;
            }
            if (i.symbol.rfind("pthread_", 0) == 0 || i.symbol.rfind("__pthread_", 0) == 0) {
                EXPECT_TRUE(needed.count("libpthread.so.0")) << f.name << " imports " << i.symbol;
            }
        }
    }
}

}  // namespace
}  // namespace krx::test
