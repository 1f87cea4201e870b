/* The allocation sweep of a host written in C: no C++ runtime is in the
   process before the plug-in, as in many hosts. Each phase of a plug-in's life
   (entry, create, activate, process, save, load) runs in a child process of
   its own while memory runs out (failing_memory.h): from the k-th allocation
   on, at the phase's first few and at points spread over it; and on every
   thread the host did not start, from their first. The call that meets it
   gives its failure value and nothing ends (no signal, no abnormal exit, no
   hang); with memory back the same call works, and the instance plays finite
   audio and is destroyed.

   A first decode (chop, the sampled instrument, the drum sampler) and a first
   pack fetch (the drum sampler, from the local pack server over HTTPS) happen
   on the plug-in's threads, mostly after the call that starts them returned.
   Their phase is the activation that starts them (the state loaded before it
   names the file or the pack) and lasts until every thread it started has
   ended. With memory back the same child fetches another pack, which gets
   installed, and decodes another file, then the first again, each playing
   non-silent, finite audio.

   memory_sweep TOLVA_CLAP EVERY_ROW_CLAP PACKS_FOLDER PACK_SERVER [WORK_FOLDER]
   PACKS_FOLDER is what make_packs.py writes; PACK_SERVER is pack_server.py,
   started here to serve it over HTTPS; WORK_FOLDER (default: the temporary
   folder) gets the kits, instruments and recordings the rows load and the
   server's certificates.
   Prints a line for each case that went wrong and exits 1 if any did. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "clap-plugins/abi/clap_abi.h"
#include "host/c_host/failing_memory.h"
#include "host/c_host/playing_host.h"

/* ---- What is swept */

enum phase { ENTRY, CREATE, ACTIVATE, PROCESS, SAVE, LOAD, FIRST_USE, PHASES };
static const char* const kPhaseNames[PHASES] = {"entry init", "create and init", "activate", "process",
                                                "state save", "state load",      "first use"};

enum first_use { NO_FIRST_USE, FIRST_DECODE, FIRST_FETCH };

enum { TOLVA_MODULE, EVERY_ROW_MODULE, MODULES };

struct subject {
    const char* name;
    int module;
    const char* plugin_id;
    bool sweeps_entry; /* the module's entry is swept with this one */
    bool own_kits;     /* a kits folder of its own in each child: a pack installs into it */
    /* The device text a load brings, a format over the work folder; none loads what was saved. */
    const char* load_text;
    int16_t key; /* the note played, none when negative */
    /* A subject with a first use sweeps only that: the load of load_text, or the fetch of `pack`.
       With memory back it fetches other_pack, when there is one, then plays other_text's file. */
    enum first_use first_use;
    const char* pack;
    const char* other_pack;
    const char* other_text;
};

/* Tolva.clap, and the rows that start threads: the drum sampler loading a kit
   and installing a pack, chop loading a recording, the sampled instrument. */
static const struct subject kSubjects[] = {
    {"Tolva.clap", TOLVA_MODULE, "com.korvane.community.tolva", true, false, NULL, -1, NO_FIRST_USE, NULL, NULL, NULL},
    {"drum sampler with a kit", EVERY_ROW_MODULE, "com.korvane.rollick", true, false, "{\"kit\":\"%s/kits/beta\"}", 36,
     NO_FIRST_USE, NULL, NULL, NULL},
    {"drum sampler installing a pack", EVERY_ROW_MODULE, "com.korvane.rollick", false, true, "{\"kit_id\":\"rootkit\"}",
     36, NO_FIRST_USE, NULL, NULL, NULL},
    {"chop", EVERY_ROW_MODULE, "com.korvane.chop", false, false,
     "{\"source\":\"%s/recording.wav\",\"slices\":[[0,0.25],[0.25,0.5]]}", 60, NO_FIRST_USE, NULL, NULL, NULL},
    {"sampled instrument", EVERY_ROW_MODULE, "com.korvane.sampled", false, false,
     "{\"instrument\":\"%s/instruments/second\"}", 60, NO_FIRST_USE, NULL, NULL, NULL},
    /* Each the first decode or fetch of its child process. */
    {"chop", EVERY_ROW_MODULE, "com.korvane.chop", false, false,
     "{\"source\":\"%s/recording.wav\",\"slices\":[[0,0.25],[0.25,0.5]]}", 60, FIRST_DECODE, NULL, NULL,
     "{\"source\":\"%s/other.wav\",\"slices\":[[0,0.2],[0.2,0.4]]}"},
    {"sampled instrument", EVERY_ROW_MODULE, "com.korvane.sampled", false, false,
     "{\"instrument\":\"%s/instruments/second\"}", 60, FIRST_DECODE, NULL, NULL,
     "{\"instrument\":\"%s/instruments/first\"}"},
    {"drum sampler", EVERY_ROW_MODULE, "com.korvane.rollick", false, false, "{\"kit\":\"%s/kits/beta\"}", 36,
     FIRST_DECODE, NULL, NULL, "{\"kit\":\"%s/kits/alpha\"}"},
    {"drum sampler", EVERY_ROW_MODULE, "com.korvane.rollick", false, true, NULL, 36, FIRST_FETCH, "thud-hall",
     "rootkit", "{\"kit\":\"%s/kits/alpha\"}"},
};
enum { SUBJECTS = sizeof kSubjects / sizeof kSubjects[0] };

static const char* phase_name(const struct subject* s, enum phase phase) {
    if (phase != FIRST_USE) return kPhaseNames[phase];
    return s->first_use == FIRST_FETCH ? "first pack fetch" : "first decode";
}

/* Points of each phase: its first allocations, where a thread's start and its
   first use of the runtime fail, and points spread evenly over the rest; more
   of them over a first use, whose count is larger by far. */
enum { kFirst = 4, kSpread = 8, kFirstUseSpread = 64 };
/* The mode of a child: k > 0 fails from the k-th on, 0 only counts. */
enum { kOtherThreads = -1 };
static const double kChildSeconds = 120.0;           /* a child still running then hangs */
static const double kThreadFirstSeconds = 10.0;      /* for each plug-in thread to ask for memory once */
static const double kInstallSeconds = 60.0;          /* for a pack to install with memory to spare */
static const double kFinishSeconds = 60.0;           /* for the threads of a decode or a fetch to end */
static const double kChildSecondsOfFirstUse = 300.0; /* it waits for its threads four times */
static const float kAudible = 1e-3f;                 /* the least peak of a file played */

static const double kRate = 48000.0;
enum { kBlock = 512, kBlocks = 8, kMaxPorts = 8, kMaxChannels = 8 };
enum { kStateCapacity = 8 << 20 };

static const char* g_module_path[MODULES];
static const clap_plugin_entry* g_entry[MODULES];
static char g_work[4096];
static char g_packs[4096];
static char g_packs_https[64]; /* the pack server's address */

/* ---- A host that allocates nothing while the plug-in runs */

static atomic_bool callback_asked;

static void CLAP_ABI quiet_request(const clap_host* host) { (void)host; }
static void CLAP_ABI quiet_callback(const clap_host* host) {
    (void)host;
    atomic_store(&callback_asked, true);
}
static void CLAP_ABI quiet_rescan(const clap_host* host, clap_param_rescan_flags flags) {
    (void)host;
    (void)flags;
}
static void CLAP_ABI quiet_clear(const clap_host* host, clap_id id, clap_param_clear_flags flags) {
    (void)host;
    (void)id;
    (void)flags;
}
static const clap_host_params kQuietParams = {quiet_rescan, quiet_clear, quiet_request};
static const clap_host_latency kQuietLatency = {quiet_request};

static const void* CLAP_ABI quiet_extension(const clap_host* host, const char* id) {
    (void)host;
    if (id == NULL) return NULL;
    if (strcmp(id, CLAP_EXT_PARAMS) == 0) return &kQuietParams;
    if (strcmp(id, CLAP_EXT_LATENCY) == 0) return &kQuietLatency;
    return NULL;
}

static const clap_host kQuietHost = {CLAP_VERSION_INIT, NULL,          "C memory sweep", "korvane",     "", "1",
                                     quiet_extension,   quiet_request, quiet_request,    quiet_callback};

/* The saved state, and the one a load reads (g_loaded), in room reserved before anything fails. */
static unsigned char* g_saved;
static size_t g_saved_size;

static int64_t CLAP_ABI saved_write(const clap_ostream* stream, const void* from, uint64_t n) {
    (void)stream;
    if (n > kStateCapacity - g_saved_size) return -1;
    memcpy(g_saved + g_saved_size, from, (size_t)n);
    g_saved_size += (size_t)n;
    return (int64_t)n;
}
static const clap_ostream kSavedOut = {NULL, saved_write};

/* ---- One child: the phases before, the one that meets failing memory, the rest */

struct child {
    const struct subject* s;
    const clap_plugin_entry* entry;
    bool initialised;
    const clap_plugin_factory* factory;
    const clap_plugin* plugin;
    bool active;
    bool processing;
    /* The audio: ports, buffers and the host's audio thread. */
    bool buffers_ready;
    uint32_t inputs, outputs;
    clap_audio_buffer in[kMaxPorts], out[kMaxPorts];
    float* in_channels[kMaxPorts][kMaxChannels];
    float* out_channels[kMaxPorts][kMaxChannels];
    pthread_t audio;
    bool audio_waiting;
    sem_t go, done;
    bool played;
    float peak;      /* of the samples last played */
    bool stop_after; /* the audio thread stops processing once it has played */
};

static float g_audio[2][kMaxPorts][kMaxChannels][kBlock];

static bool prepare_buffers(struct child* c) {
    if (c->buffers_ready) return true;
    const clap_plugin_audio_ports* ports = c->plugin->get_extension(c->plugin, CLAP_EXT_AUDIO_PORTS);
    c->inputs = c->outputs = 0;
    for (int input = 1; ports != NULL && input >= 0; --input) {
        const uint32_t n = ports->count(c->plugin, input);
        if (n > kMaxPorts) return false;
        for (uint32_t i = 0; i < n; ++i) {
            clap_audio_port_info info;
            memset(&info, 0, sizeof info);
            if (!ports->get(c->plugin, i, input, &info) || info.channel_count > kMaxChannels) return false;
            clap_audio_buffer* b = input ? &c->in[i] : &c->out[i];
            float** channels = input ? c->in_channels[i] : c->out_channels[i];
            for (uint32_t ch = 0; ch < info.channel_count; ++ch) channels[ch] = g_audio[input][i][ch];
            memset(b, 0, sizeof *b);
            b->data32 = channels;
            b->channel_count = info.channel_count;
        }
        if (input)
            c->inputs = n;
        else
            c->outputs = n;
    }
    c->buffers_ready = true;
    return true;
}

/* A child for the subject, with nothing made yet. */
static void begin_child(struct child* c, const struct subject* s) {
    memset(c, 0, sizeof *c);
    c->s = s;
    c->entry = g_entry[s->module];
}

/* Blocks of a sine in, the note in the first; whether every block was processed and every sample is finite. */
static bool play_blocks(struct child* c) {
    if (!c->processing) c->processing = c->plugin->start_processing(c->plugin);
    if (!c->processing) return false;
    bool finite = true;
    c->peak = 0.0f;
    for (int b = 0; b < kBlocks; ++b) {
        for (uint32_t p = 0; p < c->inputs; ++p)
            for (uint32_t ch = 0; ch < c->in[p].channel_count; ++ch)
                for (uint32_t i = 0; i < kBlock; ++i)
                    c->in[p].data32[ch][i] = (float)(0.3 * sin(0.05 * (double)(b * kBlock + (int)i) + ch));
        g_note_due = b == 0 && g_note.key >= 0;
        clap_process process = block_process((int64_t)b * kBlock, kBlock, c->in, c->inputs, c->out, c->outputs);
        if (c->plugin->process(c->plugin, &process) == CLAP_PROCESS_ERROR) return false;
        for (uint32_t p = 0; p < c->outputs; ++p)
            for (uint32_t ch = 0; ch < c->out[p].channel_count; ++ch)
                for (uint32_t i = 0; i < kBlock; ++i) {
                    const float x = c->out[p].data32[ch][i];
                    finite = finite && isfinite(x);
                    if (fabsf(x) > c->peak) c->peak = fabsf(x);
                }
    }
    return finite;
}

/* The host's audio thread: started while memory is there, it plays when told and ends. */
static void* audio_thread(void* at) {
    struct child* c = at;
    while (sem_wait(&c->go) != 0) {
    }
    c->played = c->plugin != NULL && play_blocks(c);
    if (c->stop_after && c->processing) {
        c->plugin->stop_processing(c->plugin);
        c->processing = false;
    }
    sem_post(&c->done);
    return NULL;
}

static bool start_audio_thread(struct child* c) {
    if (c->audio_waiting) return true;
    if (sem_init(&c->go, 0, 0) != 0 || sem_init(&c->done, 0, 0) != 0) return false;
    c->audio_waiting = start_host_thread(&c->audio, audio_thread, c);
    return c->audio_waiting;
}

static bool play_on_audio_thread(struct child* c) {
    if (!start_audio_thread(c)) return false;
    sem_post(&c->go);
    while (sem_wait(&c->done) != 0) {
    }
    pthread_join(c->audio, NULL);
    c->audio_waiting = false;
    return c->played;
}

/* A record naming `text` as the device text of the subject's plug-in, for a load to bring. */
static bool prepare_load_of(struct child* c, const char* text) {
    g_loaded_size = device_text_state((char*)g_loaded, kStateCapacity, c->s->plugin_id, text);
    return g_loaded_size > 0;
}

/* The state a load brings: what was saved, or a record naming the subject's device text. */
static bool prepare_load(struct child* c) {
    if (c->s->load_text == NULL) {
        memcpy(g_loaded, g_saved, g_saved_size);
        g_loaded_size = g_saved_size;
        return g_loaded_size > 0;
    }
    char text[8192];
    snprintf(text, sizeof text, c->s->load_text, g_work);
    return prepare_load_of(c, text);
}

/* What a phase needs from the host, made while memory is there. */
static bool prepare(struct child* c, enum phase phase) {
    switch (phase) {
        case PROCESS:
            return prepare_buffers(c) && start_audio_thread(c);
        case SAVE:
            g_saved_size = 0;
            return c->plugin->get_extension(c->plugin, CLAP_EXT_STATE) != NULL;
        case LOAD:
            return c->plugin->get_extension(c->plugin, CLAP_EXT_STATE) != NULL && prepare_load(c);
        default:
            return true;
    }
}

/* The phase's calls; true when every one worked. */
static bool attempt(struct child* c, enum phase phase) {
    switch (phase) {
        case ENTRY:
            if (!c->initialised) c->initialised = c->entry->init(g_module_path[c->s->module]);
            if (!c->initialised) return false;
            c->factory = c->entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
            return c->factory != NULL;
        case CREATE:
            c->plugin = c->factory->create_plugin(c->factory, &kQuietHost, c->s->plugin_id);
            if (c->plugin == NULL) return false;
            if (c->plugin->init(c->plugin)) return true;
            /* A host destroys what failed its init, and creates anew. */
            c->plugin->destroy(c->plugin);
            c->plugin = NULL;
            return false;
        case ACTIVATE:
            c->active = c->plugin->activate(c->plugin, kRate, 1, 1024);
            return c->active;
        case PROCESS:
            return play_on_audio_thread(c);
        case SAVE: {
            const clap_plugin_state* state = c->plugin->get_extension(c->plugin, CLAP_EXT_STATE);
            g_saved_size = 0;
            return state->save(c->plugin, &kSavedOut);
        }
        case LOAD: {
            const clap_plugin_state* state = c->plugin->get_extension(c->plugin, CLAP_EXT_STATE);
            g_read_at = 0;
            return state->load(c->plugin, &kLoadedIn);
        }
        default:
            return false;
    }
}

static void main_thread_callback(struct child* c) {
    if (atomic_exchange(&callback_asked, false) && c->plugin != NULL) c->plugin->on_main_thread(c->plugin);
}

/* The instance, what it asked of the main thread done, deactivated and destroyed. */
static void end_instance(struct child* c) {
    main_thread_callback(c);
    c->plugin->deactivate(c->plugin);
    c->active = false;
    c->plugin->destroy(c->plugin);
    c->plugin = NULL;
}

/* With memory back: the phases up to activation still to come, then the instance plays finite audio and goes. */
static const char* play(struct child* c, enum phase from, char* why, size_t room) {
    for (int later = from + 1; later < PROCESS; ++later) {
        if (!prepare(c, later) || !attempt(c, later)) {
            snprintf(why, room, "%s failed after %s once memory was back", kPhaseNames[later], kPhaseNames[from]);
            return why;
        }
    }
    main_thread_callback(c);
    if (!c->active) c->active = c->plugin->activate(c->plugin, kRate, 1, 1024);
    if (!c->active) return "activate failed once memory was back";
    if (!prepare_buffers(c)) return "cannot prepare to play";
    c->stop_after = true;
    if (!play_on_audio_thread(c)) return "the instance did not play finite audio once memory was back";
    end_instance(c);
    return NULL;
}

/* Whether a folder in `kits` holds a kit.json, waiting up to `seconds` for one. */
static bool wait_for_a_kit(const char* kits, double seconds) {
    const struct timespec step = {0, 10000000};
    for (double waited = 0.0; kits != NULL; waited += 0.01) {
        DIR* listing = opendir(kits);
        for (struct dirent* e; listing != NULL && (e = readdir(listing)) != NULL;) {
            char path[4400];
            struct stat st;
            snprintf(path, sizeof path, "%s/%s/kit.json", kits, e->d_name);
            if (e->d_name[0] != '.' && stat(path, &st) == 0) {
                closedir(listing);
                return true;
            }
        }
        if (listing != NULL) closedir(listing);
        if (waited >= seconds) return false;
        nanosleep(&step, NULL);
    }
    return false;
}

struct outcome {
    const char* wrong; /* null when all went as it should */
    int64_t counts[PHASES];
    struct other_threads threads;
};

/* ---- A first decode or fetch */

static bool kit_in(const char* kits, const char* id, const char* category);

/* Loads a state whose device text is `text`. */
static bool load_device_text(struct child* c, const char* text) {
    const clap_plugin_state* state = c->plugin->get_extension(c->plugin, CLAP_EXT_STATE);
    if (state == NULL || !prepare_load_of(c, text)) return false;
    g_read_at = 0;
    return state->load(c->plugin, &kLoadedIn);
}

static void text_of_pack(const char* id, char* text, size_t room) { snprintf(text, room, "{\"kit_id\":\"%s\"}", id); }

static void text_of_file(const char* format, char* text, size_t room) { snprintf(text, room, format, g_work); }

/* Whether the pack `id` is installed in the kits folder. */
static bool pack_installed(const char* id) {
    const char* kits = getenv("KORVANE_KITS_DIR");
    char path[4400];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s/kit.json", kits != NULL ? kits : "", id);
    return kits != NULL && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

/* Plays the instance's blocks on the host's audio thread; what is wrong with them, or null. */
static const char* play_loud(struct child* c, const char* what, char* why, size_t room) {
    if (!prepare_buffers(c)) return "cannot prepare to play";
    c->stop_after = true;
    if (!play_on_audio_thread(c)) {
        snprintf(why, room, "%s: the instance did not play finite audio", what);
        return why;
    }
    if (!(c->peak >= kAudible)) {
        snprintf(why, room, "%s: the instance played silence (peak %g)", what, (double)c->peak);
        return why;
    }
    return NULL;
}

/* With memory back: the instance takes up `text`, active, and every thread that came of it has ended. */
static const char* take_up(struct child* c, const char* text, char* why, size_t room) {
    main_thread_callback(c);
    if (!load_device_text(c, text)) {
        snprintf(why, room, "state load of %.200s failed once memory was back", text);
        return why;
    }
    if (!c->active) c->active = c->plugin->activate(c->plugin, kRate, 1, 1024);
    if (!c->active) return "activate failed once memory was back";
    if (!wait_for_other_threads_to_end(kFinishSeconds)) {
        snprintf(why, room, "the load of %.200s still ran %.0f s after it started, memory back", text, kFinishSeconds);
        return why;
    }
    main_thread_callback(c);
    return NULL;
}

/* The instance made, its state naming the file or the pack; then its activation, which starts the
   load or the fetch, with memory failing as `mode` says until every thread it started has ended;
   then, memory back, another pack, another file and the first file again. */
static struct outcome run_first_use(const struct subject* s, int64_t mode, char* why, size_t room) {
    struct outcome o;
    memset(&o, 0, sizeof o);
    struct child c;
    begin_child(&c, s);
    /* A kit in the child's own kits folder: the default state asks for no pack. */
    const char* kits = getenv("KORVANE_KITS_DIR");
    if (s->first_use == FIRST_FETCH && (kits == NULL || !kit_in(kits, "local", "acoustic"))) {
        o.wrong = "cannot write a kit into the child's kits folder";
        return o;
    }
    for (int before = ENTRY; before <= CREATE; ++before) {
        if (!prepare(&c, before) || !attempt(&c, before)) {
            snprintf(why, room, "the phase before, %s, failed with memory to spare", kPhaseNames[before]);
            o.wrong = why;
            return o;
        }
    }
    char first[8192];
    if (s->first_use == FIRST_FETCH)
        text_of_pack(s->pack, first, sizeof first);
    else
        text_of_file(s->load_text, first, sizeof first);
    if (!load_device_text(&c, first)) {
        o.wrong = "cannot prepare the first use: the state did not load";
        return o;
    }
    /* Nothing decoded or fetched before: the one that meets failing memory is the process's first. */
    if (other_threads_now().started != 0) {
        o.wrong = "the plug-in started a thread before the first use";
        return o;
    }
    if (mode == kOtherThreads)
        fail_other_threads();
    else
        fail_allocations_from(mode);
    c.active = c.plugin->activate(c.plugin, kRate, 1, 1024);
    const bool ended = wait_for_other_threads_to_end(kFinishSeconds);
    o.counts[FIRST_USE] = allow_allocations();
    o.threads = other_threads_now();
    if (!ended) {
        snprintf(why, room, "the plug-in's threads still ran %.0f s after the activation that started them",
                 kFinishSeconds);
        o.wrong = why;
        return o;
    }
    if (mode == 0 && o.threads.started == 0) {
        o.wrong = "the activation started no thread: neither a decode nor a fetch was reached";
        return o;
    }
    /* With memory to spare the first use is done within the count. */
    if (mode == 0) {
        if (!c.active) {
            o.wrong = "activate failed with memory to spare";
            return o;
        }
        if (s->first_use == FIRST_FETCH && !pack_installed(s->pack)) {
            snprintf(why, room, "the pack %s was not installed with memory to spare", s->pack);
            o.wrong = why;
            return o;
        }
        if (s->first_use == FIRST_DECODE && (o.wrong = play_loud(&c, "the first file", why, room)) != NULL) return o;
    }
    if (s->other_pack != NULL) {
        char text[512];
        text_of_pack(s->other_pack, text, sizeof text);
        if ((o.wrong = take_up(&c, text, why, room)) != NULL) return o;
        if (!pack_installed(s->other_pack)) {
            snprintf(why, room, "another pack, %s, was not installed once memory was back", s->other_pack);
            o.wrong = why;
            return o;
        }
    }
    char other[8192];
    text_of_file(s->other_text, other, sizeof other);
    if ((o.wrong = take_up(&c, other, why, room)) != NULL) return o;
    if ((o.wrong = play_loud(&c, "another file, once memory was back", why, room)) != NULL) return o;
    /* A decode that memory stopped is not remembered: the first file plays too. (A fetch that failed
       is, for its pack, until asked for anew: the other pack showed the fetch works.) */
    if (s->first_use == FIRST_DECODE) {
        if ((o.wrong = take_up(&c, first, why, room)) != NULL) return o;
        if ((o.wrong = play_loud(&c, "the first file again, once memory was back", why, room)) != NULL) return o;
    }
    end_instance(&c);
    return o;
}

/* The phase with memory failing as `mode` says (counting each phase for mode 0). */
static struct outcome run_child(const struct subject* s, enum phase phase, int64_t mode, char* why, size_t room) {
    if (s->first_use != NO_FIRST_USE) return run_first_use(s, mode, why, room);
    struct outcome o;
    memset(&o, 0, sizeof o);
    struct child c;
    begin_child(&c, s);
    for (int before = ENTRY; before < (int)phase; ++before) {
        bool done = prepare(&c, before);
        if (mode == 0) fail_allocations_from(0);
        done = done && attempt(&c, before);
        if (mode == 0) o.counts[before] = allow_allocations();
        if (!done) {
            snprintf(why, room, "the phase before, %s, failed with memory to spare", kPhaseNames[before]);
            o.wrong = why;
            return o;
        }
    }
    if (!prepare(&c, phase)) {
        snprintf(why, room, "cannot prepare %s", kPhaseNames[phase]);
        o.wrong = why;
        return o;
    }
    if (mode == kOtherThreads)
        fail_other_threads();
    else
        fail_allocations_from(mode);
    const bool done = attempt(&c, phase);
    /* Every thread the plug-in started meets memory that fails, before it is back. */
    if (mode == kOtherThreads) wait_for_other_threads(kThreadFirstSeconds);
    o.counts[phase] = allow_allocations();
    o.threads = other_threads_now();
    if (!done) {
        if (mode == 0) {
            snprintf(why, room, "%s failed with memory to spare", kPhaseNames[phase]);
            o.wrong = why;
            return o;
        }
        if (phase == PROCESS) {
            o.wrong = "process failed or played a non-finite sample";
            return o;
        }
        if (!prepare(&c, phase) || !attempt(&c, phase)) {
            snprintf(why, room, "%s failed again once memory was back", kPhaseNames[phase]);
            o.wrong = why;
            return o;
        }
    }
    o.wrong = play(&c, phase, why, room);
    /* With memory to spare the pack is there in the end: the sweep did reach an install. */
    if (o.wrong == NULL && mode == 0 && s->own_kits && !wait_for_a_kit(getenv("KORVANE_KITS_DIR"), kInstallSeconds)) {
        snprintf(why, room, "no pack was installed from %.900s", g_packs);
        o.wrong = why;
    }
    return o;
}

/* ---- Children */

static double seconds_since(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + 1e-9 * (double)(now.tv_nsec - start->tv_nsec);
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
    (void)st;
    (void)flag;
    (void)ftw;
    remove(path);
    return 0;
}

static void child_folder(pid_t pid, char* out, size_t room) { snprintf(out, room, "%s/child-%d", g_work, (int)pid); }

struct verdict {
    bool ended;      /* a signal, an exit status other than the child's own, or a hang */
    char line[1024]; /* what went wrong; empty when nothing did */
    struct outcome told;
};

/* Runs the case in a child of its own and judges how it ended. */
static struct verdict judge(const struct subject* s, enum phase phase, int64_t mode) {
    struct verdict v;
    memset(&v, 0, sizeof v);
    int fds[2];
    if (pipe(fds) != 0) {
        snprintf(v.line, sizeof v.line, "no pipe");
        return v;
    }
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) {
        snprintf(v.line, sizeof v.line, "no fork");
        return v;
    }
    if (pid == 0) {
        close(fds[0]);
        if (s->own_kits) {
            char kits[4200];
            child_folder(getpid(), kits, sizeof kits);
            mkdir(kits, 0700);
            setenv("KORVANE_KITS_DIR", kits, 1);
        }
        char why[1024];
        const struct outcome o = run_child(s, phase, mode, why, sizeof why);
        struct outcome sent = o;
        char text[1024];
        snprintf(text, sizeof text, "%s", o.wrong ? o.wrong : "");
        sent.wrong = NULL;
        ssize_t ignored = write(fds[1], &sent, sizeof sent);
        ignored = write(fds[1], text, strlen(text));
        (void)ignored;
        /* Not exit: the handlers and buffers are the parent's; the plug-in's threads may still run. */
        _exit(o.wrong ? 1 : 0);
    }
    close(fds[1]);
    /* The child's answer, then its end, within the bound. */
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const double bound = s->first_use != NO_FIRST_USE ? kChildSecondsOfFirstUse : kChildSeconds;
    int status = 0;
    bool hung = false;
    const struct timespec step = {0, 2000000};
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (seconds_since(&start) > bound) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung = true;
            break;
        }
        nanosleep(&step, NULL);
    }
    char told[sizeof(struct outcome) + 1024];
    size_t got = 0;
    for (;;) {
        const ssize_t n = read(fds[0], told + got, sizeof told - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fds[0]);
    told[got] = '\0';
    if (got >= sizeof(struct outcome)) memcpy(&v.told, told, sizeof(struct outcome));
    const char* text = got >= sizeof(struct outcome) ? told + sizeof(struct outcome) : "";
    if (s->own_kits) {
        char folder[4200];
        child_folder(pid, folder, sizeof folder);
        nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    if (hung) {
        v.ended = true;
        snprintf(v.line, sizeof v.line, "hung: still running after %.0f s", bound);
    } else if (WIFSIGNALED(status)) {
        v.ended = true;
        snprintf(v.line, sizeof v.line, "ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    } else if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1) ||
               got < sizeof(struct outcome)) {
        v.ended = true;
        snprintf(v.line, sizeof v.line, "ended with exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (WEXITSTATUS(status) != 0) {
        snprintf(v.line, sizeof v.line, "%s", text);
    }
    return v;
}

/* ---- What the rows load, written at the start */

static bool write_file(const char* path, const void* bytes, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return false;
    const bool ok = fwrite(bytes, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

static void put32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}
static void put16(unsigned char* at, uint16_t v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
}

/* A 16-bit mono WAV of a decaying 220 Hz tone. */
static bool write_wav(const char* path, uint32_t frames) {
    const uint32_t data = frames * 2;
    unsigned char* bytes = calloc(1, 44 + data);
    if (bytes == NULL) return false;
    memcpy(bytes, "RIFF", 4);
    put32(bytes + 4, 36 + data);
    memcpy(bytes + 8, "WAVEfmt ", 8);
    put32(bytes + 16, 16);
    put16(bytes + 20, 1);
    put16(bytes + 22, 1);
    put32(bytes + 24, 48000);
    put32(bytes + 28, 96000);
    put16(bytes + 32, 2);
    put16(bytes + 34, 16);
    memcpy(bytes + 36, "data", 4);
    put32(bytes + 40, data);
    for (uint32_t n = 0; n < frames; ++n) {
        const double t = n / 48000.0;
        put16(bytes + 44 + 2 * n, (uint16_t)(int16_t)lround(16000.0 * exp(-t / 0.2) * sin(2 * M_PI * 220.0 * t)));
    }
    const bool ok = write_file(path, bytes, 44 + data);
    free(bytes);
    return ok;
}

static bool folder(const char* format, const char* name) {
    char path[4200];
    snprintf(path, sizeof path, format, g_work, name);
    return mkdir(path, 0700) == 0 || errno == EEXIST;
}

/* A kit of one kick in the kits folder `kits`. */
static bool kit_in(const char* kits, const char* id, const char* category) {
    char path[4200], text[512];
    snprintf(path, sizeof path, "%s/%s", kits, id);
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    snprintf(path, sizeof path, "%s/%s/kick.wav", kits, id);
    if (!write_wav(path, 4800)) return false;
    snprintf(path, sizeof path, "%s/%s/kit.json", kits, id);
    const int n =
        snprintf(text, sizeof text,
                 "{\"id\":\"%s\",\"name\":\"%s\",\"category\":\"%s\",\"mics\":[\"main\"],\"pads\":[{\"note\":36,"
                 "\"name\":\"Kick\",\"layers\":[{\"vel\":[1,127],\"rr\":[{\"files\":{\"main\":\"kick.wav\"}}]}]}]}",
                 id, id, category);
    return write_file(path, text, (size_t)n);
}

static bool kit(const char* id, const char* category) {
    char kits[4200];
    snprintf(kits, sizeof kits, "%s/kits", g_work);
    return kit_in(kits, id, category);
}

static bool instrument(const char* id) {
    char path[4200], text[512];
    snprintf(path, sizeof path, "%s/instruments/%s/a.wav", g_work, id);
    if (!folder("%s/instruments/%s", id) || !write_wav(path, 24000)) return false;
    snprintf(path, sizeof path, "%s/instruments/%s/instrument.json", g_work, id);
    const int n = snprintf(
        text, sizeof text,
        "{\"id\":\"%s\",\"name\":\"%s\",\"articulations\":[{\"id\":\"sus\",\"kind\":\"sustain\","
        "\"zones\":[{\"root\":60,\"layers\":[{\"vel\":[1,127],\"rr\":[{\"files\":{\"main\":\"a.wav\"}}]}]}]}]}",
        id, id);
    return write_file(path, text, (size_t)n);
}

/* The folders every row reads point into the work folder: no user file is read, no network reached. */
static bool make_work_folder(void) {
    if (!folder("%s/%s", "kits") || !folder("%s/%s", "instruments") || !folder("%s/%s", "no-packs") ||
        !folder("%s/%s", "home") || !kit("alpha", "acoustic") || !kit("beta", "electronic") || !instrument("first") ||
        !instrument("second"))
        return false;
    char path[4200];
    snprintf(path, sizeof path, "%s/recording.wav", g_work);
    if (!write_wav(path, 48000)) return false;
    snprintf(path, sizeof path, "%s/other.wav", g_work);
    if (!write_wav(path, 36000)) return false;
    snprintf(path, sizeof path, "%s/home", g_work);
    setenv("HOME", path, 1);
    snprintf(path, sizeof path, "%s/home/config", g_work);
    setenv("XDG_CONFIG_HOME", path, 1);
    snprintf(path, sizeof path, "%s/home/music", g_work);
    setenv("XDG_MUSIC_DIR", path, 1);
    snprintf(path, sizeof path, "%s/kits", g_work);
    setenv("KORVANE_KITS_DIR", path, 1);
    snprintf(path, sizeof path, "%s/instruments", g_work);
    setenv("KORVANE_INSTRUMENTS_DIR", path, 1);
    return true;
}

/* ---- The pack server, for the first fetch */

static pid_t g_server = -1;

static void stop_pack_server(void) {
    if (g_server <= 0) return;
    kill(g_server, SIGTERM);
    waitpid(g_server, NULL, 0);
    g_server = -1;
}

/* pack_server.py serving the packs folder, its certificates in the work folder; they alone are
   trusted. What it says of connections that children dropped goes to its log there. */
static bool start_pack_server(const char* script) {
    char certs[4200], server_log[4200];
    snprintf(certs, sizeof certs, "%s/certs", g_work);
    snprintf(server_log, sizeof server_log, "%s/pack_server.log", g_work);
    int out[2];
    if (pipe(out) != 0) return false;
    const pid_t sweep = getpid();
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        /* It ends with the sweep, however the sweep ends. */
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != sweep) _exit(127);
        const int said = open(server_log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (said >= 0) dup2(said, STDERR_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        execlp(python, python, script, g_packs, certs, (char*)NULL);
        _exit(127);
    }
    g_server = pid;
    atexit(stop_pack_server);
    close(out[1]);
    /* It prints its ports once its certificates are made and it listens. */
    FILE* in = fdopen(out[0], "r");
    if (in == NULL) {
        close(out[0]);
        return false;
    }
    int trusted = 0, untrusted = 0, plain = 0, stalled = 0;
    const bool told = fscanf(in, "%d %d %d %d", &trusted, &untrusted, &plain, &stalled) == 4 && trusted > 0;
    fclose(in);
    if (!told) return false;
    snprintf(g_packs_https, sizeof g_packs_https, "https://127.0.0.1:%d/", trusted);
    char path[4300];
    snprintf(path, sizeof path, "%s/ca.pem", certs);
    setenv("SSL_CERT_FILE", path, 1);
    setenv("SSL_CERT_DIR", certs, 1);
    return true;
}

/* ---- The sweep */

struct tally {
    int cases, ended, wrong;
    int other_thread_cases;
    int64_t other_threads_started, other_threads_refused;
};

static void report(struct tally* t, const struct subject* s, enum phase phase, int64_t k, int64_t count,
                   const struct verdict* v) {
    ++t->cases;
    if (v->line[0] == '\0') return;
    if (v->ended)
        ++t->ended;
    else
        ++t->wrong;
    if (k == 0)
        printf("%s, every phase counted with memory to spare: %s\n", s->name, v->line);
    else if (k == kOtherThreads)
        printf("%s, %s, every allocation on the plug-in's threads failing: %s\n", s->name, phase_name(s, phase),
               v->line);
    else
        printf("%s, %s, allocation %lld of %lld failing: %s\n", s->name, phase_name(s, phase), (long long)k,
               (long long)count, v->line);
}

/* The first few points, then `spread` spread evenly over 1..count, each once, in order. */
static int points_of(int64_t count, int spread, int64_t* out) {
    int n = 0;
    if (count < 1) {
        out[n++] = 1; /* a phase that allocates nothing must work with nothing to be had */
        return n;
    }
    for (int64_t k = 1; k <= kFirst && k <= count; ++k) out[n++] = k;
    for (int i = 0; i < spread; ++i) {
        const int64_t k = 1 + i * (count - 1) / (spread - 1);
        if (k > out[n - 1]) out[n++] = k;
    }
    return n;
}

static void sweep(const struct subject* s, struct tally* t) {
    const bool first_use = s->first_use != NO_FIRST_USE;
    const enum phase first = first_use ? FIRST_USE : s->sweeps_entry ? ENTRY : CREATE;
    const enum phase last = first_use ? FIRST_USE : LOAD;
    /* The counts, with memory to spare, in one child. */
    struct verdict counted = judge(s, last, 0);
    if (counted.line[0] != '\0') {
        report(t, s, last, 0, 0, &counted);
        return;
    }
    for (int phase = first; phase <= (int)last; ++phase) {
        const int64_t count = counted.told.counts[phase];
        int64_t ks[kFirst + kFirstUseSpread];
        const int n = points_of(count, first_use ? kFirstUseSpread : kSpread, ks);
        for (int i = 0; i < n; ++i) {
            const struct verdict v = judge(s, phase, ks[i]);
            report(t, s, phase, ks[i], count, &v);
        }
        const struct verdict v = judge(s, phase, kOtherThreads);
        report(t, s, phase, kOtherThreads, count, &v);
        ++t->other_thread_cases;
        t->other_threads_started += v.told.threads.started;
        t->other_threads_refused += v.told.threads.refused;
        printf("%s, %s: %lld allocations; %d points\n", s->name, phase_name(s, phase), (long long)count, n + 1);
    }
}

int main(int argc, char** argv) {
    this_is_a_host_thread();
    if (argc < 5 || argc > 6) {
        fprintf(stderr, "usage: memory_sweep TOLVA_CLAP EVERY_ROW_CLAP PACKS_FOLDER PACK_SERVER [WORK_FOLDER]\n");
        return 2;
    }
    if (!failing_memory_ready()) {
        fprintf(stderr, "memory_sweep: cannot follow the threads started\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    g_module_path[TOLVA_MODULE] = argv[1];
    g_module_path[EVERY_ROW_MODULE] = argv[2];
    snprintf(g_packs, sizeof g_packs, "%s", argv[3]);
    snprintf(g_work, sizeof g_work, "%s/memory_sweep_XXXXXX", argc == 6 ? argv[5] : P_tmpdir);
    if (mkdtemp(g_work) == NULL || !make_work_folder()) {
        fprintf(stderr, "memory_sweep: cannot make the work folder %s\n", g_work);
        return 2;
    }
    if (!start_pack_server(argv[4])) {
        fprintf(stderr, "memory_sweep: cannot start the pack server %s (see %s/pack_server.log)\n", argv[4], g_work);
        return 2;
    }
    g_saved = malloc(kStateCapacity);
    g_loaded = malloc(kStateCapacity);
    if (g_saved == NULL || g_loaded == NULL) return 2;
    g_note.header = (clap_event_header){sizeof g_note, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
    g_note.note_id = -1;
    g_note.port_index = 0;
    g_note.channel = 0;
    g_note.velocity = 0.8;

    /* Opened as a host opens them, once, their entries initialised only in the children. */
    for (int m = 0; m < MODULES; ++m) {
        void* library = dlopen(g_module_path[m], RTLD_NOW | RTLD_LOCAL);
        g_entry[m] = library != NULL ? dlsym(library, "clap_entry") : NULL;
        if (g_entry[m] == NULL) {
            fprintf(stderr, "memory_sweep: cannot open %s: %s\n", g_module_path[m], dlerror());
            return 2;
        }
    }

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct tally t;
    memset(&t, 0, sizeof t);
    for (int i = 0; i < SUBJECTS; ++i) {
        const struct subject* s = &kSubjects[i];
        char url[4200];
        if (s->first_use == FIRST_FETCH)
            snprintf(url, sizeof url, "%s", g_packs_https);
        else if (s->own_kits)
            snprintf(url, sizeof url, "file://%s/", g_packs);
        else
            snprintf(url, sizeof url, "file://%s/no-packs/", g_work);
        setenv("KORVANE_PACKS_URL", url, 1);
        g_note.key = s->key;
        sweep(s, &t);
    }
    stop_pack_server();
    nftw(g_work, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    printf(
        "memory sweep: %d cases in %.1f s, %d ended, %d went wrong; on the plug-in's threads %lld started and "
        "%lld allocations refused in %d cases\n",
        t.cases, seconds_since(&start), t.ended, t.wrong, (long long)t.other_threads_started,
        (long long)t.other_threads_refused, t.other_thread_cases);
    /* The rows are here for the threads they start: a sweep that reaches none of them shows nothing. */
    const bool reaches_none = t.other_threads_refused == 0;
    if (reaches_none) printf("no thread of the plug-in's met memory that fails: the sweep reaches none\n");
    const int failed = t.ended + t.wrong + (reaches_none ? 1 : 0);
    printf("%d passed, %d failed\n", t.cases - t.ended - t.wrong, failed);
    return failed == 0 ? 0 : 1;
}
