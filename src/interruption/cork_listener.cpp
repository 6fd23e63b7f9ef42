#include "interruption/cork_listener.hpp"

#include "audio/pulse_host.hpp"
#include "logging/logger.hpp"

namespace velmora::interruption {
namespace {}  // namespace

// The session stream lives on the program's one sound-server connection,
// which reopens it after the server comes back.
struct CorkListener::State {
    std::shared_ptr<audio::PulseHost> host;
    std::unique_ptr<audio::SessionStream> session;
};

std::unique_ptr<CorkListener> CorkListener::start(Callback callback) {
    auto state = std::make_unique<State>();
    state->host = audio::PulseHost::shared();
    if (!state->host) {
        logging::logger("interruption")
            ->warn("Sound server not reachable, cork requests are not followed");
        return nullptr;
    }
    state->session = state->host->open_session_stream(std::move(callback));
    return std::unique_ptr<CorkListener>(new CorkListener(std::move(state)));
}

CorkListener::CorkListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

CorkListener::~CorkListener() = default;

}  // namespace velmora::interruption
