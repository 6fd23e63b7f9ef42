#include "audio/pulse_host.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace velmora::audio {
namespace {

constexpr pa_usec_t kTargetLatencyUsec = 20'000;

std::string pulse_error(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

// Holds the main-loop lock for a scope.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

DeviceConfig config_of(const pa_sample_spec& sample_spec) {
    DeviceConfig config;
    config.channels = sample_spec.channels;
    config.sample_rate = sample_spec.rate;
    config.buffer_size = std::nullopt;  // the server sizes its buffers itself
    config.sample_format = SampleFormat::F32;
    return config;
}

HostDevice output_device(const pa_sink_info& sink) {
    HostDevice device;
    device.name = std::string(sink.description != nullptr ? sink.description : sink.name);
    device.handle = sink.name;
    device.default_output_config = config_of(sink.sample_spec);
    return device;
}

HostDevice input_device(const pa_source_info& source) {
    HostDevice device;
    device.name = std::string(source.description != nullptr ? source.description : source.name);
    device.handle = source.name;
    device.default_output_config = error("The device has no outputs");
    return device;
}

// What an info-list callback collects until the list ends.
struct Collected {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<HostDevice> items;
    bool failed = false;
};

template <class Info, HostDevice (*Convert)(const Info&)>
void collect(pa_context* /*context*/, const Info* info, int eol, void* userdata) {
    auto* collected = static_cast<Collected*>(userdata);
    if (eol < 0) {
        collected->failed = true;
    } else if (eol == 0 && info != nullptr) {
        collected->items.push_back(Convert(*info));
    }
    if (eol != 0) {
        pa_threaded_mainloop_signal(collected->loop, 0);
    }
}

}  // namespace

// One context on its own threaded main loop.
struct PulseHost::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    static Result<std::unique_ptr<Connection>> open(const std::string& application_name) {
        auto connection = std::make_unique<Connection>();
        connection->loop = pa_threaded_mainloop_new();
        if (connection->loop == nullptr) {
            return error("Failed to create the PulseAudio main loop");
        }
        connection->context = pa_context_new(pa_threaded_mainloop_get_api(connection->loop),
                                             application_name.c_str());
        if (connection->context == nullptr) {
            return error("Failed to create the PulseAudio context");
        }
        pa_context_set_state_callback(connection->context, &Connection::on_state, connection->loop);
        if (pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return error("Failed to connect to PulseAudio: " + pulse_error(connection->context));
        }
        if (pa_threaded_mainloop_start(connection->loop) < 0) {
            return error("Failed to start the PulseAudio main loop");
        }
        LoopLock lock(connection->loop);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(connection->context);
            if (state == PA_CONTEXT_READY) {
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state)) {
                return error("Failed to connect to PulseAudio: " +
                             pulse_error(connection->context));
            }
            pa_threaded_mainloop_wait(connection->loop);
        }
        return connection;
    }

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        if (loop == nullptr) {
            return;
        }
        if (context != nullptr) {
            {
                LoopLock lock(loop);
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
                pa_context_unref(context);
            }
        }
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    static void on_state(pa_context* /*context*/, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // Waits, with the loop locked, until `operation` is done.
    void wait_for(pa_operation* operation) const {
        if (operation == nullptr) {
            return;
        }
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            pa_threaded_mainloop_wait(loop);
        }
        pa_operation_unref(operation);
    }
};

namespace {

// A playback stream with its own connection; its main-loop thread renders.
class PulseStream : public OutputStream {
  public:
    PulseStream(std::unique_ptr<PulseHost::Connection> connection, OutputConfig config,
                RenderCallback render)
        : connection_(std::move(connection)), config_(config), render_(std::move(render)) {}

    ~PulseStream() override {
        if (stream_ != nullptr) {
            LoopLock lock(connection_->loop);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        // The connection's main loop stops here, after the last render.
        connection_.reset();
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    OutputConfig config() const override { return config_; }

    Status start(const std::string& handle) {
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
        frame_bytes_ = pa_frame_size(&sample_spec);
        pa_channel_map map;
        pa_channel_map_init_extend(&map, sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);

        pa_context* context = connection_->context;
        LoopLock lock(connection_->loop);
        stream_ = pa_stream_new(context, "Velmora", &sample_spec, &map);
        if (stream_ == nullptr) {
            return error("Failed to create stream: " + pulse_error(context));
        }
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, connection_->loop);
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);

        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        if (config_.buffer_frames) {
            attributes.minreq = static_cast<std::uint32_t>(*config_.buffer_frames * frame_bytes_);
            attributes.tlength =
                std::max(attributes.minreq * 2,
                         static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &sample_spec)));
        } else {
            attributes.minreq = static_cast<std::uint32_t>(-1);
            attributes.tlength =
                static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &sample_spec));
        }
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_NO_REMAP_CHANNELS);
        if (pa_stream_connect_playback(stream_, handle.empty() ? nullptr : handle.c_str(),
                                       &attributes, flags, nullptr, nullptr) < 0) {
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
            pa_threaded_mainloop_wait(connection_->loop);
        }
    }

  private:
    static void on_state(pa_stream* /*stream*/, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    // The audio thread: the server asks for `requested` bytes.
    static void on_write(pa_stream* stream, std::size_t requested, void* self) {
        auto& owner = *static_cast<PulseStream*>(self);
        while (requested >= owner.frame_bytes_) {
            void* data = nullptr;
            std::size_t bytes = requested;
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) {
                return;
            }
            bytes = std::min(bytes, requested);
            bytes -= bytes % owner.frame_bytes_;
            if (bytes == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            try {
                owner.render_(static_cast<float*>(data), bytes / owner.frame_bytes_);
            } catch (...) {
                std::memset(data, 0, bytes);  // a failing render plays silence
            }
            pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
            requested -= bytes;
        }
    }

    std::unique_ptr<PulseHost::Connection> connection_;
    OutputConfig config_;
    RenderCallback render_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_ = 0;
};

}  // namespace

Result<std::unique_ptr<PulseHost>> PulseHost::connect(std::string application_name) {
    auto connection = Connection::open(application_name);
    if (!connection) {
        return error(connection.error());
    }
    return std::unique_ptr<PulseHost>(
        new PulseHost(std::move(application_name), std::move(connection).value()));
}

PulseHost::PulseHost(std::string application_name, std::unique_ptr<Connection> connection)
    : application_name_(std::move(application_name)), connection_(std::move(connection)) {}

PulseHost::~PulseHost() = default;

Result<std::vector<HostDevice>> PulseHost::devices() {
    Collected sinks{connection_->loop, {}, false};
    Collected sources{connection_->loop, {}, false};
    {
        LoopLock lock(connection_->loop);
        pa_context* context = connection_->context;
        connection_->wait_for(
            pa_context_get_sink_info_list(context, &collect<pa_sink_info, &output_device>, &sinks));
        connection_->wait_for(pa_context_get_source_info_list(
            context, &collect<pa_source_info, &input_device>, &sources));
        if (sinks.failed || sources.failed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            return error("Failed to list PulseAudio devices: " + pulse_error(context));
        }
    }
    std::vector<HostDevice> all = std::move(sinks.items);
    std::move(sources.items.begin(), sources.items.end(), std::back_inserter(all));
    return all;
}

std::optional<HostDevice> PulseHost::default_device() {
    struct Query {
        pa_threaded_mainloop* loop;
        std::string default_sink;
    } query{connection_->loop, {}};
    Collected sink{connection_->loop, {}, false};
    LoopLock lock(connection_->loop);
    connection_->wait_for(pa_context_get_server_info(
        connection_->context,
        [](pa_context* /*context*/, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            if (info != nullptr && info->default_sink_name != nullptr) {
                q->default_sink = info->default_sink_name;
            }
            pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query));
    if (query.default_sink.empty()) {
        return std::nullopt;
    }
    connection_->wait_for(
        pa_context_get_sink_info_by_name(connection_->context, query.default_sink.c_str(),
                                         &collect<pa_sink_info, &output_device>, &sink));
    if (sink.items.empty()) {
        return std::nullopt;
    }
    return std::move(sink.items.front());
}

Result<std::unique_ptr<OutputStream>> PulseHost::open_stream(const std::string& handle,
                                                             OutputConfig config,
                                                             RenderCallback render) {
    auto connection = Connection::open(application_name_);
    if (!connection) {
        return error(connection.error());
    }
    auto stream =
        std::make_unique<PulseStream>(std::move(connection).value(), config, std::move(render));
    if (auto started = stream->start(handle); !started) {
        return error(started.error());
    }
    return std::unique_ptr<OutputStream>(std::move(stream));
}

}  // namespace velmora::audio
