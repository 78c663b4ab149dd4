// The built module in fresh processes: the scan tool and a small test host
// run as children, each with its own environment and scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/elf_file.h"
#include "tests/support/openssl_sha256.h"
#include "tests/support/processor_level.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

// The build must define these macros as string literals. BUNDLE is what the scan tool is given,
// while MODULE is the shared object that the host loads and the ELF tests read. The scan's
// expected first line names MODULE, so the tool has to arrive at that path from the bundle.
const std::string BUNDLE = KRX_BUNDLE;
const std::string MODULE = KRX_MODULE;
const std::string SCAN = KRX_SCAN;
const std::string HOST = KRX_E2E_HOST;
const std::string DENY = KRX_DENY_MEMFD;
// Levels count from one and this array from zero, so the build of level n is BUILDS[n - 1].
const std::string BUILDS[4] = {KRX_BUILD_V1, KRX_BUILD_V2, KRX_BUILD_V3, KRX_BUILD_V4};


// "v1".."v4", made from its two characters: GCC 12 at -O3 misreads
// "v" + std::to_string(level) as an overlapping copy (-Wrestrict).
std::string v(int level) { return {'v', static_cast<char>('0' + level)}; }


// lstat does not follow a final symbolic link, so a dangling link still counts as something
// created. Every lstat error reads as absence, not only a missing file.
bool exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A scratch folder with the loader's files in it.
struct Scratch {
    // One Scratch is one history: runs through the same object share the log and the cache, while
    // child.out and child.err are truncated by each run. A test that needs a clean start makes a
    // new Scratch.
    TempDir dir;
    std::string log() const { return dir.str() + "/simd.log"; }
    std::string cache() const { return dir.str() + "/cache"; }

    // The nullopt removes a TOV_SIMD inherited from the shell that started the tests, which would
    // otherwise change the level chosen. The other four point into the scratch folder, so
    // inherited values cannot send files elsewhere.
    EnvChanges env() const {
        return {{"TOV_SIMD", std::nullopt},
                {"TOV_SIMD_LOG", log()},
                {"TOV_SIMD_CACHE", cache()},
                {"XDG_CACHE_HOME", dir.str() + "/xdg"},
                {"KRX_DAL_LOG", dir.str() + "/plugin.log"}};
    }
    // Entries in extra replace the defaults by key, and a nullopt there removes the variable. For
    // example, {"TOV_SIMD", "1"} overrides the removal made by env(). run_child waits for the
    // child, so the log can be read as soon as this returns.
    ChildResult run(std::vector<std::string> argv, const EnvChanges &extra = {}) const {
        EnvChanges e = env();
        for (const auto &[k, val] : extra) e[k] = val;
        return run_child(argv, e, dir.str());
    }
    // Cuts the text at each newline and expects nothing to be left. "a\nb\n" gives two lines;
    // "a\nb" gives only "a" and records a failure. A missing log reads as empty text and gives no
    // lines, so callers have to check the count themselves.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string text = read_whole(log());
        for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
            lines.push_back(text.substr(0, at));
        EXPECT_EQ(text, "") << "the log ends inside a line";
        return lines;
    }
};

// Two tests compare this with the tool's entire standard output, so an added line, a changed order
// or a new version number fails both. The createInstance line expects a refusal with no object,
// and the scan still has to exit with 0.
std::string expected_scan() {
    const std::string url = KRX_DAL_URL_TEXT, email = KRX_DAL_CONTACT_TEXT;
    return "module \"" + MODULE +
           "\"\n"
           "ModuleEntry true\n"
           "GetPluginFactory factory\n"
           "IPluginFactory2 yes\n"
           "IPluginFactory3 yes\n"
           "factory.vendor \"TOV Plugin\"\n"
           "factory.url \"" + url + "\"\n"
           "factory.email \"" + email + "\"\n"
           "factory.flags 16\n"
           "classes 1\n"
           "class[0].cid 50564F54756C69676E4B52582D44414C\n"
           "class[0].cardinality 2147483647\n"
           "class[0].category \"Audio Module Class\"\n"
           "class[0].name \"KRX-DAL\"\n"
           "class[0].info2.classFlags 0\n"
           "class[0].info2.subCategories \"Fx|Dynamics\"\n"
           "class[0].info2.vendor \"TOV Plugin\"\n"
           "class[0].info2.version \"0.15.5\"\n"
           "class[0].info2.sdkVersion \"VST 3.8.0\"\n"
           "class[0].unicode.name \"KRX-DAL\"\n"
           "class[0].unicode.subCategories \"Fx|Dynamics\"\n"
           "class[0].unicode.vendor \"TOV Plugin\"\n"
           "class[0].unicode.version \"0.15.5\"\n"
           "class[0].unicode.sdkVersion \"VST 3.8.0\"\n"
           "setHostContext 0 (kResultOk)\n"
           "class[0].createInstance 1 (kResultFalse), no object\n"
           "release 1\n"
           "ModuleExit true\n"
           "dlclose 0\n";
}

// With nullopt the variable stays unset and the cap of 4 leaves the processor's own level in
// force.
struct LevelCase {
    std::optional<std::string> tov_simd;
    int usable_cap;  // the usable level is the lower of this and the processor's
};

TEST(EndToEnd, ScanFindsTheClassAndLoadsTheBuildOfTheUsableLevel) {
    const int n = processor_level();
    // The third value checks that surrounding blanks, a tab and upper case are tolerated: it has
    // to be read as level 2.
    const LevelCase cases[] = {{std::nullopt, 4}, {"1", 1}, {" X86-64-V2\t", 2}};
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.tov_simd.value_or("(unset)"));
        Scratch s;
        const ChildResult r = s.run({SCAN, BUNDLE}, {{"TOV_SIMD", c.tov_simd}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected_scan());
        // On a level 3 processor the three cases give 3, 1 and 2. On a level 1 processor they all
        // give 1, because a request cannot raise the level above what the processor has.
        const int usable = std::min(n, c.usable_cap);
        EXPECT_EQ(s.log_lines(), std::vector<std::string>{"simd: procesor " + v(n) + ", použiteľné " + v(usable) +
                                                          ", verzia " + v(usable) + " (memfd)"});
        EXPECT_FALSE(exists(s.cache()));
    }
}

// The test puts the deny helper in front of these options itself, so an empty list still means a
// filter, unlike in Probe below.
struct Refusal {
    std::vector<std::string> deny;  // options of krx-deny-memfd
    std::string route;              // where the build comes from
};

TEST(EndToEnd, RefusedMemoryFilesFallBackToAVerifiedCacheCopyOnlyWhenNeeded) {
    const int n = processor_level();
    // Without --exec-only every memfd_create fails, which leaves the cache. With it only calls
    // carrying MFD_EXEC fail, so a memory file made without that flag must still work, whichever
    // errno the refusal used.
    const Refusal cases[] = {
        {{}, "cache"},
        {{"--errno=EINVAL"}, "cache"},
        {{"--exec-only"}, "memfd"},
        {{"--exec-only", "--errno=EINVAL"}, "memfd"},
    };
    const std::string build = read_whole(BUILDS[n - 1]);
    // The cache names a copy after the SHA-256 of its content, so the expected name is computed
    // from the build file, using OpenSSL as an independent reference.
    const std::string copy_name = openssl_sha256_hex(build.data(), build.size()) + ".so";
    for (const Refusal &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.deny));
        Scratch s;
        std::vector<std::string> argv = {DENY};
        argv.insert(argv.end(), c.deny.begin(), c.deny.end());
        // The helper replaces itself with the scan tool by exec, so the status and output
        // collected below are the scan tool's, and the filter is still in force there.
        argv.insert(argv.end(), {SCAN, BUNDLE});
        const std::string line = "simd: procesor " + v(n) + ", použiteľné " + v(n) + ", verzia " + v(n) + " (" +
                                 c.route + ")";

        ChildResult r = s.run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected_scan());
        EXPECT_EQ(s.log_lines(), std::vector<std::string>{line});
        if (c.route == "memfd") {
            EXPECT_FALSE(exists(s.cache()));
            // The remaining checks list the cache folder, which must not exist on this route;
            // directory_iterator would throw.
            continue;
        }
        const std::string copy = s.cache() + "/" + copy_name;
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(s.cache())) names.push_back(e.path().filename());
        // Comparing the full list also catches a temporary file left beside the copy.
        EXPECT_EQ(names, std::vector<std::string>{copy_name});
        // The plain comparison inside EXPECT_TRUE keeps a failure from printing two whole
        // binaries.
        EXPECT_TRUE(read_whole(copy) == build) << "the copy differs from " << BUILDS[n - 1];
        struct stat before {}, after {};
        ASSERT_EQ(::stat(copy.c_str(), &before), 0);

        // A second process loads the same copy and writes nothing.
        r = s.run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        // The log is appended to, so the second process adds an identical line after the first.
        EXPECT_EQ(s.log_lines(), (std::vector<std::string>{line, line}));
        ASSERT_EQ(::stat(copy.c_str(), &after), 0);
        // A new inode would reveal a copy replaced by renaming; a new modification time, one
        // rewritten in place.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_TRUE(read_whole(copy) == build);
    }
}

struct Probe {
    std::vector<std::string> deny;  // empty: no filter at all
    const char *cloexec;
    const char *exec;  // null: whatever the kernel says
};

TEST(EndToEnd, TheDenyHelperRefusesExactlyTheCallsItIsToldTo) {
    const Probe cases[] = {
        {{}, "ok", nullptr},
        {{DENY}, "EACCES", "EACCES"},
        {{DENY, "--errno=EINVAL"}, "EINVAL", "EINVAL"},
        {{DENY, "--exec-only"}, "ok", "EACCES"},
        {{DENY, "--exec-only", "--errno=EINVAL"}, "ok", "EINVAL"},
    };
    for (const Probe &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.deny));
        Scratch s;
        // The list carries DENY itself, so the empty case starts the host directly and shows what
        // happens without a filter.
        std::vector<std::string> argv = c.deny;
        argv.insert(argv.end(), {HOST, "probe"});
        const ChildResult r = s.run(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("cloexec " + std::string(c.cloexec) + "\n"), std::string::npos) << r.out;
        if (c.exec) {
            EXPECT_NE(r.out.find("exec " + std::string(c.exec) + "\n"), std::string::npos) << r.out;
        }
    }
}

TEST(EndToEnd, WithEveryRouteRefusedTheFactoryStaysNullAndExitSucceeds) {
    const int n = processor_level();
    Scratch s;
    // A regular file where the cache folder should be.
    { std::ofstream(s.cache()) << "not a folder"; }
    // Memory files are refused outright and the cache path is a regular file, so neither route can
    // supply a build. The host must still get true from ModuleEntry and ModuleExit, and null from
    // both factory requests.
    const ChildResult r = s.run({DENY, HOST, "factory-twice", MODULE});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ModuleEntry true\n"
              "GetPluginFactory.1 null\n"
              "GetPluginFactory.2 null\n"
              "ModuleExit true\n"
              "dlclose 0\n");

    // One trial only: the second request made no new library object.
    const std::vector<std::string> lines = s.log_lines();
    // Stops here on any other count, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    const std::string &line = lines[0];
    const std::string opening = "simd: procesor " + v(n) + ", použiteľné " + v(n);
    EXPECT_EQ(line.substr(0, opening.size()), opening) << line;
    const std::string tail = ", ŽIADNA verzia";
    // Without this, a line shorter than the tail would wrap the unsigned subtraction below and
    // make substr throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    // Each search starts where the previous match ended, so the levels must appear in falling
    // order: on a level 3 processor v3, then v2, then v1.
    size_t at = opening.size();
    for (int level = n; level >= 1; --level) {
        const std::string entry = ", " + v(level) + " zlyhala: ";
        const size_t found = line.find(entry, at);
        EXPECT_NE(found, std::string::npos) << entry << " in " << line;
        if (found != std::string::npos) at = found + entry.size();
    }
    // The loop above proves that each level is reported; this count proves that nothing else is,
    // such as a level tried twice or one above the processor's.
    size_t failures = 0;
    for (size_t p = 0; (p = line.find(" zlyhala: ", p)) != std::string::npos; ++p) ++failures;
    EXPECT_EQ(failures, static_cast<size_t>(n)) << line;

    // The scan tool says so by its exit status.
    const ChildResult scan = s.run({DENY, SCAN, BUNDLE});
    EXPECT_EQ(scan.status, 4);
    EXPECT_NE(scan.out.find("GetPluginFactory null\n"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("ModuleExit true\n"), std::string::npos) << scan.out;
}

TEST(EndToEnd, ASecondEntryInTheSameProcessReusesTheLoadedBuild) {
    Scratch s;
    const ChildResult r = s.run({HOST, "reenter", MODULE});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "round1.ModuleEntry true\n"
              "round1.cid 50564F54756C69676E4B52582D44414C\n"
              "round1.ModuleExit true\n"
              "round1.memfd 1\n"
              "round2.ModuleEntry true\n"
              "round2.cid 50564F54756C69676E4B52582D44414C\n"
              "round2.ModuleExit true\n"
              "round2.memfd 1\n"
              "dlclose 0\n");
    // Both rounds show one memory file, and the single log line shows that the second entry made
    // no new choice.
    EXPECT_EQ(s.log_lines().size(), 1u);
}

// Anything that runs during dlopen must leave no trace: no memory file, no output on standard
// error, no log and no cache folder.
TEST(EndToEnd, LoadingTheModuleAloneChoosesWritesAndLogsNothing) {
    Scratch s;
    const ChildResult r = s.run({HOST, "open-only", MODULE});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "memfd 0\ndlclose 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(s.log()));
    EXPECT_FALSE(exists(s.cache()));
}

TEST(EndToEnd, TheModuleExportsExactlyTheThreeVst3Functions) {
    const ElfFile elf = ElfFile::load(MODULE);
    ASSERT_TRUE(elf.valid());
    std::set<std::string> exported;
    for (const ElfSymbol &s : elf.symbols(".dynsym")) {
        // Undefined entries are imports, and local ones cannot be linked against. Weak definitions
        // stay in, since they are exported too.
        if (!s.defined || s.bind == STB_LOCAL) continue;
        exported.insert(s.name);
        EXPECT_EQ(s.type, unsigned{STT_FUNC}) << s.name;
    }
    EXPECT_EQ(exported, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
    // A sanitizer build is exempt from the library checks, but not from the export list above.
    if (std::string(KRX_SANITIZE_TEXT).empty()) {
        // The C++ library is inside. Of the GCC runtime only the unwinder is
        // the system's, libgcc_s.so.1 (see compat/CMakeLists.txt); the compat
        // suite holds the module's whole list of needed libraries.
        for (const std::string &lib : elf.needed()) {
            EXPECT_EQ(lib.find("libstdc++"), std::string::npos) << lib;
            if (lib.find("libgcc_s") != std::string::npos) {
                EXPECT_EQ(lib, "libgcc_s.so.1");
            }
        }
    }
}

// The static C++ runtime brings two initialisers of its own (the error
// categories' destructors registered with atexit, and the emergency pool
// for exceptions); crtbegin brings frame_dummy. None of the module's own
// sources may add one.
TEST(EndToEnd, TheModulesInitialisersAreOnlyTheRuntimes) {
    const ElfFile elf = ElfFile::load(MODULE);
    ASSERT_TRUE(elf.valid());
    const std::vector<ElfSymbol> symtab = elf.symbols(".symtab");
    ASSERT_FALSE(symtab.empty()) << "the module has no symbol table to name its initialisers";
    const std::set<std::string> runtime = {"frame_dummy", "_GLOBAL__sub_I_system_error.cc",
                                           "_GLOBAL__sub_I_eh_alloc.cc"};
    const bool sanitized = !std::string(KRX_SANITIZE_TEXT).empty();
    const std::vector<uint64_t> entries = elf.words(".init_array");
    EXPECT_FALSE(entries.empty());
    for (uint64_t address : entries) {
        // An .init_array entry is only an address, so its name comes from the function symbols
        // with that value. Several may share it; the first in table order is judged.
        std::vector<std::string> names;
        for (const ElfSymbol &s : symtab)
            if (s.defined && s.value == address && s.type == STT_FUNC) names.push_back(s.name);
        ASSERT_FALSE(names.empty()) << std::hex << address;
        const std::string &name = names[0];
        ::testing::Test::RecordProperty("init_array", name);
        // This holds for sanitizer builds too: a file's own static initialiser is named after its
        // source, and the runtime's sources end in .cc, not .cpp. The strict list below is skipped
        // there, as sanitizers may bring initialisers of their own.
        EXPECT_FALSE(name.starts_with("_GLOBAL__sub_I_") && name.ends_with(".cpp")) << name;
        if (!sanitized) {
            EXPECT_TRUE(runtime.count(name)) << name;
        }
    }
}

}  // namespace
}  // namespace krx::test
