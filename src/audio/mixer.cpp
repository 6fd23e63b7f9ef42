#include "audio/mixer.hpp"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/fmt/fmt.h>

#include "runtime/futex_word.hpp"

namespace velmora::audio {
namespace {

// The mix is rendered in steps of at most this many frames, so every buffer
// can be sized once, when a source is added.
constexpr std::size_t kBlockFrames = 1024;

// One term of the channel conversion: device channel `out` += source channel
// `in` × `gain`.
struct Route {
    std::uint16_t in;
    std::uint16_t out;
    float gain;
};

// A source's channels go to the first channels of the device; a mono source
// plays on the first two. A source with more channels than the device folds
// channel i into device channel i mod M, averaging what lands on one channel.
std::vector<Route> routes_for(std::uint16_t in, std::uint16_t out) {
    std::vector<Route> routes;
    if (in == 0 || out == 0) {
        return routes;
    }
    if (in == 1) {
        for (std::uint16_t k = 0; k < std::min<std::uint16_t>(out, 2); ++k) {
            routes.push_back({0, k, 1.0F});
        }
        return routes;
    }
    if (in <= out) {
        for (std::uint16_t i = 0; i < in; ++i) {
            routes.push_back({i, i, 1.0F});
        }
        return routes;
    }
    for (std::uint16_t i = 0; i < in; ++i) {
        const auto target = static_cast<std::uint16_t>(i % out);
        const auto sharing = (in - target + out - 1) / out;  // channels folded into `target`
        routes.push_back({i, target, 1.0F / static_cast<float>(sharing)});
    }
    return routes;
}

// One source in the mix, with everything its conversion needs. Built in add(),
// used by the audio thread only, freed off the audio thread.
struct MixerEntry {
    std::shared_ptr<Source> source;
    std::uint16_t channels = 0;
    std::vector<Route> routes;
    std::vector<float> converted;  // kBlockFrames frames at the mixer's rate

    // Sample-rate conversion, when the source's rate differs from the mixer's.
    soxr_t resampler = nullptr;
    double ratio = 1.0;        // source frames per mixer frame
    std::vector<float> input;  // source frames not yet taken by the resampler
    std::size_t input_frames = 0;
    std::size_t input_offset = 0;
    bool input_ended = false;
    std::size_t tail_frames = 0;  // output still owed once the input ended
    std::size_t skip_frames = 0;  // warm-up silence still to drop from the output

    MixerEntry* next = nullptr;

    MixerEntry() = default;
    MixerEntry(const MixerEntry&) = delete;
    MixerEntry& operator=(const MixerEntry&) = delete;
    ~MixerEntry() {
        if (resampler != nullptr) {
            soxr_delete(resampler);
        }
    }

    std::size_t input_capacity() const { return input.size() / channels; }
};

// Lock-free stack operations: any number of pushers, one taker of everything.
void push(std::atomic<MixerEntry*>& head, MixerEntry* entry) {
    entry->next = head.load(std::memory_order_relaxed);
    while (!head.compare_exchange_weak(entry->next, entry, std::memory_order_release,
                                       std::memory_order_relaxed)) {
    }
}

MixerEntry* take_all(std::atomic<MixerEntry*>& head) {
    return head.exchange(nullptr, std::memory_order_acquire);
}

void free_list(MixerEntry* entry) {
    while (entry != nullptr) {
        MixerEntry* next = entry->next;
        delete entry;
        entry = next;
    }
}

struct Produced {
    std::size_t frames;
    bool ended;
};

// Pulls the source, noting its end. A source that throws has ended.
std::size_t pull_source(MixerEntry& entry, float* out, std::size_t frames) {
    try {
        return std::min(entry.source->pull(out, frames), frames);
    } catch (...) {
        return 0;
    }
}

Produced produce_direct(MixerEntry& entry, std::size_t frames) {
    const std::size_t got = pull_source(entry, entry.converted.data(), frames);
    return {got, got < frames};
}

Produced produce_resampled(MixerEntry& entry, std::size_t frames) {
    const std::size_t channels = entry.channels;
    std::size_t done = 0;
    // soxr holds back its filter delay at the start; a few rounds of input
    // cover it. The bound only guards against a resampler that stops moving.
    for (int round = 0; round < 64 && done < frames; ++round) {
        if (entry.input_offset == entry.input_frames) {
            if (entry.input_ended) {
                // The tail is pushed out with silence, not with soxr's own
                // flush, which grows its buffers on the audio thread.
                if (entry.tail_frames == 0) {
                    return {done, true};
                }
                entry.input_frames = entry.input_capacity();
                std::fill(entry.input.begin(), entry.input.end(), 0.0F);
            } else {
                const auto wanted = static_cast<std::size_t>(
                    std::ceil(static_cast<double>(frames - done) * entry.ratio));
                const std::size_t ask = std::clamp<std::size_t>(wanted, 64, entry.input_capacity());
                entry.input_frames = pull_source(entry, entry.input.data(), ask);
                entry.input_ended = entry.input_frames < ask;
                if (entry.input_ended) {
                    entry.tail_frames = static_cast<std::size_t>(
                        std::ceil(soxr_delay(entry.resampler) +
                                  static_cast<double>(entry.input_frames) / entry.ratio));
                }
            }
            entry.input_offset = 0;
        }
        const float* in = entry.input.data() + entry.input_offset * channels;
        std::size_t in_done = 0;
        std::size_t out_done = 0;
        const std::size_t room =
            entry.input_ended ? std::min(frames - done, entry.tail_frames) : frames - done;
        soxr_process(entry.resampler, in, entry.input_frames - entry.input_offset, &in_done,
                     entry.converted.data() + done * channels, room, &out_done);
        entry.input_offset += in_done;
        if (entry.skip_frames > 0 && out_done > 0) {
            const std::size_t skipped = std::min(entry.skip_frames, out_done);
            float* block = entry.converted.data() + done * channels;
            std::copy(block + skipped * channels, block + out_done * channels, block);
            entry.skip_frames -= skipped;
            out_done -= skipped;
        }
        done += out_done;
        if (entry.input_ended) {
            entry.tail_frames -= std::min(entry.tail_frames, out_done);
        }
    }
    if (entry.input_ended && entry.tail_frames == 0) {
        return {done, true};
    }
    if (done < frames) {
        std::fill(entry.converted.begin() + static_cast<std::ptrdiff_t>(done * channels),
                  entry.converted.begin() + static_cast<std::ptrdiff_t>(frames * channels), 0.0F);
    }
    return {frames, false};
}

void mix_into(const MixerEntry& entry, float* out, std::uint16_t out_channels, std::size_t frames) {
    const float* in = entry.converted.data();
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame_in = in + f * entry.channels;
        float* frame_out = out + f * out_channels;
        for (const Route& route : entry.routes) {
            frame_out[route.out] += frame_in[route.in] * route.gain;
        }
    }
}

}  // namespace

// Which thread touches what:
// - `pending`: pushed by add() on any thread, taken by the audio thread.
// - `active`: the audio thread alone (render is never called concurrently).
// - `retired`: pushed by the audio thread, freed by add(), the janitor or the
//   destructor, so a source's last reference never drops on the audio thread.
struct Mixer::State {
    OutputConfig config;
    std::atomic<MixerEntry*> pending{nullptr};
    MixerEntry* active = nullptr;
    std::atomic<MixerEntry*> retired{nullptr};
    std::atomic<std::size_t> count{0};
    std::atomic<bool> idle{true};
    std::atomic<std::size_t> audible{0};  // sources not idle in the last render

    mutable std::mutex waker_mutex;
    std::function<void(bool)> waker;  // guarded by waker_mutex

    // The janitor sleeps until the audio thread retires a source.
    runtime::FutexWord janitor_bell;
    std::atomic<bool> stopping{false};
    std::thread janitor;

    void release_retired() { free_list(take_all(retired)); }

    void run_janitor() {
        while (!stopping.load()) {
            const std::uint32_t seen = janitor_bell.value();
            release_retired();
            if (!stopping.load() && retired.load(std::memory_order_acquire) == nullptr) {
                janitor_bell.wait(seen);
            }
        }
    }
};

Mixer::Mixer(OutputConfig output) : state_(std::make_unique<State>()) {
    state_->config = output;
    state_->janitor = std::thread([state = state_.get()] { state->run_janitor(); });
}

Mixer::~Mixer() {
    state_->stopping.store(true);
    state_->janitor_bell.ring();
    state_->janitor.join();
    free_list(take_all(state_->pending));
    free_list(state_->active);
    state_->release_retired();
}

OutputConfig Mixer::config() const {
    return state_->config;
}

namespace {

soxr_t create_resampler(std::uint32_t from, std::uint32_t to, std::uint16_t channels,
                        soxr_error_t* failure) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    return soxr_create(from, to, channels, failure, &io, &quality, &runtime);
}

}  // namespace

Status Mixer::can_convert(std::uint16_t channels, std::uint32_t rate) const {
    if (channels == 0 || rate == 0) {
        return error(fmt::format("Unsupported source: {} channels at {} Hz", channels, rate));
    }
    if (rate == state_->config.sample_rate) {
        return {};
    }
    soxr_error_t failure = nullptr;
    soxr_t resampler = create_resampler(rate, state_->config.sample_rate, channels, &failure);
    if (resampler != nullptr) {
        soxr_delete(resampler);
    }
    if (failure != nullptr || resampler == nullptr) {
        return error(fmt::format("Failed to create resampler from {} Hz: {}", rate,
                                 failure != nullptr ? failure : "unknown"));
    }
    return {};
}

Status Mixer::add(std::shared_ptr<Source> source) {
    state_->release_retired();
    if (!source) {
        return error("No source to play");
    }
    const std::uint16_t channels = source->channels();
    const std::uint32_t rate = source->sample_rate();
    if (channels == 0 || rate == 0) {
        return error(fmt::format("Unsupported source: {} channels at {} Hz", channels, rate));
    }
    auto entry = std::make_unique<MixerEntry>();
    entry->channels = channels;
    entry->routes = routes_for(channels, state_->config.channels);
    entry->converted.assign(kBlockFrames * channels, 0.0F);
    if (rate != state_->config.sample_rate) {
        entry->ratio = static_cast<double>(rate) / state_->config.sample_rate;
        soxr_error_t failure = nullptr;
        entry->resampler = create_resampler(rate, state_->config.sample_rate, channels, &failure);
        if (failure != nullptr || entry->resampler == nullptr) {
            return error(fmt::format("Failed to create resampler from {} Hz: {}", rate,
                                     failure != nullptr ? failure : "unknown"));
        }
        const auto capacity = static_cast<std::size_t>(std::ceil(kBlockFrames * entry->ratio)) + 64;
        entry->input.assign(capacity * channels, 0.0F);
        // The resampler grows its buffers in its first calls: grow them here,
        // on silence, so the audio thread never allocates (the song starts a
        // few milliseconds of silence later).
        for (std::size_t ask = 64; ask <= 2 * capacity; ask += 64) {
            std::size_t in_done = 0;
            std::size_t out_done = 0;
            soxr_process(entry->resampler, entry->input.data(), std::min(ask, capacity), &in_done,
                         entry->converted.data(), std::min(ask, kBlockFrames), &out_done);
        }
        // Then takes out the silence it still holds, but for its filter delay.
        for (std::size_t out_done = 1; out_done > 0;) {
            std::size_t in_done = 0;
            out_done = 0;
            soxr_process(entry->resampler, entry->input.data(), 0, &in_done,
                         entry->converted.data(), kBlockFrames, &out_done);
        }
        // What it still holds is its filter delay of silence: skipped, so the
        // song starts on time.
        entry->skip_frames = static_cast<std::size_t>(std::llround(soxr_delay(entry->resampler)));
        std::fill(entry->converted.begin(), entry->converted.end(), 0.0F);
    }
    entry->source = std::move(source);
    state_->count.fetch_add(1, std::memory_order_relaxed);
    push(state_->pending, entry.release());
    return {};
}

void Mixer::render(float* interleaved, std::size_t frames) {
    State& state = *state_;
    const std::uint16_t out_channels = state.config.channels;
    std::fill(interleaved, interleaved + frames * out_channels, 0.0F);

    // Newly added sources join the mix, in the order they were added.
    MixerEntry* added = take_all(state.pending);
    MixerEntry* reversed = nullptr;
    while (added != nullptr) {
        MixerEntry* next = added->next;
        added->next = reversed;
        reversed = added;
        added = next;
    }
    MixerEntry** tail = &state.active;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = reversed;

    bool any_retired = false;
    for (std::size_t offset = 0; offset < frames; offset += kBlockFrames) {
        const std::size_t step = std::min(kBlockFrames, frames - offset);
        float* out = interleaved + offset * out_channels;
        for (MixerEntry** link = &state.active; *link != nullptr;) {
            MixerEntry& entry = **link;
            const Produced produced = entry.resampler != nullptr ? produce_resampled(entry, step)
                                                                 : produce_direct(entry, step);
            mix_into(entry, out, out_channels, produced.frames);
            if (produced.ended) {
                *link = entry.next;
                push(state.retired, &entry);
                state.count.fetch_sub(1, std::memory_order_relaxed);
                any_retired = true;
            } else {
                link = &entry.next;
            }
        }
    }
    std::size_t audible = 0;
    for (const MixerEntry* entry = state.active; entry != nullptr; entry = entry->next) {
        audible += entry->source->idle() ? 0 : 1;
    }
    state.audible.store(audible, std::memory_order_relaxed);
    state.idle.store(audible == 0, std::memory_order_relaxed);
    if (any_retired) {
        state.janitor_bell.ring();  // a source's last reference never drops here
    }
}

bool Mixer::idle() const {
    return state_->idle.load(std::memory_order_relaxed) &&
           state_->pending.load(std::memory_order_relaxed) == nullptr;
}

void Mixer::wake(bool flush) const {
    // Flushing drops what every source rendered: with another source still
    // audible it would cut a hole in that one, so its change waits out the
    // latency instead.
    if (flush && state_->audible.load(std::memory_order_relaxed) > 1) {
        flush = false;
    }
    std::lock_guard lock(state_->waker_mutex);
    if (state_->waker) {
        state_->waker(flush);
    }
}

void Mixer::set_waker(std::function<void(bool flush)> waker) {
    std::lock_guard lock(state_->waker_mutex);
    state_->waker = std::move(waker);
}

std::size_t Mixer::source_count() const {
    return state_->count.load(std::memory_order_relaxed);
}

}  // namespace velmora::audio
