/*
 * Sets up the shared connection and turns blocking host calls into asynchronous PulseAudio
 * requests. connect() builds the Core, starts the main loop, tries the server and starts the
 * watcher last. A device query sends its request with the loop locked and sleeps in wait_for()
 * while callbacks on the loop thread fill a struct on the caller's stack. Streams and session
 * streams are handed the same Core. Where both locks are needed, session_mutex is taken before the
 * loop lock.
 */
#include "audio/pulse_host.hpp"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#include "audio/logger.hpp"
#include "audio/pulse_core.hpp"
#include "audio/pulse_session.hpp"
#include "audio/pulse_stream.hpp"
#include "runtime/thread.hpp"

namespace velmora::audio {
namespace {

using pulse::LoopLock;
using pulse::pulse_error;
using pulse::PulseSession;
using pulse::PulseStream;

DeviceConfig config_of(const pa_sample_spec& sample_spec) {
    DeviceConfig config;
    config.channels = sample_spec.channels;
    config.sample_rate = sample_spec.rate;
    config.buffer_size = std::nullopt;  // the server sizes its buffers itself
    // Always F32, whatever format the sink itself uses: streams are rendered as float and the
    // server converts.
    config.sample_format = SampleFormat::F32;
    return config;
}

HostDevice output_device(const pa_sink_info& sink) {
    HostDevice device;
    // The description is optional, so the sink's name stands in for it. The handle is the name in
    // either case, as that is what identifies the sink to the server.
    device.name = std::string(sink.description != nullptr ? sink.description : sink.name);
    device.handle = sink.name;
    device.default_output_config = config_of(sink.sample_spec);
    return device;
}

HostDevice input_device(const pa_source_info& source) {
    HostDevice device;
    device.name = std::string(source.description != nullptr ? source.description : source.name);
    device.handle = source.name;
    // This error makes is_output() false, which is how output_devices() leaves sources out.
    device.default_output_config = error("The device has no outputs");
    return device;
}

// What an info-list callback collects until the list ends.
struct Collected {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<HostDevice> items;
    bool failed = false;
};

// Convert is a template argument so that each instance has the plain signature PulseAudio expects
// of a callback. The server's info is valid only during the call, so Convert has to copy what it
// keeps.
template <class Info, HostDevice (*Convert)(const Info&)>
void collect(pa_context* /*context*/, const Info* info, int eol, void* userdata) {
    auto* collected = static_cast<Collected*>(userdata);
    // A negative eol reports failure, zero brings one item and a positive one ends the list
    // without an item.
    if (eol < 0) {
        collected->failed = true;
    } else if (eol == 0 && info != nullptr) {
        collected->items.push_back(Convert(*info));
    }
    // The waiting thread is woken once, at the end or on failure, not for each item.
    if (eol != 0) {
        pa_threaded_mainloop_signal(collected->loop, 0);
    }
}

// VELMORA_AUDIO_LATENCY_MS, when it holds a number of milliseconds in range.
std::chrono::milliseconds latency_setting() {
    const char* text = std::getenv("VELMORA_AUDIO_LATENCY_MS");
    // Unset and empty both mean the default, without a warning.
    if (text == nullptr || *text == '\0') {
        return kDefaultTargetLatency;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "250" gives 250 ms, while "5" is out of range and "100ms" leaves text behind the number, so
    // both fall back to the default. A number too large for long is clamped by strtol and fails
    // the range check.
    if (*end != '\0' || value < 10 || value > 2000) {
        logger()->warn(
            "Ignoring VELMORA_AUDIO_LATENCY_MS={}: not a number of milliseconds "
            "from 10 to 2000",
            text);
        return kDefaultTargetLatency;
    }
    return std::chrono::milliseconds(value);
}

}  // namespace

Result<std::unique_ptr<PulseHost>> PulseHost::connect(std::string application_name) {
    PulseHostOptions options;
    options.application_name = std::move(application_name);
    return connect(std::move(options));
}

Result<std::unique_ptr<PulseHost>> PulseHost::connect(PulseHostOptions options) {
    auto core = std::make_shared<Core>();
    core->options = std::move(options);
    core->loop = pa_threaded_mainloop_new();
    if (core->loop == nullptr) {
        return error("Failed to create the PulseAudio main loop");
    }
    if (pa_threaded_mainloop_start(core->loop) < 0) {
        pa_threaded_mainloop_free(core->loop);
        // Cleared because the Core's destructor would otherwise stop and free the loop a second
        // time.
        core->loop = nullptr;
        return error("Failed to start the PulseAudio main loop");
    }
    {
        // The loop must already be running, since its thread delivers the state changes
        // connect_locked() waits for. An early return unlocks before the Core is destroyed, whose
        // destructor takes the lock again.
        LoopLock lock(core->loop);
        if (auto connected = core->connect_locked(); !connected) {
            if (!core->options.wait_for_server) {
                return error(connected.error());
            }
            core->disconnect_locked();
            logger()->warn("Sound server not reachable yet ({}); retrying", connected.error());
            // Stored without ringing the bell: the watcher has not started, and it looks at the
            // flags before it first sleeps.
            core->connection_lost.store(true);  // the watcher's first task
        } else {
            core->was_connected = true;
        }
    }
    // The watcher gets a raw pointer because a shared one would keep the Core alive, and the
    // destructor that stops the watcher would never run. Starting it last also lets was_connected
    // be a plain bool.
    core->watcher = runtime::run_thread("pulse-watcher", [raw = core.get()] { raw->watch(); });
    return std::unique_ptr<PulseHost>(new PulseHost(std::move(core)));
}

std::shared_ptr<PulseHost> PulseHost::shared() {
    static std::mutex mutex;
    static std::weak_ptr<PulseHost> current;
    // Held while connecting too, so threads that ask at the same time get one host.
    std::lock_guard lock(mutex);
    if (auto host = current.lock()) {
        return host;
    }
    PulseHostOptions options;
    options.target_latency = latency_setting();
    options.wait_for_server = true;
    auto connected = connect(std::move(options));
    if (!connected) {
        logger()->error("Sound server connection cannot start: {}", connected.error());
        return nullptr;
    }
    std::shared_ptr<PulseHost> host(std::move(connected).value());
    // Only a weak reference is kept, so the host closes with its last holder and a later call
    // creates a new one. After a failure nothing is stored, and the next call tries again.
    current = host;
    return host;
}

PulseHost::PulseHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}

PulseHost::~PulseHost() {
    // The Core is shared with streams and may outlive the host, so the listener is removed here.
    // This waits for a listener call in progress.
    set_listener(nullptr);
}

// A snapshot: the connection can drop as soon as the lock is released.
bool PulseHost::connected() const {
    LoopLock lock(core_->loop);
    return core_->context_ready;
}

void PulseHost::set_listener(HostListener listener) {
    std::lock_guard lock(core_->listener_mutex);
    core_->listener = std::move(listener);
}

// Blocks for two round trips to the server, so it must not be called from the audio thread. A
// failure of either list fails the whole call.
Result<std::vector<HostDevice>> PulseHost::devices() {
    Collected sinks{core_->loop, {}, false};
    Collected sources{core_->loop, {}, false};
    {
        LoopLock lock(core_->loop);
        pa_context* context = core_->context;
        if (context == nullptr || !core_->context_ready) {
            return error("Failed to list PulseAudio devices: not connected");
        }
        core_->wait_for(
            pa_context_get_sink_info_list(context, &collect<pa_sink_info, &output_device>, &sinks));
        core_->wait_for(pa_context_get_source_info_list(
            context, &collect<pa_source_info, &input_device>, &sources));
        if (sinks.failed || sources.failed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            return error("Failed to list PulseAudio devices: " + pulse_error(context));
        }
    }
    std::vector<HostDevice> all = std::move(sinks.items);
    std::move(sources.items.begin(), sources.items.end(), std::back_inserter(all));
    return all;
}

// Takes two requests: the server info gives the default sink's name, then that name is looked up.
// No connection, no default or a sink that vanished in between all give nullopt.
std::optional<HostDevice> PulseHost::default_device() {
    struct Query {
        pa_threaded_mainloop* loop;
        std::string default_sink;
    } query{core_->loop, {}};
    Collected sink{core_->loop, {}, false};
    LoopLock lock(core_->loop);
    if (core_->context == nullptr || !core_->context_ready) {
        return std::nullopt;
    }
    core_->wait_for(pa_context_get_server_info(
        core_->context,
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
    core_->wait_for(pa_context_get_sink_info_by_name(
        core_->context, query.default_sink.c_str(), &collect<pa_sink_info, &output_device>, &sink));
    if (sink.items.empty()) {
        return std::nullopt;
    }
    return std::move(sink.items.front());
}

Result<std::unique_ptr<OutputStream>> PulseHost::open_stream(const std::string& handle,
                                                             OutputConfig config,
                                                             RenderCallback render,
                                                             StreamHooks hooks) {
    // Built before the lock is taken, and declared outside its scope so that it outlives the lock
    // on an early return.
    auto stream = std::make_unique<PulseStream>(core_, config, std::move(render), std::move(hooks));
    {
        LoopLock lock(core_->loop);
        if (auto started = stream->start_locked(handle); !started) {
            stream->mark_lost();
            return error(started.error());  // the stream is released with the lock taken again
        }
    }
    return std::unique_ptr<OutputStream>(std::move(stream));
}

std::unique_ptr<SessionStream> PulseHost::open_session_stream(
    std::function<void(bool cork)> on_request) {
    auto session = std::make_unique<PulseSession>(core_, std::move(on_request));
    // Both locks are held because the list may be read under either one.
    std::lock_guard sessions_lock(core_->session_mutex);
    LoopLock lock(core_->loop);
    // Listed even without a connection: connect_locked() opens every listed session once the
    // server is there. For the same reason a failed opening is only logged, and the caller still
    // gets its object.
    core_->sessions.push_back(session.get());
    if (core_->context_ready) {
        session->open_locked();
        if (!session->wait_ready_locked()) {
            logger()->error("Failed to open the session stream: {}", pulse_error(core_->context));
        }
    }
    return session;
}

}  // namespace velmora::audio
