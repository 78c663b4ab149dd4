// krx-scan: loads a VST3 module the way a host does and prints what it finds.
//
//   krx-scan <bundle.vst3 | module.so>
//
// Sequence: dlopen (RTLD_NOW | RTLD_LOCAL), ModuleEntry(handle),
// GetPluginFactory, queryInterface for IPluginFactory2 and IPluginFactory3,
// getFactoryInfo, countClasses, and per class getClassInfo, getClassInfo2,
// getClassInfoUnicode; setHostContext; createInstance for IComponent per
// class; release of every reference taken; ModuleExit; dlclose.
//
// Output: one "key value" line per fact, texts in double quotes with '"',
// '\' and control bytes escaped. Exit status: 0 when a factory was had,
// 1 for bad usage, 2 when the module cannot be loaded or lacks an export,
// 3 when ModuleEntry fails, 4 when GetPluginFactory gives null.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/vst3.h"

namespace {

using vst3::FUnknown;
using vst3::tresult;

// The three module entry points, looked up by find_exports. Each pointer is null when the module
// lacks that symbol, so none may be called before it has been checked.
struct Exports {
    bool (*module_entry)(void *);
    bool (*module_exit)();
    FUnknown *(*get_plugin_factory)();
};

// A bundle names its module by its own stem; a file is taken as it is.
std::string module_path(const std::string &arg) {
    struct stat st {};
    // A path that cannot be read is also returned unchanged, so the failure shows up later as a
    // dlopen line from scan.
    if (::stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return arg;
    std::string dir = arg;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Trailing slashes are gone by now, or the stem would be empty. Without any slash find_last_of
    // gives npos, and npos + 1 wraps to 0, which keeps the whole name. For "p/Foo.vst3/" the stem
    // becomes "Foo" and the result "p/Foo.vst3/Contents/x86_64-linux/Foo.so".
    std::string stem = dir.substr(dir.find_last_of('/') + 1);
    // The size must exceed 5 so that a directory named just ".vst3" does not end up with an empty
    // stem.
    if (stem.size() > 5 && stem.ends_with(".vst3")) stem.resize(stem.size() - 5);
    return dir + "/Contents/x86_64-linux/" + stem + ".so";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // The unsigned type matters: as a signed char, a byte above 0x7F would be negative, pass the c
    // < 0x20 test and be escaped. Such bytes go through untouched, so UTF-8 text stays readable.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // An escape takes four characters and a NUL, for example \x0A for a newline.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A fixed 8-bit field: the text up to its NUL, flagged when it has none.
template <size_t N>
std::string field(const char (&f)[N]) {
    // strnlen never reads past the array, so a field without a NUL gives len == N and its full N
    // characters are still printed.
    const size_t len = ::strnlen(f, N);
    return quoted(std::string_view(f, len)) + (len == N ? " (unterminated)" : "");
}

// Appends one code point in one to four bytes: the lead byte carries the length and the top bits,
// each later byte six more bits. U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates
// are not checked here; the UTF-16 field overload replaces them before calling.
void append_utf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A fixed UTF-16 field as UTF-8; a lone surrogate shows as U+FFFD.
template <size_t N>
std::string field(const char16_t (&f)[N]) {
    std::string text;
    size_t i = 0;
    for (; i < N && f[i] != 0; ++i) {
        char32_t cp = f[i];
        const bool high = cp >= 0xD800 && cp <= 0xDBFF;
        // The i + 1 < N test keeps the look-ahead inside the array, so a high surrogate in the
        // last slot counts as a lone one.
        if (high && i + 1 < N && f[i + 1] >= 0xDC00 && f[i + 1] <= 0xDFFF) {
            // Each half gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // ++i consumes the low half, so the loop does not visit it again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (f[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(text, cp);
    }
    return quoted(text) + (i == N ? " (unterminated)" : "");
}

std::string hex(const uint8_t *bytes, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

// Codes outside this list give "unknown"; result_text prints the number beside the name, so they
// can still be told apart.
const char *result_name(tresult r) {
    switch (r) {
        case vst3::kResultOk: return "kResultOk";
        case vst3::kResultFalse: return "kResultFalse";
        case vst3::kInvalidArgument: return "kInvalidArgument";
        case vst3::kNotImplemented: return "kNotImplemented";
        case vst3::kInternalError: return "kInternalError";
        case vst3::kNotInitialized: return "kNotInitialized";
        case vst3::kOutOfMemory: return "kOutOfMemory";
        case vst3::kNoInterface: return "kNoInterface";
        default: return "unknown";
    }
}

// Text that comes from the module must go through quoted first, or a newline in it would break the
// one-fact-per-line output.
void line(const std::string &key, const std::string &value) {
    std::printf("%s %s\n", key.c_str(), value.c_str());
}

std::string result_text(tresult r) { return std::to_string(r) + " (" + result_name(r) + ")"; }

// The interface for iid, or null; prints the outcome under key.
FUnknown *query(FUnknown *factory, const vst3::Iid &iid, const char *key) {
    // A non-null return holds a reference that the caller must release. Success with a null object
    // prints "no" and returns null.
    void *obj = nullptr;
    const tresult r = factory->vtbl->queryInterface(factory, iid.bytes, &obj);
    line(key, r == vst3::kResultOk && obj ? "yes" : "no, " + result_text(r));
    return r == vst3::kResultOk ? static_cast<FUnknown *>(obj) : nullptr;
}

void print_factory_info(FUnknown *factory) {
    vst3::PFactoryInfo info{};
    const tresult r = factory->vtbl->getFactoryInfo(factory, &info);
    if (r != vst3::kResultOk) return line("factory.info", result_text(r));
    line("factory.vendor", field(info.vendor));
    line("factory.url", field(info.url));
    line("factory.email", field(info.email));
    line("factory.flags", std::to_string(info.flags));
}

// A failed getClassInfo ends the report for this class, while a failure in either later block
// costs only that block. The index means the same class in all three calls.
void print_class(FUnknown *factory, FUnknown *factory2, FUnknown *factory3, int32_t index) {
    const std::string key = "class[" + std::to_string(index) + "].";
    vst3::PClassInfo info{};
    tresult r = factory->vtbl->getClassInfo(factory, index, &info);
    if (r != vst3::kResultOk) return line(key + "info", result_text(r));
    line(key + "cid", hex(info.cid, sizeof info.cid));
    line(key + "cardinality", std::to_string(info.cardinality));
    line(key + "category", field(info.category));
    line(key + "name", field(info.name));
    // One vtable type serves every interface here, so the compiler cannot catch a call to a method
    // the object lacks. The null checks on factory2 and factory3 are what prevent it.
    if (factory2) {
        vst3::PClassInfo2 info2{};
        r = factory2->vtbl->getClassInfo2(factory2, index, &info2);
        if (r != vst3::kResultOk) {
            line(key + "info2", result_text(r));
        } else {
            line(key + "info2.classFlags", std::to_string(info2.classFlags));
            line(key + "info2.subCategories", field(info2.subCategories));
            line(key + "info2.vendor", field(info2.vendor));
            line(key + "info2.version", field(info2.version));
            line(key + "info2.sdkVersion", field(info2.sdkVersion));
        }
    }
    if (factory3) {
        vst3::PClassInfoW w{};
        r = factory3->vtbl->getClassInfoUnicode(factory3, index, &w);
        if (r != vst3::kResultOk) {
            line(key + "unicode", result_text(r));
        } else {
            line(key + "unicode.name", field(w.name));
            line(key + "unicode.subCategories", field(w.subCategories));
            line(key + "unicode.vendor", field(w.vendor));
            line(key + "unicode.version", field(w.version));
            line(key + "unicode.sdkVersion", field(w.sdkVersion));
        }
    }
}

void try_create(FUnknown *factory, int32_t index) {
    vst3::PClassInfo info{};
    // The class info is fetched again for its cid. A failure is silent because print_class has
    // already printed it.
    if (factory->vtbl->getClassInfo(factory, index, &info) != vst3::kResultOk) return;
    // The non-null start value exposes a factory that fails without writing the pointer: the line
    // then reads "object" beside an error code.
    void *obj = reinterpret_cast<void *>(uintptr_t{1});  // must come back null on failure
    const tresult r = factory->vtbl->createInstance(factory, reinterpret_cast<const char *>(info.cid),
                                                    reinterpret_cast<const char *>(vst3::ICOMPONENT_IID.bytes),
                                                    &obj);
    std::string value = result_text(r) + (obj ? ", object" : ", no object");
    if (r == vst3::kResultOk && obj) {
        auto *component = static_cast<FUnknown *>(obj);
        // By COM convention release returns the references left, so a number above 0 means
        // something still holds the component.
        value += ", released " + std::to_string(component->vtbl->release(component));
    }
    line("class[" + std::to_string(index) + "].createInstance", value);
}

// Everything a host asks of a factory; releases what it took.
void scan_factory(FUnknown *factory) {
    FUnknown *factory2 = query(factory, vst3::IPLUGINFACTORY2_IID, "IPluginFactory2");
    FUnknown *factory3 = query(factory, vst3::IPLUGINFACTORY3_IID, "IPluginFactory3");
    print_factory_info(factory);
    // Read once and used for both passes; a count of zero or less skips them.
    const int32_t count = factory->vtbl->countClasses(factory);
    line("classes", std::to_string(count));
    for (int32_t i = 0; i < count; ++i) print_class(factory, factory2, factory3, i);
    // A null context is passed, after all class info is printed and before the first instance is
    // created.
    if (factory3) line("setHostContext", result_text(factory3->vtbl->setHostContext(factory3, nullptr)));
    for (int32_t i = 0; i < count; ++i) try_create(factory, i);
    if (factory3) factory3->vtbl->release(factory3);
    if (factory2) factory2->vtbl->release(factory2);
    // This gives up the reference from GetPluginFactory, so the caller must not use factory
    // afterwards.
    line("release", std::to_string(factory->vtbl->release(factory)));
}

// True only when all three symbols exist. The fields of out are written either way.
bool find_exports(void *handle, Exports &out) {
    out.module_entry = reinterpret_cast<bool (*)(void *)>(::dlsym(handle, "ModuleEntry"));
    out.module_exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    out.get_plugin_factory = reinterpret_cast<FUnknown *(*)()>(::dlsym(handle, "GetPluginFactory"));
    return out.module_entry && out.module_exit && out.get_plugin_factory;
}

int scan(const std::string &path) {
    line("module", quoted(path));
    // RTLD_NOW makes unresolved functions fail here instead of at their first call, and RTLD_LOCAL
    // keeps the module's symbols from resolving those of libraries loaded later.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, which a string_view cannot be built from, hence the "?".
        const char *err = ::dlerror();
        line("dlopen", "failed " + quoted(err ? err : "?"));
        return 2;
    }
    Exports ex{};
    int status = 0;
    if (!find_exports(handle, ex)) {
        line("exports", "missing");
        status = 2;
    } else if (!ex.module_entry(handle)) {
        line("ModuleEntry", "false");
        status = 3;
    } else {
        line("ModuleEntry", "true");
        FUnknown *factory = ex.get_plugin_factory();
        line("GetPluginFactory", factory ? "factory" : "null");
        if (factory) scan_factory(factory);
        // Once a factory was returned the status is 0, even if single calls inside scan_factory
        // reported errors.
        status = factory ? 0 : 4;
    }
    if (ex.module_exit) line("ModuleExit", ex.module_exit() ? "true" : "false");
    // Unloading comes last, since the exports and the vtables point into the module's code.
    line("dlclose", std::to_string(::dlclose(handle)));
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: krx-scan <bundle.vst3 | module.so>\n");
        return 1;
    }
    return scan(module_path(argv[1]));
}
