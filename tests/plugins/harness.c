/*
 * A small LV2 host over lilv that puts every plugin of the bundle (found through LV2_PATH) through
 * what a host may do to it: two instances of each plugin at 44.1, 48 and 96 kHz, random block
 * splits against one block (bit-identical), the latency port from instantiation on, reactivation,
 * NaN and out-of-range controls, control changes through a worker and without one, the bypass, and
 * a count of the allocations and locks inside run(), control changes included (there must be none).
 *
 * The worker is run as a host in offline mode runs it: schedule_work calls work() at once (counted
 * as off the audio thread), and the responses reach work_response() after run().
 *
 *   plugin_harness [URI...]     (every plugin of the bundle without arguments)
 */
#define _GNU_SOURCE
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* ---------------------------------------------------------------------------------------------
 * Allocations and locks inside run(): counted while in_run is set. */

static __thread volatile int in_run; /* volatile: the compiler takes malloc for a builtin */
static long run_allocations;
static long run_locks;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HARNESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HARNESS_SANITIZED 1
#endif
#endif

#ifdef HARNESS_SANITIZED
/* The sanitizers own malloc; they call these hooks on every allocation and release. */
/* Declared here: gcc ships no allocator_interface.h; the runtime of both compilers defines it. */
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
static void on_malloc(const volatile void *p, size_t size)
{
    (void)p;
    (void)size;
    if (in_run) {
        __atomic_add_fetch(&run_allocations, 1, __ATOMIC_RELAXED);
    }
}
static void on_free(const volatile void *p)
{
    (void)p;
    if (in_run) {
        __atomic_add_fetch(&run_allocations, 1, __ATOMIC_RELAXED);
    }
}
static void install_counters(void)
{
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}
#else
/* glibc's own entry points stand behind these replacements of the allocator's functions, which
 * the plugin's calls reach first. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static void count_allocation(void)
{
    if (in_run) {
        __atomic_add_fetch(&run_allocations, 1, __ATOMIC_RELAXED);
    }
}
void *malloc(size_t size)
{
    count_allocation();
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size)
{
    count_allocation();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size)
{
    count_allocation();
    return __libc_realloc(p, size);
}
void free(void *p)
{
    if (p != NULL) {
        count_allocation();
    }
    __libc_free(p);
}
int posix_memalign(void **p, size_t alignment, size_t size)
{
    count_allocation();
    *p = __libc_memalign(alignment, size);
    return *p == NULL ? 12 : 0;
}
void *aligned_alloc(size_t alignment, size_t size)
{
    count_allocation();
    return __libc_memalign(alignment, size);
}
int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    static int (*real)(pthread_mutex_t *);
    if (real == NULL) {
        void *symbol = dlsym(RTLD_NEXT, "pthread_mutex_lock");
        memcpy(&real, &symbol, sizeof real);
    }
    if (in_run) {
        __atomic_add_fetch(&run_locks, 1, __ATOMIC_RELAXED);
    }
    return real(mutex);
}
static void install_counters(void) {}
#endif

/* ---------------------------------------------------------------------------------------------
 * Checks */

static int failures;

#define CHECK(condition, ...)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ++failures;                                                                            \
            fprintf(stderr, "FAIL %s:%d: ", __FILE__, __LINE__);                                   \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fputc('\n', stderr);                                                                   \
        }                                                                                          \
    } while (0)

static uint64_t random_state = 0x9E3779B97F4A7C15u;
static uint32_t next_random(void)
{
    random_state ^= random_state << 13;
    random_state ^= random_state >> 7;
    random_state ^= random_state << 17;
    return (uint32_t)(random_state >> 16);
}
static float random_sample(void)
{
    return (float)((double)next_random() / 4294967296.0 * 1.6 - 0.8) * 0.999f;
}

/* ---------------------------------------------------------------------------------------------
 * The host side of one instance */

enum { MOST_PORTS = 16, MOST_RESPONSES = 8, MOST_MESSAGE = 256 };

typedef struct Ring {
    unsigned char data[MOST_RESPONSES][MOST_MESSAGE];
    uint32_t size[MOST_RESPONSES];
    unsigned head, tail; /* written by the consumer, by the producer */
} Ring;

static int ring_push(Ring *ring, uint32_t size, const void *data)
{
    const unsigned tail = __atomic_load_n(&ring->tail, __ATOMIC_RELAXED);
    if (size > MOST_MESSAGE ||
        tail - __atomic_load_n(&ring->head, __ATOMIC_ACQUIRE) == MOST_RESPONSES) {
        return 0;
    }
    memcpy(ring->data[tail % MOST_RESPONSES], data, size);
    ring->size[tail % MOST_RESPONSES] = size;
    __atomic_store_n(&ring->tail, tail + 1, __ATOMIC_RELEASE);
    return 1;
}

static int ring_pop(Ring *ring, uint32_t *size, void *data)
{
    const unsigned head = __atomic_load_n(&ring->head, __ATOMIC_RELAXED);
    if (head == __atomic_load_n(&ring->tail, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    *size = ring->size[head % MOST_RESPONSES];
    memcpy(data, ring->data[head % MOST_RESPONSES], *size);
    __atomic_store_n(&ring->head, head + 1, __ATOMIC_RELEASE);
    return 1;
}

typedef struct Host {
    LilvInstance *instance;
    const LV2_Worker_Interface *worker;
    uint32_t ports;
    uint32_t audio_in[2], audio_out[2], controls[8];
    uint32_t channels, control_count;
    int enabled_port, latency_port;
    float values[MOST_PORTS];
    float *in[2], *out[2];
    uint32_t responses;
    uint32_t response_size[MOST_RESPONSES];
    unsigned char response[MOST_RESPONSES][MOST_MESSAGE];
    LV2_Worker_Schedule schedule;
    LV2_Feature schedule_feature;
    const LV2_Feature *features[2];
    /* A worker thread in place of work at once: requests and responses pass through two
     * single-producer, single-consumer rings, without a lock. */
    int threaded;
    /* The same rings with no thread: the requests wait until work_queued runs them. */
    int queued;
    unsigned responses_delivered;
    pthread_t thread;
    int stop;
    Ring requests, replies;
} Host;

static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void *data)
{
    Host *host = (Host *)handle;
    if (host->responses == MOST_RESPONSES || size > MOST_MESSAGE) {
        return LV2_WORKER_ERR_NO_SPACE;
    }
    memcpy(host->response[host->responses], data, size);
    host->response_size[host->responses++] = size;
    return LV2_WORKER_SUCCESS;
}

static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                       const void *data)
{
    Host *host = (Host *)handle;
    /* The work is done at once, as by a worker thread: not counted as run()'s. */
    const int was_in_run = in_run;
    in_run = 0;
    LV2_Worker_Status status =
        host->worker->work(lilv_instance_get_handle(host->instance), respond, host, size, data);
    in_run = was_in_run;
    return status;
}

static LV2_Worker_Status respond_threaded(LV2_Worker_Respond_Handle handle, uint32_t size,
                                          const void *data);

static LV2_Worker_Status schedule_threaded(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                           const void *data)
{
    Host *host = (Host *)handle;
    return ring_push(&host->requests, size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

static LV2_Worker_Status respond_threaded(LV2_Worker_Respond_Handle handle, uint32_t size,
                                          const void *data)
{
    Host *host = (Host *)handle;
    return ring_push(&host->replies, size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

static void pause_briefly(void)
{
    const struct timespec pause = {0, 100000};
    nanosleep(&pause, NULL);
}

static void *worker_thread(void *argument)
{
    Host *host = (Host *)argument;
    unsigned char message[MOST_MESSAGE];
    uint32_t size;
    while (!__atomic_load_n(&host->stop, __ATOMIC_ACQUIRE)) {
        if (ring_pop(&host->requests, &size, message)) {
            host->worker->work(lilv_instance_get_handle(host->instance), respond_threaded, host,
                               size, message);
        } else {
            pause_briefly();
        }
    }
    return NULL;
}

/* Runs the requests a queued host holds, as its worker would. */
static void work_queued(Host *host)
{
    unsigned char message[MOST_MESSAGE];
    uint32_t size;
    while (ring_pop(&host->requests, &size, message)) {
        host->worker->work(lilv_instance_get_handle(host->instance), respond_threaded, host, size,
                           message);
    }
}

static LilvWorld *world;
static LilvNode *audio_class, *input_class, *designation_node, *enabled_node, *latency_node;

static const LilvPlugin *find_plugin(const char *uri)
{
    LilvNode *node = lilv_new_uri(world, uri);
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return plugin;
}

/* Opens an instance at rate with room for frames frames, the worker offered or not. */
static int open_host(Host *host, const LilvPlugin *plugin, double rate, uint32_t frames,
                     int with_worker)
{
    memset(host, 0, sizeof *host);
    host->schedule.handle = host;
    host->schedule.schedule_work = with_worker >= 2 ? schedule_threaded : schedule_work;
    host->schedule_feature.URI = LV2_WORKER__schedule;
    host->schedule_feature.data = &host->schedule;
    host->features[0] = with_worker ? &host->schedule_feature : NULL;
    host->features[1] = NULL;
    host->instance = lilv_plugin_instantiate(plugin, rate, host->features);
    if (host->instance == NULL) {
        return 0;
    }
    host->worker = (const LV2_Worker_Interface *)lilv_instance_get_extension_data(
        host->instance, LV2_WORKER__interface);
    if (with_worker == 2 && host->worker != NULL) {
        host->threaded = pthread_create(&host->thread, NULL, worker_thread, host) == 0;
    }
    host->queued = with_worker == 3 && host->worker != NULL;
    host->ports = lilv_plugin_get_num_ports(plugin);
    host->enabled_port = host->latency_port = -1;
    uint32_t ins = 0, outs = 0;
    for (uint32_t i = 0; i < host->ports && i < MOST_PORTS; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audio_class)) {
            if (lilv_port_is_a(plugin, port, input_class)) {
                host->audio_in[ins++] = i;
            } else {
                host->audio_out[outs++] = i;
            }
            continue;
        }
        LilvNode *designation = lilv_port_get(plugin, port, designation_node);
        if (designation != NULL && lilv_node_equals(designation, enabled_node)) {
            host->enabled_port = (int)i;
            host->values[i] = 1.0f;
        } else if (designation != NULL && lilv_node_equals(designation, latency_node)) {
            host->latency_port = (int)i;
            host->values[i] = -1.0f;
        } else {
            LilvNode *fallback;
            lilv_port_get_range(plugin, port, &fallback, NULL, NULL);
            host->values[i] = lilv_node_as_float(fallback);
            lilv_node_free(fallback);
            host->controls[host->control_count++] = i;
        }
        lilv_node_free(designation);
        lilv_instance_connect_port(host->instance, i, &host->values[i]);
    }
    host->channels = ins;
    for (uint32_t c = 0; c < ins; ++c) {
        host->in[c] = calloc(frames, sizeof(float));
        host->out[c] = calloc(frames, sizeof(float));
    }
    return ins >= 1 && ins == outs;
}

static void close_host(Host *host)
{
    if (host->threaded) {
        __atomic_store_n(&host->stop, 1, __ATOMIC_RELEASE);
        pthread_join(host->thread, NULL);
    }
    if (host->instance != NULL) {
        lilv_instance_free(host->instance);
    }
    for (uint32_t c = 0; c < host->channels; ++c) {
        free(host->in[c]);
        free(host->out[c]);
    }
}

/* Runs frames frames from offset of the host's buffers in one run() call, the worker's responses
 * delivered after it. */
static void run_block(Host *host, uint32_t offset, uint32_t frames)
{
    for (uint32_t c = 0; c < host->channels; ++c) {
        lilv_instance_connect_port(host->instance, host->audio_in[c], host->in[c] + offset);
        lilv_instance_connect_port(host->instance, host->audio_out[c], host->out[c] + offset);
    }
    in_run = 1;
    lilv_instance_run(host->instance, frames);
    in_run = 0;
    for (uint32_t r = 0; r < host->responses; ++r) {
        in_run = 1; /* work_response runs on the audio thread */
        host->worker->work_response(lilv_instance_get_handle(host->instance),
                                    host->response_size[r], host->response[r]);
        in_run = 0;
    }
    host->responses = 0;
    unsigned char message[MOST_MESSAGE];
    uint32_t size;
    while ((host->threaded || host->queued) && ring_pop(&host->replies, &size, message)) {
        in_run = 1;
        host->worker->work_response(lilv_instance_get_handle(host->instance), size, message);
        in_run = 0;
        ++host->responses_delivered;
    }
}

/* Runs frames frames from offset in random blocks (some empty). */
static void run_split(Host *host, uint32_t offset, uint32_t frames)
{
    uint32_t done = 0;
    while (done < frames) {
        uint32_t n = next_random() % 4 == 0 ? next_random() % 8 : next_random() % 700;
        if (n > frames - done) {
            n = frames - done;
        }
        run_block(host, offset + done, n);
        done += n;
    }
}

static int same_bits(const float *a, const float *b, uint32_t n, uint32_t *where)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            *where = i;
            return 0;
        }
    }
    return 1;
}

/* ---------------------------------------------------------------------------------------------
 * The settings each plugin is run with: by control symbol, a first and a second setting. */

typedef struct Setting {
    const char *symbol;
    float first, second;
} Setting;

typedef struct Plan {
    const char *name;
    Setting settings[4];
    int latency_first, latency_second; /* -1: not checked here */
} Plan;

static const Plan plans[] = {
    {"lowpass",
     {{"cutoff", 2000.0f, 3500.0f}, {"taps", 63.0f, 151.0f}, {"attenuation", 0, 0}},
     31,
     75},
    {"highpass",
     {{"cutoff", 300.0f, 150.0f}, {"taps", 101.0f, 64.0f}, {"attenuation", 0, 0}},
     50,
     32},
    {"bandpass",
     {{"low", 300.0f, 500.0f}, {"high", 3400.0f, 2000.0f}, {"taps", 201.0f, 99.0f}},
     100,
     49},
    {"bandstop",
     {{"low", 45.0f, 900.0f}, {"high", 55.0f, 1100.0f}, {"taps", 301.0f, 151.0f}},
     150,
     75},
    {"median", {{"window", 5.0f, 9.0f}}, 2, 4},
    {"minimum", {{"window", 11.0f, 3.0f}}, 5, 1},
    {"maximum", {{"window", 31.0f, 481.0f}}, 15, 240},
    {"eq",
     {{"low", 800.0f, 200.0f},
      {"high", 1200.0f, 400.0f},
      {"gain", 6.0f, -9.5f},
      {"taps", 101.0f, 201.0f}},
     50,
     100},
};

static const Plan *plan_for(const char *uri)
{
    const char *name = uri + strlen("urn:tobremak:");
    size_t length = strcspn(name, "#");
    for (size_t i = 0; i < sizeof plans / sizeof plans[0]; ++i) {
        if (strlen(plans[i].name) == length && strncmp(plans[i].name, name, length) == 0) {
            return &plans[i];
        }
    }
    return NULL;
}

static void apply(Host *host, const LilvPlugin *plugin, const Plan *plan, int second)
{
    for (int i = 0; i < 4 && plan->settings[i].symbol != NULL; ++i) {
        LilvNode *symbol = lilv_new_string(world, plan->settings[i].symbol);
        const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        if (port != NULL) {
            host->values[lilv_port_get_index(plugin, port)] =
                second ? plan->settings[i].second : plan->settings[i].first;
        }
    }
}

static void set_control(Host *host, const LilvPlugin *plugin, const char *name, float value)
{
    LilvNode *symbol = lilv_new_string(world, name);
    const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin, symbol);
    lilv_node_free(symbol);
    if (port != NULL) {
        host->values[lilv_port_get_index(plugin, port)] = value;
    }
}

static void fill_input(Host *host, uint32_t frames)
{
    for (uint32_t c = 0; c < host->channels; ++c) {
        for (uint32_t i = 0; i < frames; ++i) {
            host->in[c][i] = random_sample();
        }
    }
}

static void copy_input(Host *to, const Host *from, uint32_t frames)
{
    for (uint32_t c = 0; c < to->channels; ++c) {
        memcpy(to->in[c], from->in[c], frames * sizeof(float));
    }
}

/* ---------------------------------------------------------------------------------------------
 * The checks of one plugin at one rate */

enum { FRAMES = 6000 };

static void check_plugin(const char *uri, double rate)
{
    const LilvPlugin *plugin = find_plugin(uri);
    const Plan *plan = plan_for(uri);
    CHECK(plugin != NULL && plan != NULL, "%s: not found in LV2_PATH or not planned", uri);
    if (plugin == NULL || plan == NULL) {
        return;
    }
    Host one, split, fresh;
    CHECK(open_host(&one, plugin, rate, FRAMES, 1), "%s at %g Hz: no instance", uri, rate);
    CHECK(open_host(&split, plugin, rate, FRAMES, 1), "%s at %g Hz: no second instance", uri, rate);
    CHECK(one.worker != NULL, "%s: no worker interface", uri);
    if (one.worker == NULL || split.worker == NULL) {
        close_host(&one);
        close_host(&split);
        return;
    }
    /* The latency port holds the default design's latency as soon as it is connected. */
    CHECK(one.latency_port >= 0 && one.values[one.latency_port] >= 0.0f,
          "%s: latency %g before activation", uri,
          one.latency_port >= 0 ? one.values[one.latency_port] : -1.0);

    apply(&one, plugin, plan, 0);
    apply(&split, plugin, plan, 0);
    fill_input(&one, FRAMES);
    copy_input(&split, &one, FRAMES);
    lilv_instance_activate(one.instance);
    lilv_instance_activate(split.instance);
    run_block(&one, 0, 0);
    CHECK(one.values[one.latency_port] == (float)plan->latency_first,
          "%s at %g Hz: latency %g, expected %d", uri, rate, one.values[one.latency_port],
          plan->latency_first);

    run_block(&one, 0, FRAMES);
    run_split(&split, 0, FRAMES);
    uint32_t where = 0;
    for (uint32_t c = 0; c < one.channels; ++c) {
        CHECK(same_bits(one.out[c], split.out[c], FRAMES, &where),
              "%s at %g Hz: block splits differ from one block at frame %u", uri, rate, where);
    }
    /* The two channels of a stereo plugin are two independent filters. */
    if (one.channels == 2) {
        Host mono;
        char mono_uri[64];
        snprintf(mono_uri, sizeof mono_uri, "%.*s", (int)strcspn(uri, "#"), uri);
        if (open_host(&mono, find_plugin(mono_uri), rate, FRAMES, 1)) {
            apply(&mono, find_plugin(mono_uri), plan, 0);
            memcpy(mono.in[0], one.in[1], FRAMES * sizeof(float));
            lilv_instance_activate(mono.instance);
            run_split(&mono, 0, FRAMES);
            CHECK(same_bits(mono.out[0], one.out[1], FRAMES, &where),
                  "%s: the right channel differs from the mono plugin at frame %u", uri, where);
        }
        close_host(&mono);
    }

    /* Reactivation starts from silence again: the same output once more. */
    float *first_out[2] = {NULL, NULL};
    for (uint32_t c = 0; c < one.channels; ++c) {
        first_out[c] = malloc(FRAMES * sizeof(float));
        memcpy(first_out[c], one.out[c], FRAMES * sizeof(float));
    }
    lilv_instance_deactivate(one.instance);
    lilv_instance_activate(one.instance);
    run_split(&one, 0, FRAMES);
    for (uint32_t c = 0; c < one.channels; ++c) {
        CHECK(same_bits(first_out[c], one.out[c], FRAMES, &where),
              "%s at %g Hz: reactivation changed the output at frame %u", uri, rate, where);
    }

    /* A control change through the worker: after the crossfade the output is that of a fresh
     * instance with the new setting, from the first sample on. */
    CHECK(open_host(&fresh, plugin, rate, FRAMES, 1), "%s: no third instance", uri);
    apply(&fresh, plugin, plan, 1);
    copy_input(&fresh, &one, FRAMES);
    lilv_instance_activate(fresh.instance);
    run_split(&fresh, 0, FRAMES);
    lilv_instance_deactivate(one.instance);
    lilv_instance_activate(one.instance);
    long allocations_before = run_allocations;
    run_block(&one, 0, 1000);
    apply(&one, plugin, plan, 1);
    run_block(&one, 1000, 100); /* asks the worker; the design arrives after this run */
    run_split(&one, 1100, FRAMES - 1100);
    const uint32_t settled = 1100 + 256;
    for (uint32_t c = 0; c < one.channels; ++c) {
        CHECK(same_bits(fresh.out[c] + settled, one.out[c] + settled, FRAMES - settled, &where),
              "%s at %g Hz: after a control change the output differs from a fresh instance's "
              "at frame %u",
              uri, rate, settled + where);
    }
    CHECK(one.values[one.latency_port] == (float)plan->latency_second,
          "%s: latency %g after the change, expected %d", uri, one.values[one.latency_port],
          plan->latency_second);

    /* Bypass: after the toggle's fade the dry input, delayed by the latency; back on, the filter
     * again, which kept running. */
    const uint32_t latency = (uint32_t)plan->latency_second;
    one.values[one.enabled_port] = 0.0f;
    run_block(&one, 0, 3000);
    for (uint32_t c = 0; c < one.channels; ++c) {
        int dry = 1;
        for (uint32_t i = latency > 256 ? latency : 256; i < 3000; ++i) {
            dry = dry && memcmp(&one.out[c][i], &one.in[c][i - latency], sizeof(float)) == 0;
        }
        CHECK(dry, "%s at %g Hz: bypass is not the input delayed by %u frames", uri, rate, latency);
    }
    one.values[one.enabled_port] = 1.0f;
    run_split(&one, 3000, FRAMES - 3000);
    for (uint32_t c = 0; c < one.channels; ++c) {
        CHECK(same_bits(fresh.out[c] + 3256, one.out[c] + 3256, FRAMES - 3256, &where),
              "%s at %g Hz: enabled again, the output differs at frame %u", uri, rate,
              3256 + where);
    }

    /* NaN and out-of-range controls are clamped: finite output, a latency in range. */
    const float wild[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, 4096.0f, 2.5f};
    for (size_t w = 0; w < sizeof wild / sizeof wild[0]; ++w) {
        for (uint32_t k = 0; k < one.control_count; ++k) {
            one.values[one.controls[k]] = wild[(w + k) % (sizeof wild / sizeof wild[0])];
        }
        /* The automatic design's cost grows with the cube of its length: a huge attenuation is
         * clamped with a cut-off that keeps the design short. */
        set_control(&one, plugin, "attenuation", w == 1 ? wild[w] : 0.0f);
        if (w == 1) {
            set_control(&one, plugin, "cutoff", 12000.0f);
        }
        one.values[one.enabled_port] = wild[w];
        run_split(&one, 0, 2000);
        lilv_instance_deactivate(one.instance);
        lilv_instance_activate(one.instance);
        run_split(&one, 2000, 2000);
        int finite = 1;
        for (uint32_t c = 0; c < one.channels; ++c) {
            for (uint32_t i = 0; i < 4000; ++i) {
                finite = finite && isfinite(one.out[c][i]);
            }
        }
        const float reported = one.values[one.latency_port];
        CHECK(finite && reported >= 0.0f && reported <= 16383.0f && reported == floorf(reported),
              "%s at %g Hz: controls of %g gave %s output, latency %g", uri, rate, wild[w],
              finite ? "finite" : "non-finite", reported);
    }
    CHECK(run_allocations == allocations_before && run_locks == 0,
          "%s at %g Hz: run() allocated or freed %ld times and locked %ld times", uri, rate,
          run_allocations - allocations_before, run_locks);

    /* Without a worker a change waits for the next activation. */
    Host plain;
    CHECK(open_host(&plain, plugin, rate, FRAMES, 0), "%s: no instance without a worker", uri);
    apply(&plain, plugin, plan, 0);
    copy_input(&plain, &fresh, FRAMES);
    lilv_instance_activate(plain.instance);
    run_block(&plain, 0, 100);
    apply(&plain, plugin, plan, 1);
    run_split(&plain, 100, FRAMES - 100);
    for (uint32_t c = 0; c < plain.channels; ++c) {
        CHECK(same_bits(first_out[c], plain.out[c], FRAMES, &where),
              "%s without a worker: a control change took effect before activation (frame %u)", uri,
              where);
    }
    lilv_instance_deactivate(plain.instance);
    lilv_instance_activate(plain.instance);
    run_split(&plain, 0, FRAMES);
    for (uint32_t c = 0; c < plain.channels; ++c) {
        CHECK(same_bits(fresh.out[c], plain.out[c], FRAMES, &where),
              "%s without a worker: after activation the output differs at frame %u", uri, where);
    }
    /* Hosts that set the controls only after activating: the first run still takes them. */
    lilv_instance_deactivate(plain.instance);
    apply(&plain, plugin, plan, 0);
    lilv_instance_activate(plain.instance);
    apply(&plain, plugin, plan, 1);
    run_block(&plain, 0, 0);
    run_split(&plain, 0, FRAMES);
    for (uint32_t c = 0; c < plain.channels; ++c) {
        CHECK(same_bits(fresh.out[c], plain.out[c], FRAMES, &where),
              "%s without a worker: controls set after activation were not taken (frame %u)", uri,
              where);
    }
    close_host(&plain);

    /* A worker on a thread of its own, designing while run() goes on: once the design has
     * arrived and faded in, the output is the fresh instance's. */
    Host threaded;
    CHECK(open_host(&threaded, plugin, rate, FRAMES, 2) && threaded.threaded,
          "%s: no instance with a worker thread", uri);
    apply(&threaded, plugin, plan, 0);
    copy_input(&threaded, &fresh, FRAMES);
    lilv_instance_activate(threaded.instance);
    run_block(&threaded, 0, 1000);
    apply(&threaded, plugin, plan, 1);
    uint32_t done = 1000, arrived = 0;
    while (done < FRAMES) {
        const uint32_t n = FRAMES - done < 64 ? FRAMES - done : 64;
        if (arrived == 0 && done + n + 512 > FRAMES) {
            for (int wait = 0;
                 wait < 100000 && __atomic_load_n(&threaded.replies.tail, __ATOMIC_ACQUIRE) ==
                                      __atomic_load_n(&threaded.replies.head, __ATOMIC_ACQUIRE);
                 ++wait) {
                pause_briefly(); /* a slow machine: wait for the design before the end */
            }
        }
        run_block(&threaded, done, n);
        done += n;
        if (arrived == 0 && threaded.responses_delivered > 0) {
            arrived = done;
        } else if (arrived == 0) {
            pause_briefly();
        }
    }
    CHECK(arrived > 0, "%s: the worker thread's design never arrived", uri);
    for (uint32_t c = 0; arrived > 0 && c < threaded.channels; ++c) {
        const uint32_t from = arrived + 256;
        CHECK(same_bits(fresh.out[c] + from, threaded.out[c] + from, FRAMES - from, &where),
              "%s at %g Hz with a worker thread: after the change the output differs at frame %u",
              uri, rate, from + where);
    }
    close_host(&threaded);

    /* A host that drops its worker queues when it closes an instance, with a faded-out design on
     * its way to be destroyed, or with a new design on its way in: the instance frees them (the
     * sanitizer builds report a leak otherwise). */
    for (int dropped = 0; dropped < 2; ++dropped) {
        Host queued;
        CHECK(open_host(&queued, plugin, rate, FRAMES, 3) && queued.queued,
              "%s: no instance with a queued worker", uri);
        apply(&queued, plugin, plan, 0);
        lilv_instance_activate(queued.instance);
        run_block(&queued, 0, 64);
        apply(&queued, plugin, plan, 1);
        run_block(&queued, 64, 64); /* asks for the design */
        work_queued(&queued);
        apply(&queued, plugin, plan, 0);
        /* The design fades in, the old one goes back to the worker, and the first setting is
         * asked for again. */
        for (uint32_t done = 128; done < 1024; done += 64) { /* well past the crossfade */
            run_block(&queued, done, 64);
        }
        if (dropped == 1) {
            work_queued(&queued); /* the old design destroyed, the new one waiting to be taken */
        }
        close_host(&queued);
    }

    for (uint32_t c = 0; c < one.channels; ++c) {
        free(first_out[c]);
    }
    close_host(&fresh);
    close_host(&one);
    close_host(&split);
}

int main(int argc, char **argv)
{
    install_counters();
    /* The counters see an allocation made where run() would make one. */
    in_run = 1;
    void *volatile probe = malloc(64);
    free(probe);
    in_run = 0;
    CHECK(run_allocations == 2, "the allocation counter saw %ld of 2 calls", run_allocations);
    run_allocations = 0;
    world = lilv_world_new();
    lilv_world_load_all(world);
    audio_class = lilv_new_uri(world, LV2_CORE__AudioPort);
    designation_node = lilv_new_uri(world, LV2_CORE__designation);
    input_class = lilv_new_uri(world, LV2_CORE__InputPort);
    enabled_node = lilv_new_uri(world, LV2_CORE_PREFIX "enabled");
    latency_node = lilv_new_uri(world, LV2_CORE__latency);

    const double rates[] = {44100.0, 48000.0, 96000.0};
    int checked = 0;
    if (argc > 1) {
        for (int a = 1; a < argc; ++a) {
            for (int r = 0; r < 3; ++r) {
                check_plugin(argv[a], rates[r]);
            }
            ++checked;
        }
    } else {
        const LilvPlugins *all = lilv_world_get_all_plugins(world);
        LILV_FOREACH(plugins, i, all)
        {
            const char *uri = lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(all, i)));
            if (strncmp(uri, "urn:tobremak:", 13) != 0) {
                continue;
            }
            for (int r = 0; r < 3; ++r) {
                check_plugin(uri, rates[r]);
            }
            ++checked;
        }
    }
    CHECK(checked >= 16 || argc > 1, "only %d plugins found in LV2_PATH", checked);
    printf("%d plugins checked at 3 rates, %d failures\n", checked, failures);
    lilv_node_free(audio_class);
    lilv_node_free(input_class);
    lilv_node_free(designation_node);
    lilv_node_free(enabled_node);
    lilv_node_free(latency_node);
    lilv_world_free(world);
    return failures == 0 ? 0 : 1;
}
