/*
 * Works out where songs live on disk, adds up the space they take, words sizes for display and
 * clears away unfinished downloads. Paths are built without touching the disk by songs_dir(),
 * while get_memory_usage() walks a tree recursively through stat_of().
 */
#include "download_manager/storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "download_manager/error_text.hpp"
#include "song/song.hpp"

namespace velmora::download_manager {
namespace {

// Turns errno into text at once, before another call can change it.
Result<struct stat> stat_of(const std::filesystem::path& path, bool follow_links) {
    struct stat info {};
    const int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (rc != 0) {
        return error(detailed_errno(errno));
    }
    return info;
}

std::string with_two_decimals(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

}  // namespace

std::optional<std::filesystem::path> songs_dir(
    const std::optional<std::filesystem::path>& local_dir) {
    if (!local_dir) {
        return std::nullopt;
    }
    return *local_dir / kSongsDirName;
}

// Builds a throwaway Song with no URL, duration or client, just to ask it for the path, so the
// naming rule stays in one place.
std::optional<std::filesystem::path> song_file_path(
    const std::optional<std::filesystem::path>& local_dir, const std::string& song_id) {
    return song::Song::create(song_id, std::nullopt, local_dir, std::nullopt, nullptr)
        .local_file_path();
}

// A folder with a 10-byte file and a subfolder holding 5 bytes gives 15. Only `path` itself is
// followed if it is a link.
Result<std::uint64_t> get_memory_usage(const std::filesystem::path& path) {
    const auto followed = stat_of(path, true);
    if (!followed) {
        // Missing (or unreachable): neither a directory nor a file.
        return std::uint64_t{0};
    }
    if (S_ISREG(followed->st_mode)) {
        return static_cast<std::uint64_t>(followed->st_size);
    }
    if (!S_ISDIR(followed->st_mode)) {
        return std::uint64_t{0};
    }
    std::error_code ec;
    std::filesystem::directory_iterator entries(path, ec);
    if (ec) {
        return error(detailed(ec));
    }
    std::uint64_t total = 0;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const auto entry = entries->path();
        // Not following links makes a link count its own length and keeps a link to a parent
        // folder from causing endless recursion.
        const auto own = stat_of(entry, false);
        if (!own) {
            // A file that disappears between listing and this call fails the whole count.
            return error(own.error());
        }
        if (S_ISDIR(own->st_mode)) {
            const auto below = get_memory_usage(entry);
            if (!below) {
                return error(below.error());
            }
            total += *below;
        } else {
            total += static_cast<std::uint64_t>(own->st_size);
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop ends as if finished
    // and only `ec` tells the difference.
    if (ec) {
        return error(detailed(ec));
    }
    return total;
}

// The unit is chosen from the exact byte count, before rounding: 1048575 is below kMb, so it
// becomes 1023.999 KB and prints as "1024.00 KB".
std::string bytes_to_human_readable(std::uint64_t bytes) {
    constexpr std::uint64_t kKb = 1ULL << 10;
    constexpr std::uint64_t kMb = 1ULL << 20;
    constexpr std::uint64_t kGb = 1ULL << 30;
    const double value = static_cast<double>(bytes);
    if (bytes >= kGb) {
        return with_two_decimals(value * 0x1p-30, "GB");
    }
    if (bytes >= kMb) {
        return with_two_decimals(value * 0x1p-20, "MB");
    }
    if (bytes >= kKb) {
        return with_two_decimals(value * 0x1p-10, "KB");
    }
    return std::to_string(bytes) + " bytes";
}

// Must not run while a song is being downloaded, since its temporary file has the same prefix. A
// folder that cannot be listed gives 0.
std::size_t remove_partial_downloads(const std::filesystem::path& songs) {
    std::size_t removed = 0;
    std::error_code ec;
    std::filesystem::directory_iterator entries(songs, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        std::error_code ignored;
        if (name.starts_with(kPartialPrefix) && std::filesystem::remove(entries->path(), ignored)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace velmora::download_manager
