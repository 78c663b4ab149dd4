// The front's life with one entry record: init, the factory ids, the cached
// factory, deinit at the last exit, and a new library object after it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/front/front_fixture.h"

namespace krx::test {
namespace {

using Calls = std::vector<std::string>;

// Lines exactly as fake_get_factory logs them, in the order the front must ask. The full list
// applies when neither "vst3/1" nor "preset-discovery-factory/2" is answered.
const Calls NINE_IDS = {
    "get_factory clap.plugin-factory",
    "get_factory clap.plugin-factory-info-as-vst3/1",
    "get_factory clap.plugin-factory-info-as-vst3/0",
    "get_factory clap.plugin-factory-info-as-auv2.draft0",
    "get_factory clap.plugin-factory-info-as-auv2-legacy/0",
    "get_factory clap.plugin-factory-info-as-aax/1",
    "get_factory org.ara-audio.ara.factory/2",
    "get_factory clap.preset-discovery-factory/2",
    "get_factory clap.preset-discovery-factory/draft-2",
};

// Takes the bare id and adds the log prefix itself. The order of the remaining lines is kept, and
// an id that is not in the list changes nothing.
Calls without(const Calls &calls, const std::string &id) {
    Calls out;
    for (const auto &c : calls)
        if (c != "get_factory " + id) out.push_back(c);
    return out;
}

// The expected log of a first request: init has to come before the first factory id.
Calls init_then(const Calls &ids) {
    Calls out = {"init"};
    out.insert(out.end(), ids.begin(), ids.end());
    return out;
}

struct IdCase {
    const char *name;
    std::vector<const char *> answered;  // ids the record answers besides the plug-in factory
    Calls expected;
};

// Two ids are fallbacks: "vst3/0" is asked when "vst3/1" gives null, and "draft-2" when preset
// discovery "/2" gives null. With both newer ids answered, seven of the nine remain, eight log
// lines with init.
TEST_F(VstFront, AsksTheFactoryIdsInOrderSkippingTheFallbacksThatAreAnswered) {
    // Just its address matters, as a non-null answer that the front must not read.
    static const int marker = 0;
    const IdCase cases[] = {
        {"only the plug-in factory", {}, init_then(NINE_IDS)},
        {"vst3/1 answers", {"clap.plugin-factory-info-as-vst3/1"},
         init_then(without(NINE_IDS, "clap.plugin-factory-info-as-vst3/0"))},
        {"preset discovery /2 answers", {"clap.preset-discovery-factory/2"},
         init_then(without(NINE_IDS, "clap.preset-discovery-factory/draft-2"))},
        {"both answer", {"clap.plugin-factory-info-as-vst3/1", "clap.preset-discovery-factory/2"},
         init_then(without(without(NINE_IDS, "clap.plugin-factory-info-as-vst3/0"),
                           "clap.preset-discovery-factory/draft-2"))},
    };
    for (const IdCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log and also the "vst3/0" answer that SetUp installed, so a row starts with
        // the plug-in factory alone.
        fake = FakeEntry{};
        fake.answers["clap.plugin-factory"] = &FAKE_PLUGINS;
        // A VST3 record is read; any other answer is only kept.
        for (const char *id : c.answered)
            fake.answers[id] = std::string(id).starts_with("clap.plugin-factory-info-as-vst3")
                                   ? static_cast<const void *>(&fake_vst3)
                                   : &marker;
        front::Front f{};
        vst3::FUnknown *factory = front::front_get_factory(f, &entry);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(fake.calls, c.expected);
        factory->vtbl->release(factory);
        // No entry was counted for this front, and the exit still ends its library.
        EXPECT_TRUE(front::front_module_exit(f));
    }
}

// Compares inode and device rather than text, because the path given to init may be spelled
// differently from the link under /proc.
TEST_F(VstFront, InitGetsThisModulesOwnFilePath) {
    vst3::FUnknown *factory = enter_and_get();
    ASSERT_NE(factory, nullptr);
    // Stops the test before init_paths[0] is read from an empty list.
    ASSERT_EQ(fake.init_paths.size(), 1u);
    // The front's code is linked into this test program.
    struct stat mine {}, given {};
    ASSERT_EQ(::stat("/proc/self/exe", &mine), 0);
    ASSERT_EQ(::stat(fake.init_paths[0].c_str(), &given), 0) << fake.init_paths[0];
    EXPECT_EQ(given.st_ino, mine.st_ino);
    EXPECT_EQ(given.st_dev, mine.st_dev);
    factory->vtbl->release(factory);
    front::front_module_exit(front);
}

TEST_F(VstFront, LaterCallsReturnTheCachedFactoryWithoutAskingAgain) {
    vst3::FUnknown *first = enter_and_get();
    ASSERT_NE(first, nullptr);
    const size_t calls = fake.calls.size();
    vst3::FUnknown *second = front::front_get_factory(front, &entry);
    EXPECT_EQ(second, first);
    EXPECT_EQ(fake.calls.size(), calls);
    // The front's own reference and one per call.
    EXPECT_EQ(refs(first), 3u);
    // release returns the count that is left: 3 becomes 2, then 1. That last reference is the
    // front's own and goes at the exit.
    EXPECT_EQ(second->vtbl->release(second), 2u);
    EXPECT_EQ(first->vtbl->release(first), 1u);
    front::front_module_exit(front);
}

// A failed init is remembered: the second request does not call init again, and no factory id is
// asked. The record still gets its deinit at the exit.
TEST_F(VstFront, FailedInitGivesNullNowAndLaterAndOneDeinitAtTheLastExit) {
    fake.init_result = false;
    EXPECT_EQ(enter_and_get(), nullptr);
    EXPECT_EQ(front::front_get_factory(front, &entry), nullptr);
    EXPECT_EQ(fake.calls, Calls{"init"});
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls, (Calls{"init", "deinit"}));
    // The library is already gone, so a surplus exit succeeds without a second deinit.
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls, (Calls{"init", "deinit"}));
}

// Entries are counted. This test makes two, one directly and one in enter_and_get, so the first
// exit leaves one and the second reaches zero.
TEST_F(VstFront, OnlyTheExitThatEndsTheLastEntryDeinits) {
    EXPECT_TRUE(front::front_module_entry(front, nullptr));
    vst3::FUnknown *factory = enter_and_get();
    ASSERT_NE(factory, nullptr);
    factory->vtbl->release(factory);
    EXPECT_TRUE(front::front_module_exit(front));
    // The last line is still a factory id, which shows that the first exit did not deinit.
    EXPECT_EQ(fake.calls.back(), NINE_IDS.back());
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls.back(), "deinit");
}

// No factory was requested, so the front has not seen an entry record and has nothing to deinit,
// neither at the stray exit nor at the balanced one after it.
TEST_F(VstFront, AnExitWithoutEntryIsHarmless) {
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(front::front_module_entry(front, nullptr));
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(VstFront, EntryAfterTheLastExitMakesANewLibraryThatInitsAgain) {
    vst3::FUnknown *first = enter_and_get();
    ASSERT_NE(first, nullptr);
    first->vtbl->release(first);
    EXPECT_TRUE(front::front_module_exit(front));
    // Clears the call log but not init_paths, which is why two paths are expected further down.
    fake.calls.clear();

    vst3::FUnknown *again = enter_and_get();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(fake.calls, init_then(NINE_IDS));
    EXPECT_EQ(fake.init_paths.size(), 2u);
    EXPECT_EQ(again->vtbl->countClasses(again), 1);
    again->vtbl->release(again);
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls.back(), "deinit");
}

// The exit discards the remembered failure together with the library, and the next entry starts
// over with a new init.
TEST_F(VstFront, FailedInitIsRetriedOnlyByANewLibraryObject) {
    fake.init_result = false;
    EXPECT_EQ(enter_and_get(), nullptr);
    front::front_module_exit(front);
    fake.init_result = true;
    vst3::FUnknown *factory = enter_and_get();
    ASSERT_NE(factory, nullptr);
    // The log is not cleared between the rounds: the failed one leaves init and deinit, then the
    // complete first-request sequence follows.
    Calls expected = {"init", "deinit"};
    const Calls rest = init_then(NINE_IDS);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(fake.calls, expected);
    factory->vtbl->release(factory);
    front::front_module_exit(front);
}

// The version is checked before init is called. As init did not run, the exit must not call deinit
// either, and the log stays empty.
TEST_F(VstFront, MajorVersionZeroIsNeitherInitialisedNorDeinitialised) {
    entry = fake_entry(0);
    EXPECT_EQ(enter_and_get(), nullptr);
    EXPECT_EQ(front::front_get_factory(front, &entry), nullptr);
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_TRUE(fake.calls.empty());
}

// The front asks all nine ids even though the plug-in factory is missing. Init succeeded, so
// deinit is owed at the exit, and the second request adds nothing to the log.
TEST_F(VstFront, NoPluginFactoryGivesNullAndStillDeinits) {
    fake.answers.clear();
    EXPECT_EQ(enter_and_get(), nullptr);
    EXPECT_EQ(front::front_get_factory(front, &entry), nullptr);
    EXPECT_EQ(fake.calls, init_then(NINE_IDS));
    front::front_module_exit(front);
    EXPECT_EQ(fake.calls.back(), "deinit");
}

// The object outlives the library for as long as the host holds a reference. Creating through it
// then gives kNotInitialized instead of calling a build that has been deinitialised.
TEST_F(VstFront, TheLastExitDropsTheFrontsReferenceAndCutsTheFactoryOff) {
    vst3::FUnknown *factory = enter_and_get();
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls.back(), "deinit");
    // A host that still holds a reference can no longer reach the build.
    void *obj = nullptr;
    EXPECT_EQ(factory->vtbl->createInstance(factory, reinterpret_cast<const char *>(FAKE_CID),
                                            reinterpret_cast<const char *>(vst3::ICOMPONENT_IID.bytes), &obj),
              vst3::kNotInitialized);
    EXPECT_EQ(obj, nullptr);
    EXPECT_TRUE(fake.created_ids.empty());
    // Zero here proves that the exit had dropped the front's own reference.
    EXPECT_EQ(factory->vtbl->release(factory), 0u);
}

TEST_F(VstFront, RecordsWithNullMembersGiveNullWithoutACrash) {
    // A null record leaves no failure behind: the next request on the same front is handled with
    // its own record, as the deinit logged below shows.
    EXPECT_EQ(front::front_get_factory(front, nullptr), nullptr);

    const clap_plugin_entry no_init = {{1, 2, 2}, nullptr, fake_deinit, fake_get_factory};
    // A null init counts as a failed one: get_factory is set but not asked, and deinit still runs
    // at the exit.
    EXPECT_EQ(front::front_get_factory(front, &no_init), nullptr);
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls, Calls{"deinit"});

    fake.calls.clear();
    // Here init runs, and the null get_factory and deinit are skipped rather than called.
    const clap_plugin_entry no_factory = {{1, 2, 2}, fake_init, nullptr, nullptr};
    EXPECT_EQ(front::front_get_factory(front, &no_factory), nullptr);
    EXPECT_TRUE(front::front_module_exit(front));
    EXPECT_EQ(fake.calls, Calls{"init"});
}

}  // namespace
}  // namespace krx::test
