/*
 * Checks how a loader handle becomes a clap_entry pointer or an error text, and how a file
 * descriptor number becomes a path to load. The scripted tests put a RecordingOs in place with
 * prepared dlsym and dlerror results, call entry_from_handle, then compare the result and the
 * recorded calls. The recorder has to exist before the lookup runs. The remaining lookup tests use
 * real dlopen handles without a recorder.
 */
#include <dlfcn.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader/entry_lookup.h"
#include "tests/memfd/recording_os.h"

namespace krx {
namespace {

using Calls = std::vector<std::string>;

// A null handle means dlopen failed, so the lookup reads dlerror once and puts "dlopen: " before
// the text, or "?" when there is none. Bytes that are not UTF-8 become U+FFFD: the lone FA turns
// into EF BF BD.
TEST(EntryLookup, NullHandleGivesTheLoadersMessageMadeWellFormed) {
    struct Row {
        const char *what;
        const char *message;  // what dlerror returns
        std::string error;
    };
    // The literals are split after a hex escape because a following "b" would otherwise be read as
    // another hex digit.
    const Row rows[] = {
        {"message", "libx.so: cannot open shared object file", "dlopen: libx.so: cannot open shared object file"},
        {"no message", nullptr, "dlopen: ?"},
        {"empty message", "", "dlopen: "},
        {"Slovak message", "s\xC3\xBA" "bor ch\xC3\xBD" "ba", "dlopen: s\xC3\xBA" "bor ch\xC3\xBD" "ba"},
        {"Latin-1 message", "s\xFA" "bor ch\xFD" "ba", "dlopen: s\xEF\xBF\xBD" "bor ch\xEF\xBF\xBD" "ba"},
        {"cut sequence", "x\xE2\x82", "dlopen: x\xEF\xBF\xBD"},
    };
    for (const Row &row : rows) {
        test::Script script;
        script.dlerror_text = row.message;
        test::RecordingOs rec(script);
        LookupResult got = entry_from_handle(nullptr);
        EXPECT_EQ(got.entry, nullptr) << row.what;
        EXPECT_EQ(got.error, row.error) << row.what;
        EXPECT_EQ(rec->calls, Calls{"dlerror"}) << row.what;
    }
}

// The script points at a writable array, which the test overwrites after the lookup. Both texts
// have 13 characters, so the replacement fits the array.
TEST(EntryLookup, CopiesTheMessageSoLaterLoaderCallsCannotChangeIt) {
    char message[] = "first message";
    test::Script script;
    script.dlerror_text = message;
    test::RecordingOs rec(script);
    LookupResult got = entry_from_handle(nullptr);
    std::strcpy(message, "overwritten!!");
    EXPECT_EQ(got.error, "dlopen: first message");
}

TEST(EntryLookup, HandleWithoutClapEntryFailsWithoutAskingDlerror) {
    // Serves as a non-null handle; its address is what the recorder must see passed to dlsym.
    int dummy = 0;
    test::Script script;
    script.dlsym_result = nullptr;
    script.dlerror_text = "must not be read";
    test::RecordingOs rec(script);
    LookupResult got = entry_from_handle(&dummy);
    EXPECT_EQ(got.entry, nullptr);
    EXPECT_EQ(got.error, "verzia nem\xC3\xA1 clap_entry");
    // Counts bytes: the accented letter takes two, so 22 characters make 23.
    EXPECT_EQ(got.error.size(), 23u);
    EXPECT_EQ(rec->calls, Calls{"dlsym clap_entry"});
    EXPECT_EQ(rec->dlsym_handles, std::vector<void *>{&dummy});
}

TEST(EntryLookup, FoundSymbolIsTheEntryAndIsNotRead) {
    int dummy = 0;
    // An address that faults if the lookup reads the record.
    void *unreadable = reinterpret_cast<void *>(uintptr_t{0x1000});
    test::Script script;
    script.dlsym_result = unreadable;
    test::RecordingOs rec(script);
    LookupResult got = entry_from_handle(&dummy);
    EXPECT_EQ(static_cast<const void *>(got.entry), unreadable);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(rec->calls, Calls{"dlsym clap_entry"});
    EXPECT_EQ(rec->dlsym_handles, std::vector<void *>{&dummy});
}

// With no recorder in place the lookup uses the real loader, and its result must equal a direct
// dlsym. For the library without the symbol, both are null.
TEST(EntryLookup, RealLibraries) {
    struct Row {
        const char *path;
        std::string error;  // empty: the lookup finds clap_entry
    };
    const Row rows[] = {
        {KRX_FIXTURE_GOOD, ""},
        {KRX_FIXTURE_ODDVERSION, ""},
        {KRX_FIXTURE_NOENTRY, "verzia nem\xC3\xA1 clap_entry"},
    };
    for (const Row &row : rows) {
        void *handle = ::dlopen(row.path, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << row.path << ": " << ::dlerror();
        LookupResult got = entry_from_handle(handle);
        EXPECT_EQ(got.error, row.error) << row.path;
        EXPECT_EQ(static_cast<const void *>(got.entry), ::dlsym(handle, "clap_entry")) << row.path;
    }
}

// The lookup does not judge the record: version 0.0.0 and null functions come back as found, and
// refusing them is left to the caller.
TEST(EntryLookup, OddVersionWithNullMembersIsStillFound) {
    void *handle = ::dlopen(KRX_FIXTURE_ODDVERSION, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    LookupResult got = entry_from_handle(handle);
    ASSERT_NE(got.entry, nullptr);
    EXPECT_EQ(got.entry->clap_version.major, 0u);
    EXPECT_EQ(got.entry->clap_version.minor, 0u);
    EXPECT_EQ(got.entry->clap_version.revision, 0u);
    EXPECT_EQ(got.entry->init, nullptr);
    EXPECT_EQ(got.entry->deinit, nullptr);
    EXPECT_EQ(got.entry->get_factory, nullptr);
}

TEST(EntryLookup, RefusedLibraryGivesDlopensOwnMessage) {
    ASSERT_EQ(::dlopen(KRX_FIXTURE_MISSINGLIB, RTLD_NOW), nullptr);
    std::string message = ::dlerror();
    ASSERT_NE(message.find("libkrx-absent.so"), std::string::npos) << message;

    // Reading dlerror above cleared the pending message, so the library is opened a second time to
    // give the lookup a fresh failure to report.
    LookupResult got = entry_from_handle(::dlopen(KRX_FIXTURE_MISSINGLIB, RTLD_NOW));
    EXPECT_EQ(got.entry, nullptr);
    EXPECT_EQ(got.error, "dlopen: " + message);
}

// The rows run from one digit to INT_MAX, the longest non-negative value with ten digits, and
// expect no padding or grouping.
TEST(EntryLookup, LoadPathIsPlainDecimal) {
    const std::pair<int, const char *> rows[] = {
        {0, "/proc/self/fd/0"},
        {7, "/proc/self/fd/7"},
        {12, "/proc/self/fd/12"},
        {100, "/proc/self/fd/100"},
        {INT_MAX, "/proc/self/fd/2147483647"},
    };
    for (const auto &[fd, path] : rows) {
        EXPECT_EQ(fd_load_path(fd), path);
    }
}

}  // namespace
}  // namespace krx
