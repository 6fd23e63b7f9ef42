/*
 * Sends storage and song requests to the download manager's queue and settles what the page is
 * told. Clearing and the usage query pass a queue failure on as an error, starting a download only
 * logs it, and a deletion is judged by the text that comes back.
 */
#include "commands/storage_commands.hpp"
#include "logging/logger.hpp"

#include <string>

namespace velmora::commands {

namespace dm = download_manager;

asio::awaitable<Answer> clear_storage(DownloadSender sender) {
    return send_request<dm::DownloadCommand>(std::move(sender), dm::ClearStorage{});
}

asio::awaitable<Answer> get_storage_usage(DownloadSender sender) {
    auto pending = ask<std::string>(
        std::move(sender), [](auto reply) { return dm::GetStorageUsage{std::move(reply)}; });
    auto usage = co_await std::move(pending);
    if (!usage) {
        co_return error(usage.error());
    }
    co_return nlohmann::ordered_json(usage->value_or(kNoStorageUsage));
}

asio::awaitable<Answer> download_songs(DownloadSender sender, params::DownloadSongsParameters p) {
    auto pending = send_request<dm::DownloadCommand>(
        std::move(sender), dm::DownloadSongs{std::move(p.playlist.id), std::move(p.songs)});
    // This waits for the hand-over to the queue, not for the songs: the request carries no reply
    // end.
    auto sent = co_await std::move(pending);
    if (!sent) {
        // The page is told the download started; the log says it did not.
        logging::logger(logging::kRootTarget)->error("{}", sent.error());
    }
    co_return null_answer();
}

asio::awaitable<Answer> delete_songs(DownloadSender sender, params::DeleteSongsParameters p) {
    auto pending = ask<std::string>(std::move(sender), [&](auto reply) {
        return dm::DeleteSongs{std::move(p.playlist.id), std::move(p.songs), std::move(reply),
                               p.is_partial_deletion};
    });
    auto failure = co_await std::move(pending);
    if (!failure) {
        co_return error(failure.error());
    }
    // No reply and an empty text both answer null; a text such as "disk full" becomes the error.
    // The first star reaches the optional inside the result, the second its string.
    if (failure->has_value() && !(*failure)->empty()) {
        co_return error(std::move(**failure));
    }
    co_return null_answer();
}

}  // namespace velmora::commands
