/* One scan of a plug-in module, as a host's scanner makes it, in this process of its own: C and
   the C library only, so that nothing the module needs is mapped before it. A .clap is loaded,
   its entry initialised, its plug-in factory asked for every descriptor, and deinitialised; a
   .vst3 bundle's library is loaded, entered, its factory asked for every class and released,
   and left. Given a kit folder, a .clap that lists the drum sampler then plays one, as the host
   that scanned it would: its first decode (the kit's WAV) and, given a kits folder and a kit id
   the pack server (KORVANE_PACKS_URL) has, its first fetch (the pack installed there).
   Prints what each cost, one "name value" a line: plugins N, then for the stage "scan" and,
   when they ran, "decode" (since the scan's end) and "fetch" (since the decode):
     STAGE_seconds S, STAGE_objects N (shared objects added), STAGE_resident_kib N and
     STAGE_address_kib N (growth), then "STAGE_added RSS_KIB PATH" for every shared object the
     stage brought in, with what of it is resident.
   Usage: scan_module MODULE.clap | BUNDLE.vst3 [KIT_FOLDER [KITS_FOLDER KIT_ID]]. Exits 1 when a
   stage fails, saying why (also as "wrong WHY"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "clap-plugins/abi/clap_abi.h"
#include "host/c_host/playing_host.h"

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

/* ---- What a scan, a first decode and a first fetch each brought */

typedef struct {
    Objects objects;
    long size_kib, resident_kib;
    double at;
} Mark;

static void mark_start(Mark* m) {
    list_objects(&m->objects);
    memory_kib(&m->size_kib, &m->resident_kib);
    m->at = now_seconds();
}

static void mark_end(Mark* m) {
    m->at = now_seconds();
    memory_kib(&m->size_kib, &m->resident_kib);
    list_objects(&m->objects);
}

static void print_stage(const char* stage, const Mark* from, const Mark* to) {
    int added = 0;
    for (int i = 0; i < to->objects.count; ++i) added += !listed(&from->objects, to->objects.names[i]);
    printf("%s_seconds %.6f\n%s_objects %d\n%s_resident_kib %ld\n%s_address_kib %ld\n", stage, to->at - from->at, stage,
           added, stage, to->resident_kib - from->resident_kib, stage, to->size_kib - from->size_kib);
    for (int i = 0; i < to->objects.count; ++i)
        if (!listed(&from->objects, to->objects.names[i]))
            printf("%s_added %ld %s\n", stage, resident_of(to->objects.names[i]), to->objects.names[i]);
}

/* ---- A drum sampler after the scan, as the host that scanned then plays one */

static const char kDrumSampler[] = "com.korvane.rollick";
static const double kRate = 48000.0;
enum { kBlock = 512, kBlocksPerRound = 8, kKick = 36 };
static const double kDecodeSeconds = 120.0, kFetchSeconds = 120.0;

static atomic_bool g_callback_asked;

static const void* CLAP_ABI no_extension(const clap_host* host, const char* id) {
    (void)host;
    (void)id;
    return NULL;
}
static void CLAP_ABI ignore_request(const clap_host* host) { (void)host; }
static void CLAP_ABI ask_callback(const clap_host* host) {
    (void)host;
    atomic_store(&g_callback_asked, true);
}
static const clap_host kHost = {CLAP_VERSION_INIT, NULL,           "scan_module",  "korvane",   "", "1",
                                no_extension,      ignore_request, ignore_request, ask_callback};

static unsigned char g_state[16384];

typedef struct {
    const clap_plugin* plugin;
    bool active, processing;
    uint32_t inputs, outputs;
    clap_audio_buffer* in;
    clap_audio_buffer* out;
} Sampler;

static bool make_buffers(const clap_plugin* plugin, bool input, clap_audio_buffer** ports, uint32_t* count) {
    const clap_plugin_audio_ports* audio = plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS);
    *count = audio != NULL ? audio->count(plugin, input) : 0;
    *ports = calloc(*count + 1, sizeof **ports);
    if (*ports == NULL) return false;
    for (uint32_t i = 0; i < *count; ++i) {
        clap_audio_port_info info;
        memset(&info, 0, sizeof info);
        if (!audio->get(plugin, i, input, &info)) return false;
        float** channels = calloc(info.channel_count + 1, sizeof *channels);
        if (channels == NULL) return false;
        for (uint32_t c = 0; c < info.channel_count; ++c)
            if ((channels[c] = calloc(kBlock, sizeof **channels)) == NULL) return false;
        (*ports)[i].data32 = channels;
        (*ports)[i].channel_count = info.channel_count;
    }
    return true;
}

static void serve_callback(const Sampler* s) {
    if (atomic_exchange(&g_callback_asked, false)) s->plugin->on_main_thread(s->plugin);
}

/* A round of blocks, a kick in the first; the loudest sample played, or a negative value. */
static float play_round(Sampler* s) {
    if (!s->processing) s->processing = s->plugin->start_processing(s->plugin);
    if (!s->processing) return -1.0f;
    float loudest = 0.0f;
    for (int b = 0; b < kBlocksPerRound; ++b) {
        g_note_due = b == 0;
        clap_process process = block_process(-1, kBlock, s->in, s->inputs, s->out, s->outputs);
        if (s->plugin->process(s->plugin, &process) == CLAP_PROCESS_ERROR) return -1.0f;
        for (uint32_t p = 0; p < s->outputs; ++p)
            for (uint32_t c = 0; c < s->out[p].channel_count; ++c)
                for (uint32_t i = 0; i < kBlock; ++i) {
                    const float y = s->out[p].data32[c][i], x = y < 0.0f ? -y : y;
                    if (x > loudest) loudest = x;
                }
    }
    return loudest;
}

/* Loads a saved state whose device text is `text`. */
static bool load_text(const Sampler* s, const char* text) {
    g_loaded = g_state;
    g_loaded_size = device_text_state((char*)g_state, sizeof g_state, kDrumSampler, text);
    if (g_loaded_size == 0) return false;
    g_read_at = 0;
    const clap_plugin_state* state = s->plugin->get_extension(s->plugin, CLAP_EXT_STATE);
    return state != NULL && state->load(s->plugin, &kLoadedIn);
}

static void pause_briefly(void) {
    const struct timespec step = {0, 5000000};
    nanosleep(&step, NULL);
}

/* The module's entry again, the scan having left it, when it lists the drum sampler; null
   without one, and when it fails, *why says so. */
static const clap_plugin_factory* drum_sampler_factory(const char* path, const clap_plugin_entry** entry,
                                                       const char** why) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    *entry = library != NULL ? dlsym(library, "clap_entry") : NULL;
    if (*entry == NULL || !(*entry)->init(path)) {
        *entry = NULL;
        *why = "clap_entry.init refused after the scan";
        return NULL;
    }
    const clap_plugin_factory* factory = (*entry)->get_factory(CLAP_PLUGIN_FACTORY_ID);
    const uint32_t count = factory != NULL ? factory->get_plugin_count(factory) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, i);
        if (d != NULL && d->id != NULL && strcmp(d->id, kDrumSampler) == 0) return factory;
    }
    (*entry)->deinit();
    *entry = NULL;
    return NULL;
}

/* A drum sampler rendering offline (its process waits for the kit a load asks for) loads `kit`
   and plays it; NULL once it has sounded, else why not. */
static const char* first_decode(Sampler* s, const clap_plugin_factory* factory, const char* kit) {
    s->plugin = factory->create_plugin(factory, &kHost, kDrumSampler);
    if (s->plugin == NULL || !s->plugin->init(s->plugin)) return "no drum sampler";
    const clap_plugin_render* render = s->plugin->get_extension(s->plugin, CLAP_EXT_RENDER);
    if (render == NULL || !render->set(s->plugin, CLAP_RENDER_OFFLINE)) return "the drum sampler renders no offline";
    char text[4200];
    snprintf(text, sizeof text, "{\"kit\":\"%s\"}", kit);
    if (!load_text(s, text)) return "the drum sampler did not load the kit's state";
    if (!make_buffers(s->plugin, true, &s->in, &s->inputs) || !make_buffers(s->plugin, false, &s->out, &s->outputs))
        return "no audio ports";
    s->active = s->plugin->activate(s->plugin, kRate, 1, kBlock);
    if (!s->active) return "the drum sampler did not activate";
    g_note =
        (clap_event_note){{sizeof g_note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0}, -1, 0, 0, kKick, 1.0};
    for (const double start = now_seconds(); now_seconds() - start < kDecodeSeconds; pause_briefly()) {
        const float loudest = play_round(s);
        if (loudest < 0.0f) return "process failed";
        if (loudest > 1e-3f) return NULL;
        serve_callback(s);
    }
    return "the kit never sounded";
}

/* The same sampler loads a kit only the pack server has, into an empty kits folder; NULL once
   the pack is installed there, else why not. */
static const char* first_fetch(Sampler* s, const char* kits, const char* kit_id) {
    setenv("KORVANE_KITS_DIR", kits, 1);
    char text[512], installed[4200];
    snprintf(text, sizeof text, "{\"kit_id\":\"%s\"}", kit_id);
    snprintf(installed, sizeof installed, "%s/%s/kit.json", kits, kit_id);
    if (!load_text(s, text)) return "the drum sampler did not load the pack's state";
    for (const double start = now_seconds(); now_seconds() - start < kFetchSeconds; pause_briefly()) {
        if (access(installed, F_OK) == 0) return NULL;
        if (play_round(s) < 0.0f) return "process failed";
        serve_callback(s);
    }
    return "the pack was not installed";
}

static void drop_sampler(Sampler* s) {
    if (s->plugin == NULL) return;
    if (s->processing) s->plugin->stop_processing(s->plugin);
    if (s->active) s->plugin->deactivate(s->plugin);
    serve_callback(s);
    s->plugin->destroy(s->plugin);
    s->plugin = NULL;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3 && argc != 5) {
        fprintf(stderr, "usage: scan_module MODULE.clap | BUNDLE.vst3 [KIT_FOLDER [KITS_FOLDER KIT_ID]]\n");
        return 2;
    }
    char* path = realpath(argv[1], NULL);
    if (path == NULL) return fail(argv[1], "not found"), 1;
    if (ends_with(path, "/")) path[strlen(path) - 1] = '\0';
    static Mark start, scanned, decoded, fetched;
    mark_start(&start);
    const bool clap = !ends_with(path, ".vst3");
    const int plugins = clap ? scan_clap(path) : scan_vst3(path);
    mark_end(&scanned);
    if (plugins < 0) return 1;
    printf("plugins %d\n", plugins);
    print_stage("scan", &start, &scanned);
    const clap_plugin_entry* entry = NULL;
    const char* wrong = NULL;
    const clap_plugin_factory* factory = clap && argc > 2 ? drum_sampler_factory(path, &entry, &wrong) : NULL;
    Sampler sampler;
    memset(&sampler, 0, sizeof sampler);
    if (factory != NULL && (wrong = first_decode(&sampler, factory, argv[2])) == NULL) {
        mark_end(&decoded);
        print_stage("decode", &scanned, &decoded);
        if (argc == 5 && (wrong = first_fetch(&sampler, argv[3], argv[4])) == NULL) {
            mark_end(&fetched);
            print_stage("fetch", &decoded, &fetched);
        }
    }
    drop_sampler(&sampler);
    if (entry != NULL) entry->deinit();
    fflush(stdout);
    if (wrong != NULL) {
        printf("wrong %s\n", wrong);
        fflush(stdout);
        fail(wrong, NULL);
    }
    /* Not exit: a pack's install may still be ending on its thread, which no measure here is about. */
    _exit(wrong == NULL ? 0 : 1);
}
