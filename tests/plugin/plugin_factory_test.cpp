// The entry's answers and the two factory records, for the plug-in's code
// in the test and for every build this processor runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/clap.h"
#include "tests/plugin/entries.h"

namespace krx::test {
namespace {

// Drives each entry through a host's sequence of calls: init in SetUp, then get_factory, then the
// function pointers of the record it returns, cast to the type that belongs to the id. Each test
// loops over the fixture's entries, and SCOPED_TRACE names the one that failed. Expected answers
// in the id table are symbolic, because the record addresses are known only once the entry has
// been asked. The records are then checked for their text, their index bounds and their handling
// of null arguments.
enum class Answer { Plugin, Vst3, None };

struct IdCase {
    const char *id;
    Answer answer;
};

// Several rows differ from an answered id by a single character, so a looser comparison fails at
// least one of them: "clap.plugin-factory/" catches a prefix match, the row with a trailing space
// a trimmed one, and the upper-case row one that ignores case.
constexpr IdCase ID_CASES[] = {
    {"clap.plugin-factory", Answer::Plugin},
    {"clap.plugin-factory-info-as-vst3/0", Answer::Vst3},
    {nullptr, Answer::None},
    {"", Answer::None},
    // the adapter's other optional factories
    {"clap.plugin-factory-info-as-vst3/1", Answer::None},
    {"clap.plugin-factory-info-as-auv2.draft0", Answer::None},
    {"clap.plugin-factory-info-as-auv2-legacy/0", Answer::None},
    {"clap.plugin-factory-info-as-aax/1", Answer::None},
    {"org.ara-audio.ara.factory/2", Answer::None},
    {"clap.preset-discovery-factory/2", Answer::None},
    {"clap.preset-discovery-factory/draft-2", Answer::None},
    // prefixes, extensions and near misses of the answered ids
    {"clap.plugin-factor", Answer::None},
    {"clap.plugin-factory/", Answer::None},
    {"clap.plugin-factory ", Answer::None},
    {"clap.plugin-factory-info-as-vst3", Answer::None},
    {"clap.plugin-factory-info-as-vst3/", Answer::None},
    {"clap.plugin-factory-info-as-vst3/00", Answer::None},
    {"CLAP.PLUGIN-FACTORY", Answer::None},
    {"clap.plugin-factory-info-as-vst3/0\n", Answer::None},
};

const char *text_or_null(const char *text) { return text ? text : "(null)"; }

// Reads up to the null terminator, so the array itself must not be null; the caller asserts that
// first. Copying into strings lets the caller compare text, order and length in one step instead
// of comparing pointers.
std::vector<std::string> feature_list(const char *const *features) {
    std::vector<std::string> out;
    for (; *features != nullptr; ++features) out.emplace_back(*features);
    return out;
}

class PluginEntry : public ::testing::Test {
protected:
    void SetUp() override {
        entries_ = entries_under_test();
        // A fatal failure in SetUp keeps the test body from running, so no test asks an entry for
        // factories after its init was refused.
        for (const EntryUnderTest &e : entries_) ASSERT_TRUE(e.entry->init("/any/path/KRX-DAL.vst3"));
    }
    std::vector<EntryUnderTest> entries_;
};

TEST_F(PluginEntry, GetFactoryAnswersExactlyTwoIds) {
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        const void *plugin = e.entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
        const void *vst3 = e.entry->get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3);
        ASSERT_NE(plugin, nullptr);
        ASSERT_NE(vst3, nullptr);
        EXPECT_NE(plugin, vst3);
        for (const IdCase &c : ID_CASES) {
            SCOPED_TRACE(text_or_null(c.id));
            // The expected pointer comes from the same entry, so an accepted id must give the same
            // record address on each call, not merely an equal record.
            const void *expected = c.answer == Answer::Plugin ? plugin
                                   : c.answer == Answer::Vst3 ? vst3
                                                              : nullptr;
            // A copy of the id: the entry must compare the text, not the pointer.
            std::string copy = c.id ? c.id : "";
            // A std::string cannot be built from null, so the null row bypasses the copy and
            // reaches the entry as a real null pointer.
            EXPECT_EQ(e.entry->get_factory(c.id ? copy.c_str() : nullptr), expected);
        }
    }
}

TEST_F(PluginEntry, InitIgnoresThePathAndDeinitDoesNothing) {
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        // SetUp has already called init, so these are repeat calls: they must succeed again, and a
        // null path must not be read.
        EXPECT_TRUE(e.entry->init(""));
        EXPECT_TRUE(e.entry->init(nullptr));
        e.entry->deinit();
        e.entry->deinit();
        // Still answering after any number of deinit calls.
        EXPECT_NE(e.entry->get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
    }
}

TEST_F(PluginEntry, PluginFactoryDescribesOnePlugin) {
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        auto *factory = static_cast<const clap_plugin_factory *>(e.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(factory->get_plugin_count(factory), 1u);
        EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
        // The largest index catches a bound check that overflows: UINT32_MAX + 1 wraps to 0, so a
        // test written as index + 1 <= count would accept it.
        EXPECT_EQ(factory->get_plugin_descriptor(factory, UINT32_MAX), nullptr);

        const clap_plugin_descriptor *d = factory->get_plugin_descriptor(factory, 0);
        ASSERT_NE(d, nullptr);
        // The factory argument is not needed for the answer: null gives the very same descriptor
        // address.
        EXPECT_EQ(factory->get_plugin_descriptor(nullptr, 0), d);
        EXPECT_EQ(d->clap_version.major, 1u);
        EXPECT_EQ(d->clap_version.minor, 2u);
        EXPECT_EQ(d->clap_version.revision, 2u);
        EXPECT_STREQ(d->id, "com.tov-plugin.krx-dal");
        EXPECT_STREQ(d->name, "KRX-DAL");
        EXPECT_STREQ(d->vendor, "TOV Plugin");
        EXPECT_STREQ(d->url, KRX_TEST_URL);
        EXPECT_STREQ(d->manual_url, "");
        EXPECT_STREQ(d->support_url, KRX_TEST_CONTACT);
        EXPECT_STREQ(d->version, "0.15.5");
        EXPECT_STREQ(d->description, "Carbon mic preamp + opto peak limiter");
        ASSERT_NE(d->features, nullptr);
        // The order of the features counts here as well as their text, since whole vectors are
        // compared.
        EXPECT_EQ(feature_list(d->features), (std::vector<std::string>{"audio-effect", "stereo", "limiter"}));
    }
}

TEST_F(PluginEntry, CreatePluginMakesNoInstance) {
    // The four host callbacks are null, so a create_plugin that called one of them would crash the
    // test instead of passing unnoticed.
    const clap_host host{CLAP_VERSION_1_2_2, nullptr, "test host", "", "", "1",
                         nullptr,            nullptr, nullptr,     nullptr};
    struct CreateCase {
        const clap_host *host;
        const char *id;
    };
    // The first row is a complete request, a host plus the plug-in's own id, so its null result
    // cannot be put down to a bad argument. The others vary the id and leave out the host, the id
    // or both.
    const CreateCase cases[] = {
        {&host, "com.tov-plugin.krx-dal"}, {&host, "com.tov-plugin.other"},
        {&host, nullptr},                  {nullptr, "com.tov-plugin.krx-dal"},
        {nullptr, nullptr},
    };
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        auto *factory = static_cast<const clap_plugin_factory *>(e.entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        ASSERT_NE(factory, nullptr);
        for (const CreateCase &c : cases) {
            SCOPED_TRACE(text_or_null(c.id));
            EXPECT_EQ(factory->create_plugin(factory, c.host, c.id), nullptr);
            EXPECT_EQ(factory->create_plugin(nullptr, c.host, c.id), nullptr);
        }
    }
}

// A GUID stores its first three fields, of 4, 2 and 2 bytes, in little-endian order. The text
// therefore splits into "TOVP", "lu" and "gi", which are reversed to "PVOT", "ul" and "ig", while
// the last eight bytes, "nKRX-DAL", keep their order.
TEST_F(PluginEntry, Vst3RecordNamesVendorAddressesAndComponent) {
    // "TOVPluginKRX-DAL" in COM-GUID byte order.
    constexpr uint8_t component_id[16] = {'P', 'V', 'O', 'T', 'u', 'l', 'i', 'g',
                                          'n', 'K', 'R', 'X', '-', 'D', 'A', 'L'};
    for (const EntryUnderTest &e : entries_) {
        SCOPED_TRACE(e.name);
        auto *record = static_cast<const clap_plugin_factory_as_vst3 *>(
            e.entry->get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->vendor, "TOV Plugin");
        EXPECT_STREQ(record->vendor_url, KRX_TEST_URL);
        EXPECT_STREQ(record->email_contact, KRX_TEST_CONTACT);
        ASSERT_NE(record->get_vst3_info, nullptr);
        EXPECT_EQ(record->get_vst3_info(record, 1), nullptr);
        EXPECT_EQ(record->get_vst3_info(record, UINT32_MAX), nullptr);

        const clap_plugin_info_as_vst3 *info = record->get_vst3_info(record, 0);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->vendor, "TOV Plugin");
        // The VST3 side carries its categories in one string separated by bars, unlike the
        // descriptor's null-terminated array.
        EXPECT_STREQ(info->features, "Fx|Dynamics");
        ASSERT_NE(info->componentId, nullptr);
        // The id is 16 raw bytes without a terminator, so it is compared by length and not as a C
        // string.
        EXPECT_EQ(std::memcmp(info->componentId, component_id, sizeof component_id), 0);
    }
}

}  // namespace
}  // namespace krx::test
