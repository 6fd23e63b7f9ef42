#pragma once
// A playback stream on the PulseAudio host's connection; the main-loop
// thread is its audio thread and renders into the server's buffer.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "audio/pulse_core.hpp"

namespace velmora::audio::pulse {

class PulseStream : public OutputStream {
  public:
    PulseStream(std::shared_ptr<PulseHost::Core> core, OutputConfig config, RenderCallback render,
                StreamHooks hooks);
    ~PulseStream() override;
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    OutputConfig config() const override { return config_; }
    bool lost() const override { return lost_.load(std::memory_order_acquire); }
    void resume(bool flush) override;

    // With the loop locked: opens the stream and waits until it plays.
    Status start_locked(const std::string& handle);

    // Watcher, with the loop locked: corks the stream when it still asks to be.
    void cork_if_requested_locked();

    // Watcher, with the loop locked: a stream lost while it still plays
    // (moved away) falls silent at once.
    void silence_if_lost_locked();

    void mark_lost() { lost_.store(true, std::memory_order_release); }

  private:
    static void on_state(pa_stream* stream, void* self);
    static void on_moved(pa_stream* stream, void* self);
    static void on_write(pa_stream* stream, std::size_t requested, void* self);
    void note_idle(std::size_t frames);

    std::shared_ptr<PulseHost::Core> core_;
    OutputConfig config_;
    RenderCallback render_;
    StreamHooks hooks_;
    pa_stream* stream_ = nullptr;  // loop
    std::size_t frame_bytes_ = 0;
    std::size_t cork_after_frames_ = 0;
    bool follows_default_ = false;
    // All loop (the audio thread runs with the loop lock held).
    std::size_t idle_frames_ = 0;
    bool cork_requested_ = false;
    bool corked_ = false;
    std::atomic<bool> lost_{false};
};

}  // namespace velmora::audio::pulse
