/*
 * Moves decoded samples from a decoder thread to the audio thread, with a shared core holding what
 * both touch. The decoder thread loops over three choices: carry out a pending seek, decode one
 * chunk into the ring, or sleep on a wake counter. The audio thread drains the ring and wakes the
 * decoder once enough room is free. Seeks pass through a request counter and a done counter, which
 * also order access to the plain fields between them. Processor time spent inside a decoder call,
 * not elapsed time, decides whether the decoder is stuck, so a read blocked on a slow download
 * does not count.
 */
#include "audio/decoded_source.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <vector>

#include "audio/ring_buffer.hpp"
#include "logging/logger.hpp"
#include "runtime/thread.hpp"

namespace velmora::audio {

namespace {

// Ring size in samples, at least two chunks, since the decoder writes when a whole chunk fits.
// 2000 ms at 44100 Hz gives 88200 frames, or 176400 stereo samples; 10 ms at 48000 Hz gives 480
// frames, raised to 4096 for chunks of 2048.
std::size_t ring_samples(std::chrono::milliseconds buffer, std::uint32_t rate,
                         std::uint16_t channels, std::size_t chunk_frames) {
    const auto frames = static_cast<std::size_t>(buffer.count()) * rate / 1000;
    return std::max(frames, 2 * chunk_frames) * channels;
}

// Turns a position into a frame index, with negative positions taken as 0. Whole seconds and the
// remainder are scaled apart so the product cannot overflow 64 bits on long positions: 1.5 s at
// 44100 Hz is 44100 + 22050 = 66150.
std::uint64_t frame_at(std::chrono::nanoseconds position, std::uint32_t rate) {
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(position.count(), 0));
    constexpr std::uint64_t kBillion = 1'000'000'000;
    return ns / kBillion * rate + ns % kBillion * rate / kBillion;
}

// Nanoseconds of `clock`, or -1 when it cannot be read (its thread ended).
std::int64_t read_clock(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr const char* kNoProgressText = "decoder made no progress";

}  // namespace

struct DecodedSource::Core {
    // Zero channels are raised to one because frame counts are found by dividing by the channel
    // count, and a chunk holds at least one frame so that decoding can advance.
    Core(std::unique_ptr<Decoder> decoder_in, const Options& options)
        : decoder(std::move(decoder_in)),
          channels(std::max<std::uint16_t>(decoder->channels(), 1)),
          rate(decoder->sample_rate()),
          chunk_frames(std::max<std::size_t>(options.chunk_frames, 1)),
          ring(ring_samples(options.buffer, rate, channels, chunk_frames)),
          low_water(ring.capacity() - std::max(chunk_frames * channels, ring.capacity() / 4)),
          scratch(chunk_frames * channels),
          starvation(options.starvation ? options.starvation : std::make_shared<Starvation>()),
          no_progress_flag(options.no_progress),
          no_progress_cpu(options.no_progress_cpu) {}

    // ---- decoder thread
    void run();
    void decode_chunk();
    void carry_out_seek(std::uint64_t generation);
    bool should_sleep() const;
    // Marks a call into the decoder, for the progress check.
    void begin_call() {
        // Read on the decoder thread itself, so this clock is the thread's own processor time.
        call_cpu_start_ns.store(read_clock(CLOCK_THREAD_CPUTIME_ID), std::memory_order_release);
    }
    void end_call() { call_cpu_start_ns.store(-1, std::memory_order_release); }

    // ---- any thread
    void wake_decoder() {
        // The counter changes before the notify, so a decoder about to wait on the old value
        // returns at once instead of sleeping through the call.
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_one();
    }
    // Whether the call into the decoder in progress has used more than its
    // processor time; once true, stays true. A system call: the audio thread
    // asks a few times a second at most.
    bool check_progress();
    bool stuck() const { return no_progress.load(std::memory_order_acquire); }
    // Waits until the decoder thread has ended, for at most `grace`; false
    // when it has not, or makes no progress.
    bool wait_ended(std::chrono::milliseconds grace);

    // Members are initialised in this order: the ring's size needs the channels, rate and chunk
    // size, and the low-water mark needs the ring.
    const std::unique_ptr<Decoder> decoder;
    const std::uint16_t channels;
    const std::uint32_t rate;
    const std::size_t chunk_frames;
    RingBuffer ring;
    // For 176400 samples and chunks of 4096 samples the mark is 176400 - max(4096, 44100) =
    // 132300. At or below it a whole chunk fits, so a woken decoder has work to do.
    const std::size_t low_water;  // samples; below it the audio thread wakes the decoder
    std::vector<float> scratch;   // decoder thread only

    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};  // decoder thread writes
    // Set by the decoder thread before it sleeps. The audio thread clears it as it wakes the
    // decoder, so one sleep costs it at most one notify.
    std::atomic<bool> decoder_idle{false};
    std::atomic<std::uint32_t> wake{0};
    const std::shared_ptr<Starvation> starvation;

    // Progress: the decoder thread's processor clock (set as it starts) and
    // its reading when the call in progress began (-1: no call).
    std::atomic<clockid_t> cpu_clock{CLOCK_THREAD_CPUTIME_ID};
    // Published after `cpu_clock`; until it is true, other threads must not use that clock, whose
    // initial value would measure the caller.
    std::atomic<bool> cpu_clock_known{false};
    std::atomic<std::int64_t> call_cpu_start_ns{-1};
    std::atomic<bool> no_progress{false};
    const std::shared_ptr<std::atomic<bool>> no_progress_flag;
    const std::chrono::nanoseconds no_progress_cpu;

    // Seek hand-over: the audio thread writes the target, then bumps
    // `seek_requested`; the decoder thread writes `seek_result`, then
    // publishes `seek_done`.
    std::atomic<std::int64_t> seek_target_ns{0};
    std::atomic<std::uint64_t> seek_requested{0};
    std::atomic<std::uint64_t> seek_done{0};
    // Not atomic: the audio thread may touch it only after `seek_done` has caught up with
    // `seek_requested`.
    SeekResult seek_result;
    std::uint64_t seek_handled = 0;  // decoder thread only

    // Audio thread only.
    bool seek_active = false;
    bool ended = false;
    std::size_t frames_since_check = 0;

    // The decoder thread's end.
    std::mutex end_mutex;
    std::condition_variable end_signal;
    // Guarded by `end_mutex`.
    bool thread_ended = false;
};

DecodedSource::DecodedSource(std::unique_ptr<Decoder> decoder)
    : DecodedSource(std::move(decoder), Options{}) {}

DecodedSource::DecodedSource(std::unique_ptr<Decoder> decoder, const Options& options)
    : core_(std::make_shared<Core>(std::move(decoder), options)) {
    core_->starvation->playing.store(true, std::memory_order_relaxed);
    // The thread holds its own reference to the core, which keeps the decoder and ring alive even
    // if this object goes first.
    thread_ = runtime::run_thread("decoder", [core = core_] { core->run(); });
}

DecodedSource::~DecodedSource() {
    // Stop is set before the wake-up, so the decoder thread sees it when it looks again.
    core_->stop.store(true);
    core_->wake_decoder();
    if (core_->wait_ended(kStopGrace)) {
        thread_.join();
        return;
    }
    // It keeps the core; should the call ever return, it ends by itself.
    thread_.detach();
    logging::logger("audio")->warn("Decoder thread abandoned: {}",
                                   core_->stuck() ? kNoProgressText : "it did not stop in time");
}

std::uint16_t DecodedSource::channels() const {
    return core_->channels;
}

std::uint32_t DecodedSource::sample_rate() const {
    return core_->rate;
}

std::size_t DecodedSource::buffered_frames() const {
    return core_->ring.readable() / core_->channels;
}

std::uint64_t DecodedSource::starved_frames() const {
    return core_->starvation->frames.load(std::memory_order_relaxed);
}

bool DecodedSource::decoded_to_end() const {
    return core_->finished.load(std::memory_order_acquire);
}

bool DecodedSource::no_progress() const {
    return core_->stuck();
}

// Returns the full count while the source goes on, with silence filling gaps; a smaller count
// means the end.
std::size_t DecodedSource::pull(float* out, std::size_t frames) {
    Core& c = *core_;
    if (!c.ended) {
        c.frames_since_check += frames;
        // Counts requested frames so the clock is read about four times per second of audio. At
        // 44100 Hz the threshold is 11025, which pulls of 512 frames reach on the 22nd call.
        if (c.frames_since_check >= c.rate / 4) {
            c.frames_since_check = 0;
            // A seek waiting on the stuck decoder is answered by poll_seek.
            c.ended = c.check_progress() && !c.seek_active;
        }
    }
    if (c.ended) {
        return 0;
    }
    const std::size_t channels = c.channels;
    // The ring is left alone here, because the decoder thread may be discarding its contents for
    // the seek.
    if (c.seek_active) {
        std::fill_n(out, frames * channels, 0.0F);
        return frames;
    }
    std::size_t got = c.ring.read(out, frames * channels);
    if (got < frames * channels && c.finished.load(std::memory_order_acquire)) {
        // The decoder may have written its last samples just before finishing.
        got += c.ring.read(out + got, frames * channels - got);
        if (got < frames * channels) {
            c.ended = true;
            return got / channels;
        }
    }
    // The song is not over, so the gap is padded and counted. If 600 of 1024 stereo samples came,
    // 424 are zeroed and 512 - 300 = 212 frames are added.
    if (got < frames * channels) {
        std::fill(out + got, out + frames * channels, 0.0F);
        c.starvation->frames.fetch_add(frames - got / channels, std::memory_order_relaxed);
    }
    // The exchange comes last, so the idle mark is cleared only when a wake-up follows. A finished
    // decoder is left asleep, as more room gives it nothing to do.
    if (!c.finished.load(std::memory_order_relaxed) && c.ring.readable() <= c.low_water &&
        c.decoder_idle.exchange(false)) {
        c.wake_decoder();
    }
    return frames;
}

void DecodedSource::start_seek(std::chrono::nanoseconds position) {
    // The target is stored before the counter is raised with release order, so a decoder that sees
    // the new count also sees its target.
    core_->seek_target_ns.store(position.count(), std::memory_order_relaxed);
    core_->seek_requested.fetch_add(1, std::memory_order_release);
    core_->seek_active = true;
    core_->wake_decoder();
}

std::optional<SeekResult> DecodedSource::poll_seek() {
    Core& c = *core_;
    if (c.seek_active && c.stuck()) {
        c.seek_active = false;
        c.ended = true;
        return SeekResult(unexpected(SeekError{SeekErrorKind::DecoderFailed, kNoProgressText}));
    }
    // Comparing with the latest request means that, after two quick seeks, the first one's
    // completion is not reported as the answer to the second.
    if (!c.seek_active || c.seek_done.load(std::memory_order_acquire) !=
                              c.seek_requested.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    c.seek_active = false;
    // A successful seek revives a source that had played to its end; a failed one leaves that
    // state as it was.
    if (c.seek_result.ok()) {
        c.ended = false;
    }
    return std::move(c.seek_result);
}

bool DecodedSource::wait_buffered(std::size_t frames, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls, because the decoder thread sends no signal when it has buffered more.
    while (buffered_frames() < frames && !decoded_to_end()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool DecodedSource::Core::check_progress() {
    if (no_progress.load(std::memory_order_acquire)) {
        return true;
    }
    // A negative start means no call is in progress, so there is nothing to measure.
    const std::int64_t started = call_cpu_start_ns.load(std::memory_order_acquire);
    if (started < 0 || !cpu_clock_known.load(std::memory_order_acquire)) {
        return false;
    }
    const std::int64_t now = read_clock(cpu_clock.load(std::memory_order_relaxed));
    // With the 5 s limit, a call begun at 2.0 s on the thread's clock counts as stuck at 7.1 s,
    // but not at exactly 7.0 s. An unreadable clock proves nothing and gives false.
    if (now < 0 || now - started <= no_progress_cpu.count()) {
        return false;
    }
    no_progress.store(true, std::memory_order_release);
    if (no_progress_flag) {
        no_progress_flag->store(true, std::memory_order_release);
    }
    return true;
}

bool DecodedSource::Core::wait_ended(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::unique_lock lock(end_mutex);
    while (!thread_ended) {
        if (check_progress() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Short waits: a stuck call shows only by asking its clock.
        end_signal.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

// A stop or a new seek keeps the thread awake even when the ring is full. After the song's end,
// free room no longer matters.
bool DecodedSource::Core::should_sleep() const {
    return !stop.load() && seek_requested.load(std::memory_order_acquire) == seek_handled &&
           (finished.load(std::memory_order_relaxed) || ring.readable() > low_water);
}

void DecodedSource::Core::run() {
    clockid_t own = CLOCK_THREAD_CPUTIME_ID;
    // Other threads need this thread's clock by its own id. Without it the progress check keeps
    // answering false and the grace period alone bounds the release.
    if (pthread_getcpuclockid(pthread_self(), &own) == 0) {
        cpu_clock.store(own, std::memory_order_relaxed);
        cpu_clock_known.store(true, std::memory_order_release);
    }
    try {
        while (!stop.load()) {
            // Must be read before the state below: a wake-up arriving after this line changes the
            // counter, and the wait then returns at once.
            const std::uint32_t seen = wake.load(std::memory_order_acquire);
            // Seeks come before decoding, so no further chunk is decoded at the old position, and
            // they are served after the song's end too.
            if (const auto wanted = seek_requested.load(std::memory_order_acquire);
                wanted != seek_handled) {
                carry_out_seek(wanted);
                continue;
            }
            if (!finished.load(std::memory_order_relaxed) &&
                ring.writable() >= chunk_frames * channels) {
                decode_chunk();
                continue;
            }
            // Announce the sleep, then look again so no wake-up is missed.
            decoder_idle.store(true);
            if (should_sleep()) {
                wake.wait(seen, std::memory_order_acquire);
            }
            decoder_idle.store(false);
        }
    } catch (const std::exception& failure) {
        // Clears the mark the interrupted call left behind. Marking the song finished lets the
        // audio thread play out the ring and end, instead of padding with silence.
        end_call();
        logging::logger("audio")->error("Decoder thread failed: {}", failure.what());
        finished.store(true, std::memory_order_release);
    }
    // Last step of the thread: the destructor joins once it sees this flag, so the join has next
    // to nothing left to wait for.
    std::lock_guard lock(end_mutex);
    thread_ended = true;
    end_signal.notify_all();
}

void DecodedSource::Core::decode_chunk() {
    begin_call();
    auto got = decoder->read(scratch.data(), chunk_frames);
    end_call();
    if (!got) {
        logging::logger("audio")->error("Failed to decode audio: {}", got.error());
    }
    // A decoding error is treated like the end of the song: what is already in the ring still
    // plays.
    if (!got || *got == 0) {
        finished.store(true, std::memory_order_release);
        return;
    }
    // Fits, because the loop calls this only when a whole chunk is writable.
    ring.write(scratch.data(), *got * channels);
}

void DecodedSource::Core::carry_out_seek(std::uint64_t generation) {
    const std::chrono::nanoseconds target(seek_target_ns.load(std::memory_order_relaxed));
    begin_call();
    SeekResult result = decoder->seek(frame_at(target, rate));
    end_call();
    // On failure the buffered audio and the finished mark stay, so playing can go on from where it
    // was.
    if (result.ok()) {
        // The audio thread reads nothing until it sees this seek done.
        ring.discard_from_producer();
        finished.store(false, std::memory_order_relaxed);
    }
    seek_result = std::move(result);
    seek_handled = generation;
    // Comes last: its release order makes the result and the emptied ring visible to the audio
    // thread.
    seek_done.store(generation, std::memory_order_release);
}

}  // namespace velmora::audio
