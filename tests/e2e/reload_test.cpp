// A host that unloads and reloads the module many times in one process (an
// in-process rescan): the module stays resident after its first load, so
// every later cycle finds the build it loaded. One trial, one report line,
// one memory file, and the descriptors and mappings of the first cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/test_support.h"

namespace krx::test {
namespace {

const std::string MODULE = KRX_MODULE;
const std::string RELOAD_HOST = KRX_RELOAD_HOST;
const std::string DENY = KRX_DENY_MEMFD;
constexpr char CLASS_ID[] = "50564F54756C69676E4B52582D44414C";
constexpr int CYCLES = 200;

struct Counts {
    int fds = -1, maps = -1, memfd = -1;
    bool operator==(const Counts &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Counts &c) {
    return out << "fds " << c.fds << " maps " << c.maps << " memfd " << c.memfd;
}

// The host's "key value..." lines.
struct HostReport {
    std::map<std::string, std::string> values;
    std::map<std::string, Counts> counts;

    explicit HostReport(const std::string &text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string key, rest;
            words >> key;
            std::getline(words >> std::ws, rest);
            values[key] = rest;
            Counts c;
            std::string fds, maps, memfd;
            if (std::istringstream(rest) >> fds >> c.fds >> maps >> c.maps >> memfd >> c.memfd) counts[key] = c;
        }
    }
    std::string value(const std::string &key) const {
        auto at = values.find(key);
        return at == values.end() ? "(missing)" : at->second;
    }
};

size_t lines_in(const std::string &text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

struct ReloadCase {
    const char *what;
    const char *mode;     // krx-reload-host's binding mode
    const char *nofile;   // soft RLIMIT_NOFILE for the host, or null
    bool deny_memfd;      // memory files refused: the build comes from the cache
};

TEST(EndToEnd, ManyUnloadAndReloadCyclesCostOneBuild) {
    const ReloadCase cases[] = {
        {"RTLD_NOW", "now", nullptr, false},
        {"RTLD_LAZY", "lazy", nullptr, false},
        {"lazy and now in turn", "alternate", nullptr, false},
        {"64 descriptors at most", "now", "64", false},
        {"cache copy", "now", nullptr, true},
    };
    for (const ReloadCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string log = dir.str() + "/simd.log", cache = dir.str() + "/cache";
        std::vector<std::string> argv;
        if (c.deny_memfd) argv.push_back(DENY);
        argv.insert(argv.end(), {RELOAD_HOST, MODULE, std::to_string(CYCLES), c.mode});
        if (c.nofile) argv.push_back(c.nofile);
        const ChildResult r = run_child(argv,
                                        {{"TOV_SIMD", std::nullopt},
                                         {"TOV_SIMD_LOG", log},
                                         {"TOV_SIMD_CACHE", cache},
                                         {"XDG_CACHE_HOME", dir.str() + "/xdg"},
                                         {"KRX_DAL_LOG", dir.str() + "/plugin.log"}},
                                        dir.str());
        ASSERT_EQ(r.status, 0) << r.err;
        const HostReport report(r.out);

        EXPECT_EQ(report.value("failed"), "0") << report.value("first-failure");
        EXPECT_EQ(report.value("cid"), CLASS_ID);
        EXPECT_EQ(report.value("listed"), std::to_string(CYCLES));

        // One trial: one report line, from the route the case allows.
        const std::string report_lines = read_whole(log);
        EXPECT_EQ(lines_in(report_lines), 1u) << report_lines;
        EXPECT_NE(report_lines.find(c.deny_memfd ? "(cache)\n" : "(memfd)\n"), std::string::npos) << report_lines;
        // Nothing is written twice: one copy in the cache, or no cache at all.
        std::error_code ec;
        const auto copies = std::distance(std::filesystem::directory_iterator(cache, ec), {});
        EXPECT_EQ(copies, c.deny_memfd ? 1 : 0);

        ASSERT_EQ(report.counts.count("cycle1"), 1u) << r.out;
        const Counts first = report.counts.at("cycle1");
        EXPECT_EQ(first.memfd, c.deny_memfd ? 0 : 1);
        EXPECT_EQ(report.counts.at("last"), first);
        EXPECT_EQ(report.counts.at("most"), first);
    }
}

}  // namespace
}  // namespace krx::test
