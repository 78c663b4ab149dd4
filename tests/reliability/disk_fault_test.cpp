// Faults of the disk under the cache folder, met by the whole module road
// in this process (the VST3 front over LOADER_ENTRY and the embedded builds)
// with memory files refused: every build fails with the exact text, no
// temporary file stays, no descriptor leaks and the host gets a null
// factory instead of a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "front/front.h"
#include "loader/process_loader.h"
#include "tests/reliability/files.h"
#include "tests/reliability/mounts.h"
#include "tests/reliability/seam_faults.h"

namespace krx::test {
namespace {

// The report of a trial in which every candidate failed with
// "memfd_create; cache: {step_error}".
std::string all_failed_line(const std::string &step_error) {
    const int n = processor_level();
    std::string line = "simd: procesor " + level_name(n) + ", použiteľné " + level_name(n);
    for (int level = n; level >= 1; --level) {
        line += ", " + level_name(level) + " zlyhala: memfd_create; cache: " + step_error;
    }
    return line + ", ŽIADNA verzia\n";
}

// One host load with memory files refused and the cache in folder; faults
// are those of the seam. Checks the null factory, the report line, the
// descriptors and that no temporary file is left in the folder.
void expect_host_gets_null(const std::string &what, const std::string &scratch, const std::string &folder,
                           const std::map<std::string, int> &faults, const std::string &step_error) {
    FaultySeam faulty;
    const std::string log = scratch + "/simd.log";
    std::filesystem::remove(log);
    seam().env = {{"TOV_SIMD_CACHE", folder}, {"TOV_SIMD_LOG", log}};
    seam().faults = faults;
    seam().faults["memfd_create"] = EACCES;

    const int before = open_fd_count();
    front::Front front{};
    EXPECT_TRUE(front::front_module_entry(front, nullptr)) << what;
    EXPECT_EQ(front::front_get_factory(front, &LOADER_ENTRY), nullptr) << what;
    EXPECT_EQ(front::front_get_factory(front, &LOADER_ENTRY), nullptr) << what;
    EXPECT_TRUE(front::front_module_exit(front)) << what;
    EXPECT_EQ(open_fd_count(), before) << what;

    EXPECT_EQ(read_whole(log), all_failed_line(step_error)) << what;
    for (const std::string &name : folder_names(folder)) {
        EXPECT_FALSE(name.ends_with(".tmp")) << what << ": " << name << " left behind";
        EXPECT_FALSE(name.ends_with(".so")) << what << ": " << name << " left behind";
    }
}

TEST(ReliabilityDiskFaults, FullReadOnlyOrMisplacedFolderThroughTheSeam) {
    TempDir dir;
    struct Row {
        const char *what;
        std::map<std::string, int> faults;
        bool folder_is_a_file;
        std::string step_error;
    } rows[] = {
        {"disk full on write", {{"temp.write", ENOSPC}}, false, os_text(ENOSPC)},
        {"disk full on fsync", {{"temp.fsync", ENOSPC}}, false, os_text(ENOSPC)},
        {"read-only folder", {{"temp.open", EROFS}, {"unlink", EROFS}}, false, os_text(EROFS)},
        {"folder is a regular file", {}, true, os_text(EEXIST)},
    };
    int n = 0;
    for (const Row &row : rows) {
        const std::string folder = dir.str() + "/cache" + std::to_string(n++);
        if (row.folder_is_a_file) write_whole(folder, "not a folder");
        expect_host_gets_null(row.what, dir.str(), folder, row.faults, row.step_error);
        if (row.folder_is_a_file) {
            EXPECT_EQ(read_whole(folder), "not a folder");
        }
    }
}

// Real file systems: a tmpfs far smaller than a build, and read-only ones.
// A full disk shows on a write after a short one; a read-only one refuses
// the temporary file, or the folder when it has yet to be made.
TEST(ReliabilityDiskFaults, TinyAndReadOnlyFileSystems) {
    TempDir dir;
    const std::string scratch = dir.str();
    int status = 0;
    const std::string why = in_own_mounts(
        [&] {
            struct Row {
                const char *what;
                const char *options;
                bool read_only;
                const char *folder;  // under the mount point
                std::string step_error;
            } rows[] = {
                {"tiny tmpfs", "size=64k,mode=0700", false, "", os_text(ENOSPC)},
                {"read-only tmpfs, folder there", "size=1m,mode=0700", true, "", os_text(EROFS)},
                {"read-only tmpfs, folder missing", "size=1m,mode=0700", true, "TOV/simd", os_text(EROFS)},
            };
            int n = 0;
            for (const Row &row : rows) {
                const std::string mount_point = scratch + "/fs" + std::to_string(n++);
                if (!mount_tmpfs(mount_point, row.options, row.read_only)) return false;
                const std::string folder = *row.folder ? mount_point + "/" + row.folder : mount_point;
                expect_host_gets_null(row.what, scratch, folder, {}, row.step_error);
                EXPECT_TRUE(folder_names(mount_point).empty()) << row.what;
                ::umount(mount_point.c_str());
            }
            return !::testing::Test::HasFailure();
        },
        status);
    if (!why.empty()) GTEST_SKIP() << why << " (needs root or user namespaces)";
    EXPECT_EQ(status, 0) << "see the failures the child printed above";
}

}  // namespace
}  // namespace krx::test
