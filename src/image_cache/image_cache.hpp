#pragma once
// The artwork cache: turns an image URL into the path of a local file holding
// the downloaded image. One flat directory, one file per URL named by the
// SHA-256 of the URL, bounded in total size, oldest files evicted first.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "image_cache/image_cache_error.hpp"
#include "runtime/thread_pool.hpp"

namespace velmora::image_cache {

inline constexpr std::uint64_t kDefaultMaxSize = 536'870'912;  // 512 MiB
inline constexpr std::string_view kCacheFolder = "image_cache";
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};

// Bounds of one artwork fetch (plain GETs over http and https only): a
// server that trickles or sends without end must not hold a worker or fill
// the memory.
struct FetchOptions {
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    std::chrono::milliseconds total_timeout{20000};
    std::uint64_t max_image_bytes = 20ull << 20;
    // Certificate authorities (PEM) trusted instead of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
};

class ImageCache {
  public:
    // Creates `dir` if needed and counts what it already holds. Blocking.
    static Result<std::unique_ptr<ImageCache>, ImageCacheError> create(
        std::filesystem::path dir, std::optional<std::uint64_t> max_size = std::nullopt,
        FetchOptions fetch = {});

    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;
    ~ImageCache();

    // 64 lower-case hex digits of the SHA-256 of the URL's bytes, as given.
    static std::string hash_url(std::string_view url);

    // The path of the cached image for `url`, downloading it on a miss. The
    // network and file work runs on the cache's own blocking workers; the
    // caller resumes on its own executor.
    asio::awaitable<Result<std::filesystem::path, ImageCacheError>> get_image(std::string url);

    const std::filesystem::path& cache_dir() const { return cache_dir_; }
    std::uint64_t max_size() const { return max_size_; }
    // The bytes the cache believes its directory holds.
    std::uint64_t current_size() const;

  private:
    ImageCache(std::filesystem::path dir, FetchOptions fetch, std::uint64_t current_size,
               std::uint64_t max_size);

    // Download, then check the bound, evict, write and count under the size
    // lock. Runs on a blocking worker.
    Result<void, ImageCacheError> cache_image(const std::string& url,
                                              const std::filesystem::path& path);
    // Deletes the oldest entries until at least `needed` bytes are freed and a
    // body of that size fits under the bound. `count` is the size count, held
    // locked by the caller.
    Result<void, ImageCacheError> evict_oldest_images(std::uint64_t needed, std::uint64_t& count);

    const std::filesystem::path cache_dir_;
    const FetchOptions fetch_;
    // Guards current_size_: check, eviction, write and count are one critical
    // section, taken on a blocking worker only.
    mutable std::mutex size_mutex_;
    std::uint64_t current_size_;
    const std::uint64_t max_size_;
    // Downloads and file writes; a few may run at once.
    runtime::ThreadPool blocking_{"artwork", 4};
};

// The cache in `image_cache` under the application's cache directory, with
// the default bound. Fails with CacheDirError when that directory cannot be
// resolved.
Result<std::unique_ptr<ImageCache>, ImageCacheError> build_image_cache();

}  // namespace velmora::image_cache
