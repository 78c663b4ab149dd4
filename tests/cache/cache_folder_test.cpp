/*
 * Checks how the cache folder is chosen from environment variables, how a file name is joined to
 * it, and that relative choices work through a whole cache_route() run. FaultOs supplies the
 * environment from a map and records the file-system calls. Its constructor clears that shared
 * state, so each row builds the seam first and sets its variables afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "loader/cache_route.h"
#include "tests/cache/cache_build.h"
#include "tests/cache/fault_os.h"

namespace krx::test {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

TEST(CacheFolder, RuleOverTheThreeVariables) {
    struct Row {
        // A name missing from the map is unset, while one mapped to "" is set but empty. An empty
        // TOV_SIMD_CACHE still wins, an empty XDG_CACHE_HOME falls through to HOME, and an empty
        // HOME still counts.
        Env env;
        // nullopt means no folder can be named; "" is a valid answer that puts the files straight
        // into the working directory.
        std::optional<std::string> folder;
    } rows[] = {
        {{{"TOV_SIMD_CACHE", "/c/x"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, "/c/x"},
        {{{"TOV_SIMD_CACHE", ""}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, ""},
        {{{"TOV_SIMD_CACHE", "rel/dir/"}}, "rel/dir/"},
        {{{"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, "/x/TOV/simd"},
        {{{"XDG_CACHE_HOME", "/x/"}}, "/x/TOV/simd"},
        {{{"XDG_CACHE_HOME", "rel"}}, "rel/TOV/simd"},
        {{{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, "/h/.cache/TOV/simd"},
        {{{"HOME", "/h/"}}, "/h/.cache/TOV/simd"},
        {{{"HOME", "/"}}, "/.cache/TOV/simd"},
        {{{"HOME", ""}}, ".cache/TOV/simd"},
        {{{"XDG_CACHE_HOME", ""}, {"HOME", ""}}, ".cache/TOV/simd"},
        {{}, std::nullopt},
        {{{"XDG_CACHE_HOME", ""}}, std::nullopt},
        {{{"LOCALAPPDATA", "/l"}}, std::nullopt},
        // Bytes that are not UTF-8 pass unchanged.
        {{{"TOV_SIMD_CACHE", "/c/\xff\xfe\x80"}}, "/c/\xff\xfe\x80"},
        {{{"XDG_CACHE_HOME", "/\xc3("}}, "/\xc3(/TOV/simd"},
        {{{"HOME", "/\xe2\x82"}}, "/\xe2\x82/.cache/TOV/simd"},
    };
    for (const Row &row : rows) {
        FaultOs fake;
        fault_state().env = row.env;
        std::string shown;
        for (const auto &[name, value] : row.env) shown += name + "=" + value + " ";
        EXPECT_EQ(cache_folder(), row.folder) << shown;
    }
}

// A separator is added only when the base is non-empty and does not end in one; existing doubles
// such as "a//" are kept.
TEST(CacheFolder, JoinPath) {
    struct Row {
        const char *base, *name, *joined;
    } rows[] = {
        {"", "n.so", "n.so"},     {"a", "n.so", "a/n.so"},   {"a/", "n.so", "a/n.so"},
        {"/", "n.so", "/n.so"},   {"a//", "n.so", "a//n.so"}, {"/a/b", ".t", "/a/b/.t"},
    };
    for (const Row &row : rows) EXPECT_EQ(join_path(row.base, row.name), row.joined) << row.base;
}

// Relative folders land under the current working directory; the copy and
// its temporary file carry no second separator and an empty folder is never
// made.
TEST(CacheFolder, RelativeFoldersResolveAgainstTheWorkingDirectory) {
    CacheBuild build(KRX_FIXTURE_GOOD);
    struct Row {
        Env env;
        std::string folder_prefix;  // what stands before the two file names
        // Creation starts at the deepest level, climbs while the parent is missing, then comes
        // back down. For .cache/TOV/simd that is two failed tries, .cache made, then the two lower
        // levels again: five calls.
        std::vector<std::string> mkdirs;
    } rows[] = {
        {{{"TOV_SIMD_CACHE", ""}}, "", {}},
        {{{"TOV_SIMD_CACHE", "sub/"}}, "sub/", {"mkdir sub/ 0700"}},
        {{{"HOME", ""}},
         ".cache/TOV/simd/",
         {"mkdir .cache/TOV/simd 0700", "mkdir .cache/TOV 0700", "mkdir .cache 0700",
          "mkdir .cache/TOV 0700", "mkdir .cache/TOV/simd 0700"}},
    };
    for (const Row &row : rows) {
        TempDir scratch;
        fs::path saved = fs::current_path();
        fs::current_path(scratch.path);
        FaultOs fake;
        fault_state().env = row.env;
        RouteOutcome outcome = cache_route(build.record(), "memfd_create");
        // The working directory belongs to the whole process, so it is put back before the checks,
        // which use absolute paths under scratch.
        fs::current_path(saved);

        EXPECT_TRUE(outcome.ok()) << outcome.error;
        std::string copy = row.folder_prefix + build.copy_name();
        std::string temp = row.folder_prefix + build.temp_name();
        EXPECT_EQ(calls_of({"mkdir"}), row.mkdirs);
        EXPECT_EQ(calls_of({"rename"}), std::vector<std::string>{"rename " + temp + " " + copy});
        EXPECT_EQ(file_text((scratch.path / copy).string()), build.contents()) << copy;
        EXPECT_FALSE(fs::exists(scratch.path / temp));
    }
}

}  // namespace
}  // namespace krx::test
