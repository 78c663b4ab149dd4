/* A VST3 host small enough to compile with the C compiler of an older
   distribution: it loads a module as a host does and prints what it finds.

     krx-old-glibc-host MODULE.so

   Sequence: dlopen (RTLD_NOW | RTLD_LOCAL), ModuleEntry(handle),
   GetPluginFactory, countClasses, getClassInfo of class 0, release,
   ModuleExit, dlclose. Prints "class NAME" for class 0 and "done" at the
   end; any failure is one line on standard error and exit status 1.

   The declarations below are its own, in C: only the members it calls. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int32_t tresult;

/* 4-byte aligned, unpacked: cid[16], cardinality, category[32], name[64]. */
struct class_info {
    uint8_t cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
};
_Static_assert(sizeof(struct class_info) == 116, "PClassInfo is 116 bytes");
_Static_assert(offsetof(struct class_info, name) == 52, "PClassInfo name at 52");

struct factory;

/* FUnknown's three slots, then IPluginFactory's four, in order. */
struct factory_vtbl {
    tresult (*query_interface)(struct factory *self, const uint8_t iid[16], void **obj);
    uint32_t (*add_ref)(struct factory *self);
    uint32_t (*release)(struct factory *self);
    tresult (*get_factory_info)(struct factory *self, void *info);
    int32_t (*count_classes)(struct factory *self);
    tresult (*get_class_info)(struct factory *self, int32_t index, struct class_info *info);
    tresult (*create_instance)(struct factory *self, const char *cid, const char *iid, void **obj);
};
_Static_assert(offsetof(struct factory_vtbl, get_class_info) == 5 * sizeof(void *), "slot 5");

struct factory {
    const struct factory_vtbl *vtbl;
};

typedef _Bool (*module_entry_fn)(void *);
typedef _Bool (*module_exit_fn)(void);
typedef struct factory *(*get_factory_fn)(void);

static int fail(const char *what, const char *detail) {
    fprintf(stderr, "%s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) return fail("usage: krx-old-glibc-host MODULE.so", NULL);
    void *handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("dlopen", dlerror());

    module_entry_fn entry = (module_entry_fn)dlsym(handle, "ModuleEntry");
    module_exit_fn leave = (module_exit_fn)dlsym(handle, "ModuleExit");
    get_factory_fn get_factory = (get_factory_fn)dlsym(handle, "GetPluginFactory");
    if (!entry || !leave || !get_factory) return fail("missing VST3 export", NULL);
    if (!entry(handle)) return fail("ModuleEntry returned false", NULL);

    struct factory *f = get_factory();
    if (!f) return fail("GetPluginFactory returned null", NULL);
    int status = 0;
    struct class_info info;
    memset(&info, 0, sizeof info);
    if (f->vtbl->count_classes(f) < 1) {
        status = fail("the factory has no class", NULL);
    } else if (f->vtbl->get_class_info(f, 0, &info) != 0) {
        status = fail("getClassInfo failed", NULL);
    } else {
        info.name[sizeof info.name - 1] = '\0';
        printf("class %s\n", info.name);
    }
    f->vtbl->release(f);
    if (!leave()) status = fail("ModuleExit returned false", NULL);
    if (dlclose(handle) != 0) status = fail("dlclose", dlerror());
    if (status == 0) printf("done\n");
    return status;
}
