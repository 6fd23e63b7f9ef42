// The audio thread of a real PulseAudio stream, watched while a zone loads,
// plays, seeks, changes volumes and ends its song: every render call runs
// with counters of allocations (operator new and malloc), mutex locks and log
// calls active on that thread, and all three must stay at zero.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "audio/pulse_host.hpp"
#include "device/device.hpp"
#include "logging/logger.hpp"
#include "player_harness.hpp"
#include "support/pulse_test.hpp"

// The thread sanitizer brings its own allocator and lock interceptors, which
// the counters below would replace: under it the tests are skipped.
#if !defined(__SANITIZE_THREAD__)

namespace {

// Set on a thread while it renders for the output stream.
thread_local bool t_watched = false;
// Running totals for the whole process that are not reset between tests. A test reads them before
// and after the part it measures and judges the difference. Relaxed increments are enough because
// only the totals matter, not their order against other memory.
std::atomic<long> g_allocations{0};
std::atomic<long> g_locks{0};
std::atomic<long> g_log_calls{0};
std::atomic<long> g_render_calls{0};

// The flag is thread-local, so the loading, decoding and test threads can allocate freely without
// being counted. This runs inside malloc itself, so it must not allocate, lock or log.
void note_allocation() {
    if (t_watched) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
// glibc's own entry points to its allocator. The replacements further down call these, because
// calling malloc from within the replaced malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}
namespace {
// Bypasses the counting malloc below, so that one operator new adds one to the count and not two.
void* raw_malloc(std::size_t size) {
    return __libc_malloc(size);
}
void raw_free(void* p) {
    __libc_free(p);
}
}  // namespace
#else
namespace {
// With the address sanitizer malloc is not replaced here, so this reaches the sanitizer's
// allocator and a new still counts once.
void* raw_malloc(std::size_t size) {
    return std::malloc(size);
}
void raw_free(void* p) {
    std::free(p);
}
}  // namespace
#endif

// ---- counters: operator new/delete, malloc and friends, mutex locks -------------

void* operator new(std::size_t size) {
    note_allocation();
    // A zero-size new must return a non-null pointer, while malloc(0) may return null, which would
    // be thrown as bad_alloc. Asking for one byte avoids that.
    if (void* p = raw_malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // Counted in the single-object form it forwards to; a note_allocation here would count the
    // array twice.
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note_allocation();
    return raw_malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t align) {
    note_allocation();
    void* p = nullptr;
    // posix_memalign accepts only power-of-two alignments that are multiples of the pointer size,
    // so with 8-byte pointers a request for 4 is raised to 8. The memory it returns may go to
    // plain free, which is why the aligned deletes below can share the ordinary one.
    if (posix_memalign(&p, std::max(sizeof(void*), static_cast<std::size_t>(align)),
                       size != 0 ? size : 1) != 0) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return operator new(size, align);
}
void operator delete(void* p) noexcept {
    // Releasing memory counts like allocating it, but deleting null does no work in the allocator
    // and is left out.
    if (p != nullptr) {
        note_allocation();
    }
    raw_free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    operator delete(p);
}

// C allocations (libpulse, soxr, the decoders) go through glibc's malloc;
// the address sanitizer brings its own, so it is watched only without it.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
// A definition in the executable takes precedence over glibc's for the shared libraries too, so
// their calls arrive here.
void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
// Counts one per call, even when the block grows in place or is only being freed.
void* realloc(void* p, std::size_t size) {
    note_allocation();
    return __libc_realloc(p, size);
}
void free(void* p) {
    if (p != nullptr) {
        note_allocation();
    }
    __libc_free(p);
}
}
#endif

namespace {

// RTLD_NEXT searches the objects loaded after this one, so it finds the real function and not the
// wrapper of the same name defined here. The result is null when there is none.
template <class F>
F next_symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MutexCall = int (*)(pthread_mutex_t*);
using RwCall = int (*)(pthread_rwlock_t*);
// Resolved before main, while one thread runs.
const MutexCall g_real_lock = next_symbol<MutexCall>("pthread_mutex_lock");
const MutexCall g_real_trylock = next_symbol<MutexCall>("pthread_mutex_trylock");
const RwCall g_real_rdlock = next_symbol<RwCall>("pthread_rwlock_rdlock");
const RwCall g_real_wrlock = next_symbol<RwCall>("pthread_rwlock_wrlock");

// Called before the lock is attempted, so a trylock that fails counts as well. Unlocks are not
// wrapped: a lock and unlock pair adds one.
void note_lock() {
    if (t_watched) {
        g_locks.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    note_lock();
    // The pointer is still null if something locks a mutex before this file's globals are
    // initialised. The wrapper then looks the function up on the spot instead of calling through
    // null.
    return (g_real_lock ? g_real_lock : next_symbol<MutexCall>("pthread_mutex_lock"))(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    note_lock();
    return (g_real_trylock ? g_real_trylock
                           : next_symbol<MutexCall>("pthread_mutex_trylock"))(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    note_lock();
    return (g_real_rdlock ? g_real_rdlock : next_symbol<RwCall>("pthread_rwlock_rdlock"))(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    note_lock();
    return (g_real_wrlock ? g_real_wrlock : next_symbol<RwCall>("pthread_rwlock_wrlock"))(lock);
}
}

namespace velmora::multi_channel_player::test {
namespace {

using Type = MultiChannelPlayerEventType;

// Counts the log calls made on a watched thread, whatever their level.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    // The base class holds its mutex around this call, so a log line from a watched thread raises
    // the lock count as well as this one.
    void sink_it_(const spdlog::details::log_msg& /*msg*/) override {
        if (t_watched) {
            g_log_calls.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void flush_() override {}
};

// The real PulseAudio host, with every render call of its streams watched.
class WatchedHost : public audio::OutputHost {
  public:
    // Keeps only a reference: the wrapped host must outlive this object.
    explicit WatchedHost(audio::OutputHost& host) : host_(host) {}
    std::string id() const override { return host_.id(); }
    Result<std::vector<audio::HostDevice>> devices() override { return host_.devices(); }
    std::optional<audio::HostDevice> default_device() override { return host_.default_device(); }
    using OutputHost::open_stream;
    Result<std::unique_ptr<audio::OutputStream>> open_stream(const std::string& handle,
                                                             audio::OutputConfig config,
                                                             audio::RenderCallback render,
                                                             audio::StreamHooks hooks) override {
        return host_.open_stream(
            handle, config,
            [render = std::move(render)](float* out, std::size_t frames) {
                // The flag is up just for the render callback, so what the audio library does on
                // the same thread before and after it is not held against the player.
                t_watched = true;
                render(out, frames);
                t_watched = false;
                g_render_calls.fetch_add(1, std::memory_order_relaxed);
            },
            std::move(hooks));
    }

  private:
    audio::OutputHost& host_;
};

class RenderThreadTest : public velmora::test::PulseTest {
  protected:
    void SetUp() override {
        PulseTest::SetUp();
        // A skip or fatal failure in the base leaves sink_ null. TearDown still runs then, and
        // checks the pointer before removing the sink.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        sink_ = std::make_shared<CountingSink>();
        logging::shared_sinks()->add_sink(sink_);
        // Every level reaches the sinks, so a debug line would count too.
        logging::logger("multi_channel_player")->set_level(spdlog::level::trace);
        logging::logger("audio")->set_level(spdlog::level::trace);
        spdlog::set_level(spdlog::level::trace);
    }
    void TearDown() override {
        if (sink_) {
            logging::shared_sinks()->remove_sink(sink_);
        }
        spdlog::set_level(spdlog::level::info);
    }

    std::shared_ptr<CountingSink> sink_;
    Runtime rt_;
    Events events_;
    DataDir data_;
};

// Shows that the counters react at all; otherwise the zeros expected in the next test could come
// from wrappers that are not in use.
TEST(RenderThreadCounters, SeeWhatTheyCount) {
    const long allocations = g_allocations.load();
    const long locks = g_locks.load();
    t_watched = true;
    auto* made = new int(1);
    delete made;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    t_watched = false;
    // One for the new and one for the delete. If raw_malloc and raw_free went through the counting
    // malloc and free, this would be 4.
    EXPECT_EQ(g_allocations.load() - allocations, 2);
    EXPECT_EQ(g_locks.load() - locks, 1);
}

TEST_F(RenderThreadTest, LoadPlaySeekVolumesAndEndNeverAllocateLockOrLog) {
    // 44.1 kHz: the mixer's resampler runs too.
    data_.add_song("song", {{440, 1.5}, {880, 1.5}, {1320, 1.0}}, testing::ToneFormat::Mp3);
    auto listed = device::list_output_devices(*host_, true);
    ASSERT_TRUE(listed) << listed.error();
    WatchedHost watched(*host_);
    // Points into the vector held by listed, which must stay alive and unchanged while quad is in
    // use.
    device::Device* quad = nullptr;
    for (auto& device : *listed) {
        if (device.rodio_device_name == "Velmora Quad") {
            quad = &device;
        }
    }
    ASSERT_NE(quad, nullptr);
    auto mixer = quad->open_rodio_stream(watched);
    ASSERT_TRUE(mixer);

    // No HTTP client is needed, since the song is already a file in data_ and is loaded without a
    // URL.
    MultiChannelPlayer player("zone", quad->id, true, data_.path(), nullptr);
    player.set_event_tx(events_.sender());
    player.init(mixer, quad->channels, {0, 1});
    // Taken once the stream is open and the player initialised, so only what happens from the load
    // onwards is judged.
    const long renders_before = g_render_calls.load();
    const long allocations = g_allocations.load();
    const long locks = g_locks.load();
    const long logs = g_log_calls.load();

    ASSERT_TRUE(
        rt_.run(player.load_song("song", std::nullopt, std::chrono::seconds(4), 0, true)).ok());
    ASSERT_TRUE(events_.wait_for(Type::Playing));
    ASSERT_TRUE(events_.wait_for(Type::TimeUpdate,
                                 velmora::test::kEventDeadline));  // the first, at the build
    // 100 ms into the 880 Hz segment, which starts at 1500 ms. About 2.4 s of the 4 s song remain,
    // well within the 10 s allowed for its end below.
    ASSERT_TRUE(rt_.run(player.seek(1600)).ok());
    for (float volume : {0.5F, 0.8F, 1.0F}) {
        player.set_volume(volume);
        player.set_channel_volume(1, volume, true);
        std::this_thread::sleep_for(50ms);  // a few periods at each volume
    }
    player.pause();
    player.play();
    // Waiting here brings the end of the song into the measured span before the counters are read.
    ASSERT_TRUE(events_.wait_for(Type::SongEnded, 10s)) << "the song plays to its end";

    // Guards the zeros below: they would also hold if no render call had passed through
    // WatchedHost.
    EXPECT_GT(g_render_calls.load() - renders_before, 50) << "the counters watched the renders";
    EXPECT_EQ(g_allocations.load() - allocations, 0) << "allocations on the audio thread";
    EXPECT_EQ(g_locks.load() - locks, 0) << "mutex locks on the audio thread";
    EXPECT_EQ(g_log_calls.load() - logs, 0) << "log calls on the audio thread";
}

}  // namespace
}  // namespace velmora::multi_channel_player::test

#else

// Stands in for the tests above in a thread sanitizer build, so the results show a skip with its
// reason.
TEST(RenderThreadCounters, NeedABuildWithoutTheThreadSanitizer) {
    GTEST_SKIP() << "the counters replace what the thread sanitizer intercepts";
}

#endif
