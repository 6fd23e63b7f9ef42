#pragma once
// The songs directory on disk: where a song's file lives, how much the
// directory holds, and the sizes as the page shows them.
//
// Layout: <local data dir>/songs/<song id>.vlmr, the raw body of the song's
// resource. Files being downloaded have a temporary name in the same folder
// (kPartialPrefix...) and are renamed to the song's name only when complete.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora::download_manager {

inline constexpr const char* kSongsDirName = "songs";
// Leading dot and no ".vlmr" ending: never taken for a song file.
inline constexpr std::string_view kPartialPrefix = ".vlmr-download-";

// <local_dir>/songs; none without a local data directory.
std::optional<std::filesystem::path> songs_dir(
    const std::optional<std::filesystem::path>& local_dir);

// The song's file by the song record's own rule; none without a local data
// directory or for an id that cannot be a file name.
std::optional<std::filesystem::path> song_file_path(
    const std::optional<std::filesystem::path>& local_dir, const std::string& song_id);

// Total length of the files under `path` (directories add nothing; links are
// not followed below `path`). A missing path counts 0; a listing or metadata
// failure anywhere fails the count.
Result<std::uint64_t> get_memory_usage(const std::filesystem::path& path);

// 1024-based, two decimals: "1023 bytes", "1.50 KB", "1024.00 KB", "1.00 GB".
std::string bytes_to_human_readable(std::uint64_t bytes);

// Removes downloads that a previous run left unfinished (killed mid-song).
// Returns how many were removed.
std::size_t remove_partial_downloads(const std::filesystem::path& songs);

}  // namespace velmora::download_manager
