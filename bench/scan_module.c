/* One scan of a plug-in module, as a host's scanner makes it, in this process of its own: C and
   the C library only, so that nothing the module needs is mapped before it. A .clap is loaded,
   its entry initialised, its plug-in factory asked for every descriptor, and deinitialised; a
   .vst3 bundle's library is loaded, entered, its factory asked for every class and released,
   and left. Prints what the scan cost, one "name value" a line:
     plugins N, seconds S (load to deinit), objects_before N, objects_after N,
     resident_kib N and address_kib N (growth), then "added RSS_KIB PATH" for every shared
     object the scan brought in, with what of it is resident.
   Usage: scan_module MODULE.clap | BUNDLE.vst3. Exits 1 when the scan fails, saying why. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "clap-plugins/abi/clap_abi.h"

enum { kMaxObjects = 1024 };

typedef struct {
    int count;
    char* names[kMaxObjects];
} Objects;

static int add_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    Objects* objects = data;
    if (objects->count < kMaxObjects) objects->names[objects->count++] = strdup(info->dlpi_name);
    return 0;
}

static void list_objects(Objects* objects) {
    objects->count = 0;
    dl_iterate_phdr(add_object, objects);
}

static int listed(const Objects* objects, const char* name) {
    for (int i = 0; i < objects->count; ++i)
        if (strcmp(objects->names[i], name) == 0) return 1;
    return 0;
}

/* Size and resident set of the process in KiB. */
static void memory_kib(long* size, long* resident) {
    long pages_size = 0, pages_resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == NULL || fscanf(statm, "%ld %ld", &pages_size, &pages_resident) != 2) pages_size = pages_resident = 0;
    if (statm != NULL) fclose(statm);
    const long kib = sysconf(_SC_PAGESIZE) / 1024;
    *size = pages_size * kib;
    *resident = pages_resident * kib;
}

/* What of the object's mappings is resident, in KiB, from /proc/self/smaps (which names files
   by their real paths). */
static long resident_of(const char* name) {
    char* path = realpath(name, NULL);
    if (path == NULL) return -1;
    FILE* smaps = fopen("/proc/self/smaps", "r");
    if (smaps == NULL) {
        free(path);
        return -1;
    }
    char line[4096];
    int inside = 0;
    long total = 0;
    while (fgets(line, sizeof line, smaps) != NULL) {
        unsigned long from, to;
        if (sscanf(line, "%lx-%lx ", &from, &to) == 2) {
            const char* slash = strchr(line, '/');
            inside = slash != NULL && strncmp(slash, path, strlen(path)) == 0 && slash[strlen(path)] == '\n';
            continue;
        }
        long kib;
        if (inside && sscanf(line, "Rss: %ld kB", &kib) == 1) total += kib;
    }
    fclose(smaps);
    free(path);
    return total;
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int fail(const char* what, const char* why) {
    fprintf(stderr, "scan_module: %s%s%s\n", what, why != NULL ? ": " : "", why != NULL ? why : "");
    return -1;
}

/* The plug-ins a .clap lists, or -1. */
static int scan_clap(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return fail("cannot load the module", dlerror());
    const clap_plugin_entry* entry = dlsym(library, "clap_entry");
    if (entry == NULL) return fail("no clap_entry", NULL);
    if (!entry->init(path)) return fail("clap_entry.init refused", NULL);
    const clap_plugin_factory* factory = entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
    int plugins = -1;
    if (factory != NULL) {
        const uint32_t count = factory->get_plugin_count(factory);
        plugins = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, i);
            if (d != NULL && d->id != NULL && d->name != NULL) ++plugins;
        }
    }
    entry->deinit();
    return plugins >= 0 ? plugins : fail("no plug-in factory", NULL);
}

/* The VST3 factory's first slots: FUnknown's three, then IPluginFactory's. */
typedef struct Vst3ClassInfo {
    char cid[16];
    int32_t cardinality;
    char category[32];
    char name[64];
} Vst3ClassInfo;
typedef struct Vst3Factory Vst3Factory;
typedef struct Vst3FactoryVtbl {
    int32_t (*query_interface)(Vst3Factory* self, const char* iid, void** object);
    uint32_t (*add_ref)(Vst3Factory* self);
    uint32_t (*release)(Vst3Factory* self);
    int32_t (*get_factory_info)(Vst3Factory* self, void* info);
    int32_t (*count_classes)(Vst3Factory* self);
    int32_t (*get_class_info)(Vst3Factory* self, int32_t index, Vst3ClassInfo* info);
} Vst3FactoryVtbl;
struct Vst3Factory {
    const Vst3FactoryVtbl* vtbl;
};
_Static_assert(sizeof(Vst3ClassInfo) == 116, "PClassInfo");

/* ISO C converts no object pointer to a function pointer; POSIX has them of one representation. */
static void function_named(void* library, const char* name, void* function, size_t size) {
    void* symbol = dlsym(library, name);
    if (symbol != NULL && size == sizeof symbol) memcpy(function, &symbol, size);
}

static int scan_vst3(const char* bundle) {
    const char* slash = strrchr(bundle, '/');
    const char* base = slash != NULL ? slash + 1 : bundle;
    const size_t stem = strlen(base) - strlen(".vst3");
    struct utsname machine;
    if (uname(&machine) != 0) return fail("uname", NULL);
    char path[4096];
    snprintf(path, sizeof path, "%s/Contents/%s-linux/%.*s.so", bundle, machine.machine, (int)stem, base);
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return fail("cannot load the module", dlerror());
    int (*enter)(void*) = NULL;
    int (*leave)(void) = NULL;
    Vst3Factory* (*get_factory)(void) = NULL;
    function_named(library, "ModuleEntry", &enter, sizeof enter);
    function_named(library, "ModuleExit", &leave, sizeof leave);
    function_named(library, "GetPluginFactory", &get_factory, sizeof get_factory);
    if (enter == NULL || leave == NULL || get_factory == NULL) return fail("not a VST3 module", path);
    if (!enter(library)) return fail("ModuleEntry refused", NULL);
    Vst3Factory* factory = get_factory();
    int plugins = -1;
    if (factory != NULL) {
        const int32_t count = factory->vtbl->count_classes(factory);
        plugins = 0;
        for (int32_t i = 0; i < count; ++i) {
            Vst3ClassInfo info;
            if (factory->vtbl->get_class_info(factory, i, &info) == 0) ++plugins;
        }
        factory->vtbl->release(factory);
    }
    leave();
    return plugins >= 0 ? plugins : fail("no plug-in factory", NULL);
}

static int ends_with(const char* text, const char* end) {
    const size_t n = strlen(text), m = strlen(end);
    return n >= m && strcmp(text + n - m, end) == 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: scan_module MODULE.clap | BUNDLE.vst3\n");
        return 2;
    }
    char* path = realpath(argv[1], NULL);
    if (path == NULL) return fail(argv[1], "not found"), 1;
    if (ends_with(path, "/")) path[strlen(path) - 1] = '\0';
    static Objects before, after;
    long size_before, resident_before, size_after, resident_after;
    list_objects(&before);
    memory_kib(&size_before, &resident_before);
    const double start = now_seconds();
    const int plugins = ends_with(path, ".vst3") ? scan_vst3(path) : scan_clap(path);
    const double seconds = now_seconds() - start;
    if (plugins < 0) return 1;
    memory_kib(&size_after, &resident_after);
    list_objects(&after);
    printf("plugins %d\nseconds %.6f\nobjects_before %d\nobjects_after %d\nresident_kib %ld\naddress_kib %ld\n",
           plugins, seconds, before.count, after.count, resident_after - resident_before, size_after - size_before);
    for (int i = 0; i < after.count; ++i)
        if (!listed(&before, after.names[i])) printf("added %ld %s\n", resident_of(after.names[i]), after.names[i]);
    return 0;
}
