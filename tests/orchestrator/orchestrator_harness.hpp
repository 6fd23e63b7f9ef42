/*
 * Lets a test drive a live orchestrator from its own thread and watch what comes out. Commands
 * enter through a bounded channel; queries carry a one-shot reply that the helper awaits up to a
 * deadline, while other effects show up as events in a growing list. A test reads that list's size
 * before it acts and passes it as the index to search from, so an older event of the same name
 * cannot satisfy the wait. Destruction stops and joins the thread before anything else goes.
 */
#pragma once
// The orchestrator on its own thread, as the set-up step starts it, with an
// application handle that records every event it emits and a notification
// centre of the test's own.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/orchestrator.hpp"
#include "support/pulse_test.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/tone_file.hpp"

namespace velmora::orchestrator::test {

using namespace std::chrono_literals;

struct Emitted {
    std::string name;
    nlohmann::ordered_json payload;
    std::chrono::steady_clock::time_point at;

    // Empty for events of no zone (the speaker list's change).
    std::string zone() const { return payload.value("zone_id", std::string()); }
    // Throws when the key is missing, as do the accessors below, so a predicate checks `name`
    // first: `e.name == "TIME_UPDATE" && e.position_ms() >= 700` stops before it reads a position
    // that another event may lack.
    const nlohmann::ordered_json& event() const { return payload.at("event"); }
    std::uint64_t position_ms() const { return event().at("positionMs").get<std::uint64_t>(); }
    std::uint64_t request_id() const { return event().at("playRequestId").get<std::uint64_t>(); }
    // Wall-clock milliseconds at which the product read the position.
    std::uint64_t measured_at() const {
        return event().at("positionMeasuredAt").get<std::uint64_t>();
    }
};

class RecordingAppHandle : public shell::AppHandle {
  public:
    explicit RecordingAppHandle(std::filesystem::path local_dir)
        : local_dir_(std::move(local_dir)) {}

    // Runs on the orchestrator's side while the test thread reads, hence the lock. Entries are
    // only appended, so an index taken from size() stays valid.
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back(Emitted{event, payload, std::chrono::steady_clock::now()});
        changed_.notify_all();
    }

    Result<std::filesystem::path> local_data_dir() const override { return local_dir_; }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return emitted_.size();
    }

    // The first event from index `from` on that `matches`, waiting up to `timeout`.
    std::optional<Emitted> wait_for(
        const std::function<bool(const Emitted&)>& matches, std::size_t from = 0,
        std::chrono::milliseconds timeout = velmora::test::kEventDeadline) const {
        std::unique_lock lock(mutex_);
        std::optional<Emitted> found;
        // The predicate runs before the first sleep, so an event already recorded is found at
        // once, and a timeout of 0 ms is a single look at the list. `matches` is called with the
        // mutex held and must not call this handle, which would lock it twice.
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < emitted_.size(); ++i) {
                if (matches(emitted_[i])) {
                    found = emitted_[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The zone's first event named `name` from index `from` on.
    std::optional<Emitted> wait_for(
        const std::string& zone, const std::string& name, std::size_t from = 0,
        std::chrono::milliseconds timeout = velmora::test::kEventDeadline) const {
        return wait_for([&](const Emitted& e) { return e.name == name && e.zone() == zone; }, from,
                        timeout);
    }

  private:
    std::filesystem::path local_dir_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Emitted> emitted_;
};

class OrchestratorHarness {
  public:
    // `listen_to_sound_server`: follow the test PulseAudio's cork requests
    // (through the process's default centre) instead of the test's own centre.
    explicit OrchestratorHarness(OrchestratorOptions options = {},
                                 bool listen_to_sound_server = false)
        : app_(std::make_shared<RecordingAppHandle>(dir_.path())) {
        // Overwrites any interruption options the caller passed in. They hold only the address of
        // center_, which therefore has to outlive the thread.
        options.interruption = listen_to_sound_server
                                   ? interruption::InterruptionManagerOptions{}
                                   : interruption::InterruptionManagerOptions{&center_, false};
        auto [tx, rx] = runtime::make_channel<OrchestratorCommand>(runtime::kCommandQueueBound);
        commands_ = std::move(tx);
        thread_ =
            start_orchestrator_thread(app_, std::move(rx), std::move(options), stop_.get_token());
    }

    ~OrchestratorHarness() {
        // The stop comes first: commands_ is still open here, so a closed channel cannot end the
        // loop, and the join would wait on it. Joining in the body means the thread has ended
        // before the members are destroyed.
        stop_.request_stop();
        thread_.join();
    }

    RecordingAppHandle& app() { return *app_; }
    interruption::NotificationCenter& center() { return center_; }
    const std::filesystem::path& local_dir() const { return dir_.path(); }

    void send(OrchestratorCommand command) {
        auto sent = commands_.blocking_send(std::move(command));
        // A fatal assertion leaves only this function; the calling helper or test carries on.
        ASSERT_TRUE(sent) << sent.error();
    }

    std::optional<std::uint64_t> pause(const std::string& zone, const std::string& device) {
        auto [tx, rx] = runtime::make_reply<std::uint64_t>();
        send(command::Pause{zone, device, std::move(tx)});
        // Empty when no value comes back, for an unknown zone and device pair as well as for a
        // missed deadline.
        return rx.blocking_receive_for(velmora::test::kEventDeadline);
    }

    // Also serves as a barrier: once the answer is there, commands sent earlier for the same zone
    // have run.
    std::optional<float> get_volume(const std::string& zone, const std::string& device) {
        auto [tx, rx] = runtime::make_reply<float>();
        send(command::GetVolume{zone, device, std::move(tx)});
        return rx.blocking_receive_for(velmora::test::kEventDeadline);
    }

    std::vector<SpeakerResponse> speakers() {
        auto [tx, rx] = runtime::make_reply<std::vector<SpeakerResponse>>();
        send(command::GetSpeakers{std::move(tx)});
        // A missed deadline turns into an empty list, the same as having no devices.
        return rx.blocking_receive_for(velmora::test::kEventDeadline)
            .value_or(std::vector<SpeakerResponse>{});
    }

    // The id of the device whose display name is `name` ("Velmora Quad").
    std::string device_id(const std::string& name) {
        for (const auto& speaker : speakers()) {
            if (speaker.device.device_name == name) {
                return speaker.device.id;
            }
        }
        return {};
    }

    // A downloaded song: one tone, stereo, 48 kHz.
    void add_song(const std::string& song_id, double frequency, double seconds = 30.0) {
        const auto songs = dir_.path() / "songs";
        std::filesystem::create_directories(songs);
        const auto wav = songs / (song_id + ".wav");
        testing::make_tone_file(wav, testing::ToneFormat::Wav, {{frequency, seconds}}, 48000, 2);
        // The song appears under its final name only when it is complete. The content stays WAV:
        // "s1" ends up as songs/s1.vlmr.
        std::filesystem::rename(wav, songs / (song_id + ".vlmr"));
    }

    void load(const std::string& zone, const std::string& device, const std::string& song,
              bool autoplay, std::optional<std::string> url = std::nullopt) {
        // Returns once the command is queued, not when the song is loaded; tests wait for PAUSED
        // or PLAYING. The 30 seconds are sent whatever the song's real length.
        send(command::Load{LoadCommand{zone, device, song, std::move(url), std::chrono::seconds(30),
                                       0, autoplay}});
    }

  private:
    // Declared ahead of app_, whose initialiser reads its path.
    testing::TempDir dir_;
    interruption::NotificationCenter center_;
    std::shared_ptr<RecordingAppHandle> app_;
    runtime::Sender<OrchestratorCommand> commands_;
    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace velmora::orchestrator::test
