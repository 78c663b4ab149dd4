// Each build file as a host's dynamic loader sees it: one export, the
// 40-byte CLAP entry record, version 1.2.2 with three members set.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "abi/clap.h"
#include "tests/plugin/build_files.h"
#include "tests/support/elf_file.h"

namespace krx::test {
namespace {

// Checks the build files from two sides. Three tests work on the bytes on disk, so they also cover
// builds this processor cannot run; the last loads the ones it can and inspects the live record.
// The two ELF tests get the record's symbol from defined_exports, and the second follows its
// address to the version bytes and to one relocation per member.
constexpr uint8_t VERSION_1_2_2[12] = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
// The version fills bytes 0 to 11 and four bytes of padding align the first 8-byte pointer to 16;
// the last pointer ends at 32 + 8 = 40, the size expected of the export.
constexpr size_t MEMBER_OFFSETS[3] = {16, 24, 32};  // init, deinit, get_factory

// Undefined entries are imports and local ones cannot be bound from outside, so both are left out;
// a weak definition still counts as an export.
std::vector<ElfSymbol> defined_exports(const ElfFile &elf) {
    std::vector<ElfSymbol> out;
    for (const ElfSymbol &sym : elf.symbols(".dynsym")) {
        if (sym.defined && sym.bind != STB_LOCAL) out.push_back(sym);
    }
    return out;
}

TEST(PluginExports, ClapEntryIsTheOnlyDefinedExport) {
    for (const BuildFile &build : BUILD_FILES) {
        SCOPED_TRACE(build.name);
        ElfFile elf(read_file(build.path));
        ASSERT_TRUE(elf.valid());
        std::vector<ElfSymbol> exports = defined_exports(elf);
        // Must stop the test on failure, because the lines below index exports[0].
        ASSERT_EQ(exports.size(), 1u);
        EXPECT_EQ(exports[0].name, "clap_entry");
        EXPECT_EQ(exports[0].type, unsigned{STT_OBJECT});
        EXPECT_EQ(exports[0].bind, unsigned{STB_GLOBAL});
        EXPECT_EQ(exports[0].size, 40u);
    }
}

// In the file the record holds its version; its members are filled in by
// relative relocations when the build is loaded, each pointing into code.
TEST(PluginExports, EntryRecordInTheFileIsVersion122WithThreeCodeMembers) {
    for (const BuildFile &build : BUILD_FILES) {
        SCOPED_TRACE(build.name);
        ElfFile elf(read_file(build.path));
        ASSERT_TRUE(elf.valid());
        std::vector<ElfSymbol> exports = defined_exports(elf);
        ASSERT_EQ(exports.size(), 1u);
        // An address relative to the load base, not a file offset; relocations use the same
        // numbering, so the one for deinit is looked up at record + 24.
        Elf64_Addr record = exports[0].value;

        auto version = elf.bytes_at(record, sizeof VERSION_1_2_2);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(std::memcmp(version->data(), VERSION_1_2_2, sizeof VERSION_1_2_2), 0);

        auto relocations = elf.relative_relocations();
        for (size_t offset : MEMBER_OFFSETS) {
            SCOPED_TRACE(offset);
            auto found = relocations.find(record + offset);
            ASSERT_NE(found, relocations.end());
            const std::optional<Elf64_Shdr> target = elf.section_of(static_cast<Elf64_Addr>(found->second));
            ASSERT_TRUE(target.has_value());
            EXPECT_TRUE(target->sh_flags & SHF_EXECINSTR);
        }
    }
}

bool contains(const std::vector<uint8_t> &bytes, const std::string &text) {
    // With its terminator, so "v1" does not match "v12".
    return std::search(bytes.begin(), bytes.end(), text.c_str(), text.c_str() + text.size() + 1) !=
           bytes.end();
}

TEST(PluginExports, EachBuildNamesItsOwnLevel) {
    for (const BuildFile &build : BUILD_FILES) {
        SCOPED_TRACE(build.name);
        std::vector<uint8_t> bytes = read_file(build.path);
        for (const BuildFile &other : BUILD_FILES) {
            // Checks both directions: the text for the build's own level must be present and that
            // of a different level absent.
            EXPECT_EQ(contains(bytes, std::string("KRX-DAL build ") + other.name), other.level == build.level)
                << other.name;
        }
    }
}

TEST(PluginExports, LoadedEntryRecordPointsIntoItsOwnBuild) {
    for (const BuildFile &build : BUILD_FILES) {
        if (!cpu_runs_level(build.level)) continue;
        SCOPED_TRACE(build.name);
        // RTLD_LOCAL keeps each build's clap_entry out of the global scope, where the builds'
        // equal names could bind to one another.
        void *handle = ::dlopen(build.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto *entry = static_cast<const clap_plugin_entry *>(::dlsym(handle, "clap_entry"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->clap_version.major, 1u);
        EXPECT_EQ(entry->clap_version.minor, 2u);
        EXPECT_EQ(entry->clap_version.revision, 2u);

        Dl_info record{};
        ASSERT_NE(::dladdr(entry, &record), 0);
        const void *members[] = {reinterpret_cast<const void *>(entry->init),
                                 reinterpret_cast<const void *>(entry->deinit),
                                 reinterpret_cast<const void *>(entry->get_factory)};
        for (const void *member : members) {
            ASSERT_NE(member, nullptr);
            Dl_info code{};
            ASSERT_NE(::dladdr(member, &code), 0);
            // Equal load bases show that the function lives in the same loaded object as the
            // record, not in another build or the test program.
            EXPECT_EQ(code.dli_fbase, record.dli_fbase);
        }
    }
}

}  // namespace
}  // namespace krx::test
