// The factory object a host sees: interfaces, references, the information
// structures byte for byte, bad arguments and instance creation.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/front/front_fixture.h"

namespace krx::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A zeroed image of a structure with texts put at their offsets.
struct Image {
    // Offset plus length must stay within the size given to the constructor, because the setters
    // write in place and do not grow the vector.
    Bytes bytes;
    explicit Image(size_t size) : bytes(size, 0) {}
    // Copies the characters without a NUL; the terminator and the rest of the field come from the
    // zero fill. The setters return the image itself so that calls can be chained.
    Image &text(size_t at, const std::string &s) {
        std::memcpy(bytes.data() + at, s.data(), s.size());
        return *this;
    }
    // The offset counts bytes, not UTF-16 units: seven units put at 52 fill bytes 52 to 65.
    Image &text16(size_t at, const std::u16string &s) {
        std::memcpy(bytes.data() + at, s.data(), s.size() * 2);
        return *this;
    }
    // Copied with memcpy because the offset into the byte vector need not be aligned for an
    // int32_t.
    Image &i32(size_t at, int32_t v) {
        std::memcpy(bytes.data() + at, &v, 4);
        return *this;
    }
    Image &raw(size_t at, const uint8_t *p, size_t n) {
        std::memcpy(bytes.data() + at, p, n);
        return *this;
    }
};

// Takes the whole object, padding included, so a comparison covers bytes that no named field owns.
template <typename T>
Bytes bytes_of(const T &t) {
    const auto *p = reinterpret_cast<const uint8_t *>(&t);
    return Bytes(p, p + sizeof t);
}

// A structure as the factory fills it over a buffer of 0xAA.
template <typename T, typename Call>
Bytes filled(Call call) {
    T info;
    // A byte the factory leaves unwritten stays 0xAA and differs from the zeros of the expected
    // image. Over a zeroed buffer such a gap would go unnoticed.
    std::memset(&info, 0xAA, sizeof info);
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
    // void.
    EXPECT_EQ(call(&info), vst3::kResultOk);
    return bytes_of(info);
}

// The head shared by the three class structures: 16 bytes of id, a 32-bit number at 16 and the
// category text at 20. The class name follows at 52 and is left to the caller, since its character
// width differs.
Image class_head(size_t size) {
    Image img(size);
    img.raw(0, FAKE_CID, 16).i32(16, 0x7FFFFFFF).text(20, "Audio Module Class");
    return img;
}

// Compares whole structures as byte vectors. Vector equality also compares lengths, so a structure
// whose sizeof differs from the image fails even when its texts are right.
TEST_F(VstFront, InformationStructuresAreExactToTheByte) {
    vst3::FUnknown *f = enter_and_get();
    ASSERT_NE(f, nullptr);
    const auto *v = f->vtbl;

    // The field widths follow from the offsets: 64 bytes, then 256 up to 320, 128 up to 448 and 4
    // for the number, 452 in all.
    const Bytes factory_info = Image(452)
                                   .text(0, "TOV Plugin")
                                   .text(64, "https://tov.example")
                                   .text(320, "help@tov.example")
                                   .i32(448, 16)
                                   .bytes;
    EXPECT_EQ(filled<vst3::PFactoryInfo>([&](auto *i) { return v->getFactoryInfo(f, i); }), factory_info);

    const Bytes info = class_head(116).text(52, "KRX-DAL").bytes;
    EXPECT_EQ(filled<vst3::PClassInfo>([&](auto *i) { return v->getClassInfo(f, 0, i); }), info);

    // Repeats the 116 bytes of the first structure and appends to them: a number at 116, 128 bytes
    // of sub-categories from 120, then three fields of 64 bytes that end at 440.
    const Bytes info2 = class_head(440)
                            .text(52, "KRX-DAL")
                            .i32(116, 0)
                            .text(120, "Fx|Dynamics")
                            .text(248, "TOV Plugin")
                            .text(312, "0.15.5")
                            .text(376, "VST 3.8.0")
                            .bytes;
    EXPECT_EQ(filled<vst3::PClassInfo2>([&](auto *i) { return v->getClassInfo2(f, 0, i); }), info2);

    // The name now takes 64 units of two bytes, so the number moves from 116 to 52 + 128 = 180.
    // The sub-categories stay 8-bit, while the last three fields double to 128 bytes and end at
    // 696.
    const Bytes info_w = class_head(696)
                             .text16(52, u"KRX-DAL")
                             .i32(180, 0)
                             .text(184, "Fx|Dynamics")
                             .text16(312, u"TOV Plugin")
                             .text16(440, u"0.15.5")
                             .text16(568, u"VST 3.8.0")
                             .bytes;
    EXPECT_EQ(filled<vst3::PClassInfoW>([&](auto *i) { return v->getClassInfoUnicode(f, 0, i); }), info_w);

    f->vtbl->release(f);
    front::front_module_exit(front);
}

// One row: the per-plug-in record to install, whether the blank factory record replaces the usual
// one, and the texts expected from both information calls.
struct FallbackCase {
    const char *name;
    clap_plugin_info_as_vst3 plugin;
    bool factory_record;
    const char *sub_categories, *vendor, *factory_vendor, *factory_url, *factory_email;
};

// A null vendor or URL is taken from the plug-in descriptor. Null features become the descriptor's
// feature list joined with "|", so "audio-effect", "stereo", "limiter" gives
// "audio-effect|stereo|limiter".
TEST_F(VstFront, NullMembersOfTheVst3RecordTakeTheDescriptorsValues) {
    // Static because its address goes into the global answer table, which can outlive this
    // function when an ASSERT returns early. The lookup function is still set, so the class id can
    // be found.
    static clap_plugin_factory_as_vst3 blank_factory = {nullptr, nullptr, nullptr, fake_vst3_info};
    const FallbackCase cases[] = {
        {"all set", {"Other Vendor", FAKE_CID, "Fx"}, false, "Fx", "Other Vendor", "TOV Plugin",
         "https://tov.example", "help@tov.example"},
        {"null vendor and features", {nullptr, FAKE_CID, nullptr}, false, "audio-effect|stereo|limiter",
         "TOV Plugin", "TOV Plugin", "https://tov.example", "help@tov.example"},
        {"blank factory record", {nullptr, FAKE_CID, "Fx|Dynamics"}, true, "Fx|Dynamics", "TOV Plugin",
         "TOV Plugin", "https://tov.example/krx", ""},
    };
    for (const FallbackCase &c : cases) {
        SCOPED_TRACE(c.name);
        fake_vst3_plugin = c.plugin;
        if (c.factory_record) fake.answers["clap.plugin-factory-info-as-vst3/0"] = &blank_factory;
        // A front hands back its cached factory on later calls, so a row needs a front of its own.
        front::Front fr{};
        vst3::FUnknown *f = front::front_get_factory(fr, &entry);
        ASSERT_NE(f, nullptr);
        vst3::PClassInfo2 info{};
        ASSERT_EQ(f->vtbl->getClassInfo2(f, 0, &info), vst3::kResultOk);
        EXPECT_STREQ(info.subCategories, c.sub_categories);
        EXPECT_STREQ(info.vendor, c.vendor);
        vst3::PFactoryInfo fi{};
        ASSERT_EQ(f->vtbl->getFactoryInfo(f, &fi), vst3::kResultOk);
        EXPECT_STREQ(fi.vendor, c.factory_vendor);
        EXPECT_STREQ(fi.url, c.factory_url);
        EXPECT_STREQ(fi.email, c.factory_email);
        f->vtbl->release(f);
        front::front_module_exit(fr);
        // Puts the usual "/0" record back for the next row. The per-plug-in record needs no reset,
        // as the loop assigns it first.
        answer_like_a_build();
    }
}

TEST_F(VstFront, PluginsWithoutAComponentIdMakeNoClass) {
    // The table does not answer "/1" either, so no source of class ids is left. The factory must
    // still exist and describe its vendor from the descriptor.
    fake.answers.erase("clap.plugin-factory-info-as-vst3/0");
    vst3::FUnknown *f = enter_and_get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->vtbl->countClasses(f), 0);
    vst3::PFactoryInfo fi{};
    ASSERT_EQ(f->vtbl->getFactoryInfo(f, &fi), vst3::kResultOk);
    EXPECT_STREQ(fi.vendor, "TOV Plugin");
    f->vtbl->release(f);
    front::front_module_exit(front);
}

TEST_F(VstFront, OneClassPerPlugin) {
    // The fake returns the same descriptor and class id for indexes 0 to 2, so this also shows
    // that equal ids are not merged into one class.
    plugin_count = 3;
    vst3::FUnknown *f = enter_and_get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->vtbl->countClasses(f), 3);
    vst3::PClassInfo info{};
    EXPECT_EQ(f->vtbl->getClassInfo(f, 2, &info), vst3::kResultOk);
    EXPECT_EQ(f->vtbl->getClassInfo(f, 3, &info), vst3::kInvalidArgument);
    f->vtbl->release(f);
    front::front_module_exit(front);
}

TEST_F(VstFront, QueryInterfaceAnswersTheFourFactoryIdsWithOneObject) {
    vst3::FUnknown *f = enter_and_get();
    ASSERT_NE(f, nullptr);
    // refs adds a reference and drops it again, so it reads the count without changing it.
    const uint32_t base = refs(f);
    for (const vst3::Iid *iid : {&vst3::FUNKNOWN_IID, &vst3::IPLUGINFACTORY_IID, &vst3::IPLUGINFACTORY2_IID,
                                 &vst3::IPLUGINFACTORY3_IID}) {
        void *obj = nullptr;
        EXPECT_EQ(f->vtbl->queryInterface(f, iid->bytes, &obj), vst3::kResultOk);
        EXPECT_EQ(obj, f);
        EXPECT_EQ(refs(f), base + 1);
        if (obj) f->vtbl->release(f);
    }
    // Differs from a known id in one bit of the last byte, so a comparison that stops short of 16
    // bytes would accept it.
    vst3::Iid near_miss = vst3::IPLUGINFACTORY3_IID;
    near_miss.bytes[15] ^= 1;
    for (const vst3::Iid *iid : {&vst3::ICOMPONENT_IID, static_cast<const vst3::Iid *>(&near_miss)}) {
        // Starts non-null, so a null afterwards proves that the refusing call cleared it.
        void *obj = f;
        EXPECT_EQ(f->vtbl->queryInterface(f, iid->bytes, &obj), vst3::kNoInterface);
        EXPECT_EQ(obj, nullptr);
        EXPECT_EQ(refs(f), base);
    }
    EXPECT_EQ(f->vtbl->queryInterface(f, vst3::FUNKNOWN_IID.bytes, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(refs(f), base);
    f->vtbl->release(f);
    front::front_module_exit(front);
}

TEST_F(VstFront, BadArgumentsAreRefused) {
    vst3::FUnknown *f = enter_and_get();
    ASSERT_NE(f, nullptr);
    const auto *v = f->vtbl;
    vst3::PClassInfo i1;
    vst3::PClassInfo2 i2;
    vst3::PClassInfoW iw;
    // With one class, index 0 is the sole valid one: 1 is the first past the end, and the negative
    // values must not pass as small or wrapped indexes.
    for (int32_t index : {-1, 1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(v->getClassInfo(f, index, &i1), vst3::kInvalidArgument);
        EXPECT_EQ(v->getClassInfo2(f, index, &i2), vst3::kInvalidArgument);
        EXPECT_EQ(v->getClassInfoUnicode(f, index, &iw), vst3::kInvalidArgument);
    }
    EXPECT_EQ(v->getClassInfo(f, 0, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(v->getClassInfo2(f, 0, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(v->getClassInfoUnicode(f, 0, nullptr), vst3::kInvalidArgument);
    EXPECT_EQ(v->getFactoryInfo(f, nullptr), vst3::kInvalidArgument);

    const char *cid = reinterpret_cast<const char *>(FAKE_CID);
    const char *iid = reinterpret_cast<const char *>(vst3::ICOMPONENT_IID.bytes);
    void *obj = f;
    EXPECT_EQ(v->createInstance(f, nullptr, iid, &obj), vst3::kInvalidArgument);
    EXPECT_EQ(obj, nullptr);
    obj = f;
    EXPECT_EQ(v->createInstance(f, cid, nullptr, &obj), vst3::kInvalidArgument);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(v->createInstance(f, cid, iid, nullptr), vst3::kInvalidArgument);
    // The refusals came before the build's create function was reached.
    EXPECT_TRUE(fake.created_ids.empty());

    // The context may be null or not; the factory itself serves here as a convenient non-null
    // object.
    EXPECT_EQ(v->setHostContext(f, nullptr), vst3::kResultOk);
    EXPECT_EQ(v->setHostContext(f, f), vst3::kResultOk);
    f->vtbl->release(f);
    front::front_module_exit(front);
}

// The destroy member is a plain function pointer and cannot capture, so the count lives outside
// the test.
int destroyed_plugins = 0;
void count_destroy(const clap_plugin *) { ++destroyed_plugins; }

TEST_F(VstFront, CreateInstanceAsksTheBuildAndReturnsNoObject) {
    vst3::FUnknown *f = enter_and_get();
    ASSERT_NE(f, nullptr);
    const char *iid = reinterpret_cast<const char *>(vst3::ICOMPONENT_IID.bytes);
    const char *cid = reinterpret_cast<const char *>(FAKE_CID);

    // No plug-in made.
    void *obj = f;
    // SetUp left fake.made null, so the build's create function returns no plug-in.
    EXPECT_EQ(f->vtbl->createInstance(f, cid, iid, &obj), vst3::kResultFalse);
    EXPECT_EQ(obj, nullptr);
    // The class id has been turned into the descriptor's plug-in id. ASSERT stops the test here if
    // no call was recorded, which protects the index into created_hosts below.
    ASSERT_EQ(fake.created_ids, std::vector<std::string>{"com.tov-plugin.krx-dal"});
    const clap_host *host = fake.created_hosts[0];
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->clap_version.major, 1u);
    EXPECT_EQ(host->clap_version.minor, 2u);
    EXPECT_EQ(host->clap_version.revision, 2u);
    EXPECT_NE(host->name, nullptr);
    EXPECT_EQ(host->get_extension(host, "clap.thread-check"), nullptr);

    // A plug-in made is destroyed again: the front cannot present it.
    clap_plugin made{};
    void (*destroy)(const clap_plugin *) = count_destroy;
    std::memcpy(&made.destroy, &destroy, sizeof destroy);
    // Apart from destroy, the members of made are null, so the front must destroy it without
    // calling init or anything else on it.
    fake.made = &made;
    obj = f;
    EXPECT_EQ(f->vtbl->createInstance(f, cid, iid, &obj), vst3::kNotImplemented);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(destroyed_plugins, 1);

    // An unknown class id never reaches the build.
    uint8_t other[16];
    std::memcpy(other, FAKE_CID, 16);
    other[0] ^= 0xFF;
    obj = f;
    EXPECT_EQ(f->vtbl->createInstance(f, reinterpret_cast<const char *>(other), iid, &obj),
              vst3::kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // One entry from each of the two calls above and none from the unknown id.
    EXPECT_EQ(fake.created_ids.size(), 2u);

    f->vtbl->release(f);
    front::front_module_exit(front);
}

}  // namespace
}  // namespace krx::test
