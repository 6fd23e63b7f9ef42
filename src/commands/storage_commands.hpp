#pragma once
// The four commands that become download manager requests.

#include <asio/awaitable.hpp>

#include "commands/answer.hpp"
#include "commands/shared_state.hpp"
#include "params/params.hpp"

namespace velmora::commands {

inline constexpr const char* kNoStorageUsage = "Could not retrieve memory usage.";

asio::awaitable<Answer> clear_storage(DownloadSender sender);
// The answered size text (may be empty); kNoStorageUsage when none comes.
asio::awaitable<Answer> get_storage_usage(DownloadSender sender);
// Always null: a closed queue is only logged, under the library's root target.
asio::awaitable<Answer> download_songs(DownloadSender sender, params::DownloadSongsParameters p);
// Null, or the download manager's failure text as the error.
asio::awaitable<Answer> delete_songs(DownloadSender sender, params::DeleteSongsParameters p);

}  // namespace velmora::commands
