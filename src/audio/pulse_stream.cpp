#include "audio/pulse_stream.hpp"

#include <algorithm>
#include <cstring>

namespace velmora::audio::pulse {

PulseStream::PulseStream(std::shared_ptr<PulseHost::Core> core, OutputConfig config,
                         RenderCallback render, StreamHooks hooks)
    : core_(std::move(core)),
      config_(config),
      render_(std::move(render)),
      hooks_(std::move(hooks)) {}

PulseStream::~PulseStream() {
    LoopLock lock(core_->loop);
    auto& streams = core_->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), this), streams.end());
    release(stream_);
}

void PulseStream::resume(bool flush) {
    LoopLock lock(core_->loop);
    idle_frames_ = 0;
    cork_requested_ = false;
    if (stream_ == nullptr || lost() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return;
    }
    if (corked_) {
        // What the server still holds was rendered before the stream
        // went idle: the new sound goes first.
        corked_ = false;
        flush = true;
        drop(pa_stream_cork(stream_, 0, nullptr, nullptr));
    }
    if (flush) {
        drop(pa_stream_flush(stream_, nullptr, nullptr));
    }
}

Status PulseStream::start_locked(const std::string& handle) {
    const pa_sample_spec sample_spec{PA_SAMPLE_FLOAT32NE, config_.sample_rate,
                                     static_cast<std::uint8_t>(config_.channels)};
    if (config_.channels == 0 || config_.channels > PA_CHANNELS_MAX ||
        pa_sample_spec_valid(&sample_spec) == 0) {
        return error("Invalid stream configuration: " + std::to_string(config_.channels) +
                     " channels at " + std::to_string(config_.sample_rate) + " Hz");
    }
    if (config_.sample_format != SampleFormat::F32) {
        return error("Unsupported sample format: " + to_string(config_.sample_format));
    }
    pa_context* context = core_->context;
    if (context == nullptr || !core_->context_ready) {
        return error("Failed to connect stream: not connected to the sound server");
    }
    frame_bytes_ = pa_frame_size(&sample_spec);
    cork_after_frames_ =
        static_cast<std::size_t>(core_->options.cork_after.count()) * config_.sample_rate / 1000;
    follows_default_ = handle.empty();
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);

    stream_ = pa_stream_new(context, "Velmora", &sample_spec, &map);
    if (stream_ == nullptr) {
        return error("Failed to create stream: " + pulse_error(context));
    }
    core_->streams.push_back(this);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);

    const auto latency_usec =
        static_cast<pa_usec_t>(core_->options.target_latency.count()) * PA_USEC_PER_MSEC;
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto target = static_cast<std::uint32_t>(pa_usec_to_bytes(latency_usec, &sample_spec));
    // The server gives the device (tlength - 2 × minreq) / 2 of the
    // latency and keeps the rest queued for the stream; a minreq of half
    // the buffer or more leaves the device nothing, and the server then
    // runs it at its shortest latency, waking thousands of times a
    // second. Asked for in quarters, the device gets a quarter.
    if (config_.buffer_frames) {
        attributes.minreq = static_cast<std::uint32_t>(*config_.buffer_frames * frame_bytes_);
        attributes.tlength = std::max(attributes.minreq * kRequestsPerBuffer, target);
    } else {
        attributes.minreq = target / kRequestsPerBuffer;
        attributes.tlength = target;
    }
    // A stream on a named sink stays there: the server's rescue policy
    // must never carry one zone's music onto another zone's speakers.
    auto flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS;
    if (!follows_default_) {
        flags |= PA_STREAM_DONT_MOVE;
    }
    if (pa_stream_connect_playback(stream_, follows_default_ ? nullptr : handle.c_str(),
                                   &attributes, static_cast<pa_stream_flags_t>(flags), nullptr,
                                   nullptr) < 0) {
        return error("Failed to connect stream: " + pulse_error(context));
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            return {};
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return error("Failed to connect stream: " + pulse_error(context));
        }
        pa_threaded_mainloop_wait(core_->loop);
    }
}

void PulseStream::cork_if_requested_locked() {
    if (!cork_requested_ || corked_ || stream_ == nullptr ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return;
    }
    corked_ = true;
    drop(pa_stream_cork(stream_, 1, nullptr, nullptr));
}

void PulseStream::silence_if_lost_locked() {
    if (lost() && stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
        !corked_) {
        corked_ = true;
        drop(pa_stream_cork(stream_, 1, nullptr, nullptr));
    }
}

void PulseStream::on_state(pa_stream* stream, void* self) {
    auto& owner = *static_cast<PulseStream*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        owner.mark_lost();
        owner.core_->raise(owner.core_->changed);
    }
    pa_threaded_mainloop_signal(owner.core_->loop, 0);
}

// Only a stream that follows the default may move; any other that moves
// (another client moved it) plays on the wrong speakers: lost.
void PulseStream::on_moved(pa_stream* /*stream*/, void* self) {
    auto& owner = *static_cast<PulseStream*>(self);
    if (!owner.follows_default_) {
        owner.mark_lost();
        owner.core_->raise(owner.core_->changed);
    }
}

// The audio thread: the server asks for `requested` bytes.
void PulseStream::on_write(pa_stream* stream, std::size_t requested, void* self) {
    auto& owner = *static_cast<PulseStream*>(self);
    std::size_t rendered = 0;
    while (requested >= owner.frame_bytes_) {
        void* data = nullptr;
        std::size_t bytes = requested;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) {
            break;
        }
        bytes = std::min(bytes, requested);
        bytes -= bytes % owner.frame_bytes_;
        if (bytes == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        try {
            owner.render_(static_cast<float*>(data), bytes / owner.frame_bytes_);
        } catch (...) {
            std::memset(data, 0, bytes);  // a failing render plays silence
        }
        pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
        requested -= bytes;
        rendered += bytes / owner.frame_bytes_;
    }
    owner.note_idle(rendered);
}

// The audio thread: counts idle audio; past the limit the watcher is
// asked to cork the stream (corking needs calls the audio thread avoids).
void PulseStream::note_idle(std::size_t frames) {
    if (!hooks_.idle || !hooks_.idle()) {
        idle_frames_ = 0;
        return;
    }
    idle_frames_ += frames;
    if (idle_frames_ >= cork_after_frames_ && !cork_requested_ && !corked_) {
        cork_requested_ = true;
        core_->raise(core_->cork_wanted);
    }
}

}  // namespace velmora::audio::pulse
