/*
 * Turns page calls into orchestrator requests, moving the texts out of the parsed parameters into
 * the request. Calls with nothing to report return the awaitable of send_request directly. Pause,
 * the volume query and the speaker queries go through ask, which supplies a reply end to place in
 * the request, and then tell two cases apart: a failed result becomes the error, a result without
 * a value becomes a fixed default.
 */
#include "commands/player_commands.hpp"

#include <cstdint>
#include <vector>

#include "jsonio/json_text.hpp"

namespace velmora::commands {

namespace cmd = orchestrator::command;
using orchestrator::OrchestratorCommand;
using orchestrator::SpeakerResponse;

// Not a coroutine itself: the request is built before this returns, and the caller awaits what
// send_request gave back. A co_return here would put the body off until the first await.
asio::awaitable<Answer> init_player(OrchestratorSender sender, params::InitPlayerParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender), cmd::InitPlayer{std::move(p.base.zone_id), std::move(p.base.device_id),
                                           std::move(p.channels), p.is_advanced_mode});
}

asio::awaitable<Answer> enable_channel(OrchestratorSender sender,
                                       params::EnableChannelParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender),
        cmd::EnableChannel{std::move(p.base.zone_id), std::move(p.base.device_id), p.channel});
}

asio::awaitable<Answer> disable_channel(OrchestratorSender sender,
                                        params::DisableChannelParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender),
        cmd::DisableChannel{std::move(p.base.zone_id), std::move(p.base.device_id), p.channel});
}

// Involves no queue, only the mapping of fields. The parameters are taken by value so that their
// texts can be moved out.
orchestrator::LoadCommand to_load_command(params::LoadParameters p) {
    orchestrator::LoadCommand load;
    load.zone_id = std::move(p.base.zone_id);
    load.device_id = std::move(p.base.device_id);
    load.song_id = std::move(p.song_id);
    load.song_signed_url = std::move(p.song_signed_url);
    // Without a duration, load.duration keeps its default-built state. A value of 215 becomes 215
    // seconds, while the position below is in milliseconds.
    if (p.song_duration) {
        load.duration = std::chrono::seconds(*p.song_duration);
    }
    load.position_ms = p.position_ms;
    load.autoplay = p.autoplay;
    return load;
}

asio::awaitable<Answer> load(OrchestratorSender sender, params::LoadParameters p) {
    return send_request<OrchestratorCommand>(std::move(sender),
                                             cmd::Load{to_load_command(std::move(p))});
}

asio::awaitable<Answer> play(OrchestratorSender sender, params::BaseParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender), cmd::Play{std::move(p.zone_id), std::move(p.device_id)});
}

asio::awaitable<Answer> pause(OrchestratorSender sender, params::BaseParameters p) {
    // Capturing p by reference is fine because p lives in this coroutine's frame until the answer
    // is returned.
    auto pending = ask<std::uint64_t>(std::move(sender), [&](auto reply) {
        return cmd::Pause{std::move(p.zone_id), std::move(p.device_id), std::move(reply)};
    });
    auto position = co_await std::move(pending);
    // There are two layers here: the outer result fails when the request could not be made, and
    // the optional inside it is empty when no value came back. Only the first is an error for the
    // page, so an answer of 0 means either the very start of the song or no position at all.
    if (!position) {
        co_return error(position.error());
    }
    co_return nlohmann::ordered_json(position->value_or(0));
}

asio::awaitable<Answer> stop(OrchestratorSender sender, params::BaseParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender), cmd::Stop{std::move(p.zone_id), std::move(p.device_id)});
}

asio::awaitable<Answer> seek(OrchestratorSender sender, params::SeekParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender),
        cmd::Seek{std::move(p.base.zone_id), std::move(p.base.device_id), p.position_ms});
}

asio::awaitable<Answer> get_volume(OrchestratorSender sender, params::BaseParameters p) {
    auto pending = ask<float>(std::move(sender), [&](auto reply) {
        return cmd::GetVolume{std::move(p.zone_id), std::move(p.device_id), std::move(reply)};
    });
    auto volume = co_await std::move(pending);
    if (!volume) {
        co_return error(volume.error());
    }
    // Not passed to the ordered_json constructor as a float, which would widen it to double: 0.1F
    // would become 0.10000000149011612.
    co_return jsonio::float_value(volume->value_or(0.0F));
}

asio::awaitable<Answer> set_volume(OrchestratorSender sender, params::SetVolumeParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender),
        cmd::SetVolume{std::move(p.base.zone_id), std::move(p.base.device_id), p.volume});
}

// Channel and volume are passed on as they were read, with no clamping at this step.
asio::awaitable<Answer> set_channel_volume(OrchestratorSender sender,
                                           params::SetChannelVolumeParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender), cmd::SetChannelVolume{std::move(p.base.zone_id),
                                                 std::move(p.base.device_id), p.channel, p.volume});
}

asio::awaitable<Answer> get_speakers(OrchestratorSender sender) {
    auto pending = ask<std::vector<SpeakerResponse>>(
        std::move(sender), [](auto reply) { return cmd::GetSpeakers{std::move(reply)}; });
    auto speakers = co_await std::move(pending);
    if (!speakers) {
        co_return error(speakers.error());
    }
    // The fallback is an empty list rather than null, so the page can loop over the answer either
    // way.
    co_return orchestrator::to_json(speakers->value_or(std::vector<SpeakerResponse>{}));
}

asio::awaitable<Answer> get_default_speaker(OrchestratorSender sender) {
    auto pending = ask<SpeakerResponse>(
        std::move(sender), [](auto reply) { return cmd::GetDefaultSpeaker{std::move(reply)}; });
    auto speaker = co_await std::move(pending);
    if (!speaker) {
        co_return error(speaker.error());
    }
    // Without an answer: empty texts, zero numbers.
    co_return orchestrator::to_json(speaker->value_or(SpeakerResponse{}));
}

// Sent without a zone or device id, unlike play, pause or stop.
asio::awaitable<Answer> clear_zone_players(OrchestratorSender sender) {
    return send_request<OrchestratorCommand>(std::move(sender), cmd::ClearZonePlayers{});
}

asio::awaitable<Answer> set_sentry_user(OrchestratorSender sender,
                                        params::SetSentryUserParameters p) {
    return send_request<OrchestratorCommand>(
        std::move(sender),
        cmd::SetSentryUser{std::move(p.id), std::move(p.email), std::move(p.account_id)});
}

}  // namespace velmora::commands
