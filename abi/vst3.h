// The VST3 binary interface that the module presents to a host, as far as
// the module uses it: result codes, interface ids, the factory interfaces as
// vtables, the information structures and the module entry points.
//
// Our own declarations, from what was measured on Linux x86-64:
// - plain System V calls; an interface pointer points at an object whose
//   first 8 bytes point at its vtable; slots in declaration order, the base
//   interface's first; FUnknown has no virtual destructor (no destructor slots);
// - tresult is int32_t; ok = 0; hosts take only 0 as success;
// - an interface id is 16 bytes, and on Linux the four 32-bit words of its
//   declaration lie in memory big-endian each, so the bytes read like the
//   hex text; hosts compare all 16 bytes;
// - the information structures are 4-byte aligned, unpacked, strings
//   NUL-terminated inside their arrays; char16 is UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vst3 {

using tresult = int32_t;
using TUID = uint8_t[16];
using char16 = char16_t;

inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
inline constexpr tresult kNoInterface = -1;

struct Iid {
    uint8_t bytes[16];
};

inline constexpr Iid FUNKNOWN_IID = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Iid IPLUGINFACTORY_IID = {
    {0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F, 0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F}};
inline constexpr Iid IPLUGINFACTORY2_IID = {
    {0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B, 0xA4, 0x64, 0xED, 0xB9, 0xF0, 0x0B, 0x2A, 0xBB}};
inline constexpr Iid IPLUGINFACTORY3_IID = {
    {0x45, 0x55, 0xA2, 0xAB, 0xC1, 0x23, 0x4E, 0x57, 0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31}};
inline constexpr Iid ICOMPONENT_IID = {
    {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02}};

inline constexpr int32_t kManyInstances = 0x7FFFFFFF;
inline constexpr int32_t kUnicode = 16;  // PFactoryInfo::flags

struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    int32_t flags;
};

struct PClassInfo {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};

struct PClassInfo2 {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
    uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

struct PClassInfoW {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char16 name[64];
    uint32_t classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

struct FUnknown;

// The vtable of FUnknown, IPluginFactory, IPluginFactory2 and IPluginFactory3
// in one: an object whose table has all ten slots answers all four ids with
// the same pointer. All members: [main-thread] in practice; strings are
// copied into the caller's structures.
struct PluginFactoryVtbl {
    // 0..2: FUnknown. A successful queryInterface adds a reference; a failed
    // one sets *obj to null and returns kNoInterface.
    tresult (*queryInterface)(FUnknown *self, const TUID iid, void **obj);
    uint32_t (*addRef)(FUnknown *self);
    uint32_t (*release)(FUnknown *self);
    // 3..6: IPluginFactory. cid and iid of createInstance point at 16 bytes.
    tresult (*getFactoryInfo)(FUnknown *self, PFactoryInfo *info);
    int32_t (*countClasses)(FUnknown *self);
    tresult (*getClassInfo)(FUnknown *self, int32_t index, PClassInfo *info);
    tresult (*createInstance)(FUnknown *self, const char *cid, const char *iid, void **obj);
    // 7: IPluginFactory2
    tresult (*getClassInfo2)(FUnknown *self, int32_t index, PClassInfo2 *info);
    // 8..9: IPluginFactory3
    tresult (*getClassInfoUnicode)(FUnknown *self, int32_t index, PClassInfoW *info);
    tresult (*setHostContext)(FUnknown *self, FUnknown *context);
};

// Any interface object: its first member points at its vtable.
struct FUnknown {
    const PluginFactoryVtbl *vtbl;
};

}  // namespace vst3

static_assert(sizeof(vst3::Iid) == 16);
static_assert(sizeof(vst3::PFactoryInfo) == 452 && alignof(vst3::PFactoryInfo) == 4);
static_assert(offsetof(vst3::PFactoryInfo, url) == 64);
static_assert(offsetof(vst3::PFactoryInfo, email) == 320);
static_assert(offsetof(vst3::PFactoryInfo, flags) == 448);

static_assert(sizeof(vst3::PClassInfo) == 116);
static_assert(offsetof(vst3::PClassInfo, cardinality) == 16);
static_assert(offsetof(vst3::PClassInfo, category) == 20);
static_assert(offsetof(vst3::PClassInfo, name) == 52);

static_assert(sizeof(vst3::PClassInfo2) == 440);
static_assert(offsetof(vst3::PClassInfo2, classFlags) == 116);
static_assert(offsetof(vst3::PClassInfo2, subCategories) == 120);
static_assert(offsetof(vst3::PClassInfo2, vendor) == 248);
static_assert(offsetof(vst3::PClassInfo2, version) == 312);
static_assert(offsetof(vst3::PClassInfo2, sdkVersion) == 376);

static_assert(sizeof(vst3::PClassInfoW) == 696);
static_assert(offsetof(vst3::PClassInfoW, name) == 52);
static_assert(offsetof(vst3::PClassInfoW, classFlags) == 180);
static_assert(offsetof(vst3::PClassInfoW, subCategories) == 184);
static_assert(offsetof(vst3::PClassInfoW, vendor) == 312);
static_assert(offsetof(vst3::PClassInfoW, version) == 440);
static_assert(offsetof(vst3::PClassInfoW, sdkVersion) == 568);

static_assert(sizeof(vst3::PluginFactoryVtbl) == 10 * sizeof(void *));
static_assert(offsetof(vst3::PluginFactoryVtbl, getFactoryInfo) == 3 * 8);
static_assert(offsetof(vst3::PluginFactoryVtbl, createInstance) == 6 * 8);
static_assert(offsetof(vst3::PluginFactoryVtbl, getClassInfo2) == 7 * 8);
static_assert(offsetof(vst3::PluginFactoryVtbl, setHostContext) == 9 * 8);

// Module entry points, extern "C" with default visibility:
//   bool ModuleEntry(void *library_handle);   false makes the host give up
//   bool ModuleExit(void);
//   FUnknown *GetPluginFactory(void);        caller owns one reference
