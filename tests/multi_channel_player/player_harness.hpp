#pragma once
// What the zone-player tests share: a runtime to run the player's coroutines
// on, a device thread that renders a real mixer in real time and keeps what
// it rendered, the event queue's far end, and songs on disk.

#include <unistd.h>
#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "audio/mixer.hpp"
#include "logging/logger.hpp"
#include "multi_channel_player/multi_channel_player.hpp"
#include "runtime/channel.hpp"
#include "support/signal_analysis.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

namespace velmora::multi_channel_player::test {

using namespace std::chrono_literals;

// Runs the player's coroutines on worker threads, one call at a time, as the
// orchestrator's tasks do under the player's lock.
class Runtime {
  public:
    Runtime() : pool_(4) {}
    ~Runtime() { pool_.join(); }

    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(pool_, std::move(task), asio::use_future).get();
    }
    asio::thread_pool& pool() { return pool_; }

  private:
    asio::thread_pool pool_;
};

// A device stream: renders its mixer in 10 ms periods at real-time pace on a
// thread of its own, as an output stream's audio thread does, and records.
class DeviceThread {
  public:
    explicit DeviceThread(std::uint16_t channels = 2, std::uint32_t rate = 48000)
        : mixer_(std::make_shared<audio::Mixer>(audio::OutputConfig(rate, channels))),
          channels_(channels),
          rate_(rate),
          thread_([this] { loop(); }) {}
    ~DeviceThread() { halt(); }

    const std::shared_ptr<audio::Mixer>& mixer() const { return mixer_; }
    std::uint32_t rate() const { return rate_; }
    std::uint16_t channels() const { return channels_; }

    // Stops pulling (a stream that no longer runs).
    void halt() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Interleaved samples rendered from now on, for `duration`.
    std::vector<float> record(std::chrono::milliseconds duration) {
        const std::size_t from = recorded_samples();
        std::this_thread::sleep_for(duration);
        std::lock_guard lock(mutex_);
        return {recording_.begin() + static_cast<std::ptrdiff_t>(from), recording_.end()};
    }
    std::size_t recorded_samples() const {
        std::lock_guard lock(mutex_);
        return recording_.size();
    }

  private:
    void loop() {
        const std::size_t frames = rate_ / 100;
        std::vector<float> buffer(frames * channels_);
        auto next = std::chrono::steady_clock::now();
        while (running_) {
            mixer_->render(buffer.data(), frames);
            {
                std::lock_guard lock(mutex_);
                recording_.insert(recording_.end(), buffer.begin(), buffer.end());
            }
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }

    std::shared_ptr<audio::Mixer> mixer_;
    std::uint16_t channels_;
    std::uint32_t rate_;
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<float> recording_;
    std::thread thread_;
};

// Captures the lines of one log target at every level.
class TargetLog {
  public:
    explicit TargetLog(const std::string& target = "velmora_desktop_lib::multi_channel_player")
        : logger_(logging::logger(target)),
          sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(500)),
          previous_(logger_->level()) {
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::trace);
    }
    ~TargetLog() {
        logger_->sinks().pop_back();
        logger_->set_level(previous_);
    }
    std::string text() const {
        std::string all;
        for (const auto& line : sink_->last_formatted()) {
            all += line;
        }
        return all;
    }
    std::size_t count(const std::string& needle) const {
        std::size_t n = 0;
        for (const auto& line : sink_->last_formatted()) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }

  private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum previous_;
};

// The orchestrator's end of the zone-player event queue.
class Events {
  public:
    Events() {
        auto [tx, rx] = runtime::make_unbounded_channel<MultiChannelPlayerEvent>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }
    EventSender sender() const { return tx_; }
    void close_receiver() { rx_.close(); }

    std::optional<MultiChannelPlayerEvent> next(
        std::chrono::milliseconds timeout = velmora::test::kEventDeadline) {
        return rx_.blocking_receive_for(timeout);
    }
    // Everything queued now.
    std::vector<MultiChannelPlayerEvent> drain() {
        std::vector<MultiChannelPlayerEvent> out;
        while (auto event = rx_.try_receive()) {
            out.push_back(std::move(*event));
        }
        return out;
    }
    // Waits for the next event of `type`, keeping what came before in `skipped`.
    std::optional<MultiChannelPlayerEvent> wait_for(
        MultiChannelPlayerEventType type,
        std::chrono::milliseconds timeout = velmora::test::kEventDeadline) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return std::nullopt;
            }
            auto event = next(left);
            if (!event) {
                return std::nullopt;
            }
            if (event->event_type == type) {
                return event;
            }
            skipped.push_back(std::move(*event));
        }
    }
    std::vector<MultiChannelPlayerEvent> skipped;

  private:
    EventSender tx_;
    runtime::Receiver<MultiChannelPlayerEvent> rx_;
};

inline std::vector<MultiChannelPlayerEventType> types_of(
    const std::vector<MultiChannelPlayerEvent>& events) {
    std::vector<MultiChannelPlayerEventType> out;
    for (const auto& event : events) {
        out.push_back(event.event_type);
    }
    return out;
}

// The wait between download checks, stepped by the test: each release lets
// one check run.
class StepSleeper final : public runtime::SystemClock {
  public:
    // The watch's wait between checks: it goes on once the test grants a
    // permit. The coroutine looks for one on a short timer of its own
    // executor, so the runtime's worker is never blocked.
    asio::awaitable<void> sleep_for(std::chrono::nanoseconds) override {
        if (!start_sleeping()) {
            co_await SystemClock::sleep_for(10ms);
            co_return;
        }
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (permits_ > 0) {
                    --permits_;
                    --sleeping_;
                    changed_.notify_all();
                    co_return;
                }
            }
            co_await SystemClock::sleep_for(1ms);
        }
    }
    // False when running free (no permit needed).
    bool start_sleeping() {
        std::lock_guard lock(mutex_);
        if (free_running_) {
            return false;
        }
        ++sleeping_;
        changed_.notify_all();
        return true;
    }
    // Lets `checks` checks run, one by one, each time waiting until the watch
    // sleeps again. False when it did not (the watch ended).
    bool release(int checks = 1) {
        for (int i = 0; i < checks; ++i) {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, velmora::test::kEventDeadline,
                                   [&] { return sleeping_ > 0; })) {
                return false;
            }
            ++permits_;
            changed_.notify_all();
            if (!changed_.wait_for(lock, velmora::test::kEventDeadline,
                                   [&] { return permits_ == 0; })) {
                return false;
            }
        }
        return wait_sleeping(1s);
    }
    bool wait_sleeping(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sleeping_ > 0 && permits_ == 0; });
    }
    // Lets every watch run on quickly by itself (the test is done stepping).
    void run_free() {
        std::lock_guard lock(mutex_);
        free_running_ = true;
        permits_ = 1 << 20;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int sleeping_ = 0;
    int permits_ = 0;
    bool free_running_ = false;
};

// A data directory whose songs/<id>.vlmr files tests write.
class DataDir {
  public:
    DataDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("velmora-zone-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_ / "songs");
    }
    ~DataDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path song_path(const std::string& id) const {
        return path_ / "songs" / (id + ".vlmr");
    }
    // A downloaded song of tone segments (WAV inside the .vlmr file).
    void add_song(const std::string& id, const std::vector<testing::ToneSegment>& segments,
                  testing::ToneFormat format = testing::ToneFormat::Wav) const {
        const auto made = path_ / (id + extension(format));
        testing::make_tone_file(made, format, segments);
        std::filesystem::rename(made, song_path(id));
    }
    void add_raw(const std::string& id, const std::string& bytes) const {
        std::FILE* file = std::fopen(song_path(id).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    static std::string extension(testing::ToneFormat format) {
        switch (format) {
            case testing::ToneFormat::Wav:
                return ".wav";
            case testing::ToneFormat::Flac:
                return ".flac";
            case testing::ToneFormat::Mp3:
                return ".mp3";
            case testing::ToneFormat::Ogg:
                return ".ogg";
        }
        return ".wav";
    }

  private:
    std::filesystem::path path_;
};

// The frequency carrying most energy among `candidates`, in channel `channel`.
inline double dominant_tone(const std::vector<float>& interleaved, std::uint16_t channels,
                            std::uint16_t channel, std::uint32_t rate,
                            const std::vector<double>& candidates) {
    const auto samples = velmora::test::channel_of(interleaved, channels, channel);
    double best = 0.0;
    double best_amplitude = 0.0;
    for (const double hz : candidates) {
        const double amplitude = velmora::test::tone_amplitude(samples, rate, hz);
        if (amplitude > best_amplitude) {
            best = hz;
            best_amplitude = amplitude;
        }
    }
    return best;
}

}  // namespace velmora::multi_channel_player::test
