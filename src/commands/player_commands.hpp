#pragma once
// The fifteen commands that become orchestrator requests. Each hands one
// request to the orchestrator queue; the ones with an answer wait for it and
// answer their fixed stand-in when the orchestrator drops the request.

#include <asio/awaitable.hpp>

#include "commands/answer.hpp"
#include "commands/shared_state.hpp"
#include "params/params.hpp"

namespace velmora::commands {

asio::awaitable<Answer> init_player(OrchestratorSender sender, params::InitPlayerParameters p);
asio::awaitable<Answer> enable_channel(OrchestratorSender sender,
                                       params::EnableChannelParameters p);
asio::awaitable<Answer> disable_channel(OrchestratorSender sender,
                                        params::DisableChannelParameters p);
asio::awaitable<Answer> load(OrchestratorSender sender, params::LoadParameters p);
asio::awaitable<Answer> play(OrchestratorSender sender, params::BaseParameters p);
// The position in whole milliseconds; 0 without a zone player.
asio::awaitable<Answer> pause(OrchestratorSender sender, params::BaseParameters p);
asio::awaitable<Answer> stop(OrchestratorSender sender, params::BaseParameters p);
asio::awaitable<Answer> seek(OrchestratorSender sender, params::SeekParameters p);
// The volume as a JSON number; 0.0 without a zone player.
asio::awaitable<Answer> get_volume(OrchestratorSender sender, params::BaseParameters p);
asio::awaitable<Answer> set_volume(OrchestratorSender sender, params::SetVolumeParameters p);
asio::awaitable<Answer> set_channel_volume(OrchestratorSender sender,
                                           params::SetChannelVolumeParameters p);
// Speaker records in the order answered; [] when none comes.
asio::awaitable<Answer> get_speakers(OrchestratorSender sender);
// One speaker record; the all-empty record when none comes.
asio::awaitable<Answer> get_default_speaker(OrchestratorSender sender);
asio::awaitable<Answer> clear_zone_players(OrchestratorSender sender);
asio::awaitable<Answer> set_sentry_user(OrchestratorSender sender,
                                        params::SetSentryUserParameters p);

// The request `load` sends: the duration is exactly that many whole seconds.
orchestrator::LoadCommand to_load_command(params::LoadParameters p);

}  // namespace velmora::commands
