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

#include "audio/logger.hpp"
#include "runtime/futex_word.hpp"
#include "runtime/thread.hpp"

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

struct RateGroup;

// One source in the mix, with everything its conversion needs. Built in add(),
// used by the audio thread only, freed off the audio thread.
struct MixerEntry {
    std::shared_ptr<Source> source;
    std::uint16_t channels = 0;
    std::vector<float> converted;  // one block of the source's frames
    std::vector<Route> routes;
    // The sources of one other sample rate are converted together (RateGroup).
    RateGroup* group = nullptr;
    // A source of a group that ended: its last frames are still inside the
    // group's resampler for this many more frames of output.
    bool ended = false;
    std::size_t owed_frames = 0;

    MixerEntry* next = nullptr;
};

// The sources of one sample rate other than the mixer's: mixed at their own
// rate onto the device's channels, then converted by one resampler.
// Conversion is linear, so converting the sum is converting each source, at
// the cost of one resampler per rate instead of one per source. Built in
// add(), run by the audio thread only, kept until the mixer goes.
struct RateGroup {
    std::uint32_t rate = 0;
    soxr_t resampler = nullptr;
    double ratio = 1.0;        // source frames per mixer frame
    std::size_t capacity = 0;  // source frames taken at a time, at most
    std::vector<float> input;  // the sources' mix at `rate`, device channels
    std::size_t input_frames = 0;
    std::size_t input_offset = 0;
    std::vector<float> output;    // one block at the mixer's rate
    std::size_t skip_frames = 0;  // silence still to drop from the output
    bool running = false;         // had a source in the last block
    RateGroup* next = nullptr;

    RateGroup() = default;
    RateGroup(const RateGroup&) = delete;
    RateGroup& operator=(const RateGroup&) = delete;
    ~RateGroup() {
        if (resampler != nullptr) {
            soxr_delete(resampler);
        }
    }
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

// Takes the next input of a group: each of its sources' frames mixed onto
// the device's channels. A source that ends here owes the output its last
// frames, which the resampler still holds.
void take_group_input(RateGroup& group, MixerEntry* active, std::uint16_t out_channels,
                      std::size_t wanted) {
    const std::size_t ask = std::clamp<std::size_t>(wanted, 64, group.capacity);
    std::fill_n(group.input.begin(), ask * out_channels, 0.0F);
    for (MixerEntry* entry = active; entry != nullptr; entry = entry->next) {
        if (entry->group != &group || entry->ended) {
            continue;
        }
        const std::size_t got = pull_source(*entry, entry->converted.data(), ask);
        mix_into(*entry, group.input.data(), out_channels, got);
        if (got < ask) {
            entry->ended = true;
            entry->owed_frames = static_cast<std::size_t>(
                std::ceil(soxr_delay(group.resampler) + static_cast<double>(got) / group.ratio));
        }
    }
    group.input_frames = ask;
    group.input_offset = 0;
}

// Adds `frames` frames of the group's converted mix to `out`; returns the
// frames it produced (fewer only if the resampler stops moving).
std::size_t render_group(RateGroup& group, MixerEntry* active, float* out,
                         std::uint16_t out_channels, std::size_t frames) {
    std::size_t done = 0;
    // soxr gives out its output in blocks; a few rounds of input cover one.
    // The bound only guards against a resampler that stops moving.
    for (int round = 0; round < 64 && done < frames; ++round) {
        if (group.input_offset == group.input_frames) {
            take_group_input(group, active, out_channels,
                             static_cast<std::size_t>(
                                 std::ceil(static_cast<double>(frames - done) * group.ratio)));
        }
        std::size_t in_done = 0;
        std::size_t out_done = 0;
        float* block = group.output.data();
        soxr_process(group.resampler, group.input.data() + group.input_offset * out_channels,
                     group.input_frames - group.input_offset, &in_done, block, frames - done,
                     &out_done);
        group.input_offset += in_done;
        const std::size_t skipped = std::min(group.skip_frames, out_done);
        group.skip_frames -= skipped;
        const float* from = block + skipped * out_channels;
        float* to = out + done * out_channels;
        for (std::size_t i = 0; i < (out_done - skipped) * out_channels; ++i) {
            to[i] += from[i];
        }
        done += out_done - skipped;
    }
    return done;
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

    // One per other source rate met so far; added by add() under
    // groups_mutex, read by the audio thread, freed by the destructor.
    std::mutex groups_mutex;
    std::atomic<RateGroup*> groups{nullptr};

    // Any thread but the audio thread: the group of a source rate, made on
    // first use.
    Result<RateGroup*> group_for(std::uint32_t rate);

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
    state_->janitor =
        runtime::run_thread("mixer-janitor", [state = state_.get()] { state->run_janitor(); });
}

Mixer::~Mixer() {
    state_->stopping.store(true);
    state_->janitor_bell.ring();
    state_->janitor.join();
    free_list(take_all(state_->pending));
    free_list(state_->active);
    state_->release_retired();
    for (RateGroup* group = state_->groups.load(); group != nullptr;) {
        RateGroup* next = group->next;
        delete group;
        group = next;
    }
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

namespace {

// A group's resampler grows its buffers in its first calls: grow them here,
// on silence, so the audio thread never allocates.
Result<std::unique_ptr<RateGroup>> make_group(std::uint32_t rate, const OutputConfig& config) {
    auto group = std::make_unique<RateGroup>();
    group->rate = rate;
    group->ratio = static_cast<double>(rate) / config.sample_rate;
    soxr_error_t failure = nullptr;
    group->resampler = create_resampler(rate, config.sample_rate, config.channels, &failure);
    if (failure != nullptr || group->resampler == nullptr) {
        return error(fmt::format("Failed to create resampler from {} Hz: {}", rate,
                                 failure != nullptr ? failure : "unknown"));
    }
    group->capacity = static_cast<std::size_t>(std::ceil(kBlockFrames * group->ratio)) + 64;
    group->input.assign(group->capacity * config.channels, 0.0F);
    group->output.assign(kBlockFrames * config.channels, 0.0F);
    for (std::size_t ask = 64; ask <= 2 * group->capacity; ask += 64) {
        std::size_t in_done = 0;
        std::size_t out_done = 0;
        soxr_process(group->resampler, group->input.data(), std::min(ask, group->capacity),
                     &in_done, group->output.data(), std::min(ask, kBlockFrames), &out_done);
    }
    // Then takes out the silence it still holds, but for its filter delay.
    for (std::size_t out_done = 1; out_done > 0;) {
        std::size_t in_done = 0;
        out_done = 0;
        soxr_process(group->resampler, group->input.data(), 0, &in_done, group->output.data(),
                     kBlockFrames, &out_done);
    }
    return group;
}

}  // namespace

Result<RateGroup*> Mixer::State::group_for(std::uint32_t rate) {
    std::lock_guard lock(groups_mutex);
    for (RateGroup* group = groups.load(std::memory_order_acquire); group != nullptr;
         group = group->next) {
        if (group->rate == rate) {
            return group;
        }
    }
    auto made = make_group(rate, config);
    if (!made) {
        return error(made.error());
    }
    RateGroup* group = made.value().release();
    group->next = groups.load(std::memory_order_relaxed);
    groups.store(group, std::memory_order_release);
    return group;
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
    std::size_t block = kBlockFrames;
    if (rate != state_->config.sample_rate) {
        auto group = state_->group_for(rate);
        if (!group) {
            return error(group.error());
        }
        entry->group = group.value();
        block = entry->group->capacity;
    }
    entry->converted.assign(block * channels, 0.0F);
    entry->source = std::move(source);
    state_->count.fetch_add(1, std::memory_order_relaxed);
    push(state_->pending, entry.release());
    return {};
}

namespace {

// Audio thread: whether a group has a source this block. A group that starts
// again first drops the silence its resampler still holds, so its first
// source starts on time.
bool wake_group(RateGroup& group, const MixerEntry* active) {
    bool members = false;
    for (const MixerEntry* entry = active; entry != nullptr && !members; entry = entry->next) {
        members = entry->group == &group;
    }
    if (members && !group.running) {
        group.skip_frames = static_cast<std::size_t>(std::llround(soxr_delay(group.resampler)));
        group.input_frames = 0;
        group.input_offset = 0;
    }
    group.running = members;
    return members;
}

}  // namespace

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

    RateGroup* groups = state.groups.load(std::memory_order_acquire);
    bool any_retired = false;
    for (std::size_t offset = 0; offset < frames; offset += kBlockFrames) {
        const std::size_t step = std::min(kBlockFrames, frames - offset);
        float* out = interleaved + offset * out_channels;
        for (RateGroup* group = groups; group != nullptr; group = group->next) {
            if (wake_group(*group, state.active)) {
                const std::size_t produced =
                    render_group(*group, state.active, out, out_channels, step);
                for (MixerEntry* entry = state.active; entry != nullptr; entry = entry->next) {
                    if (entry->group == group && entry->ended) {
                        entry->owed_frames -= std::min(entry->owed_frames, produced);
                    }
                }
            }
        }
        for (MixerEntry** link = &state.active; *link != nullptr;) {
            MixerEntry& entry = **link;
            bool ended = entry.ended && entry.owed_frames == 0;
            if (entry.group == nullptr) {
                const Produced produced = produce_direct(entry, step);
                mix_into(entry, out, out_channels, produced.frames);
                ended = produced.ended;
            }
            if (ended) {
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
        audible += entry->ended || entry->source->idle() ? 0 : 1;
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
