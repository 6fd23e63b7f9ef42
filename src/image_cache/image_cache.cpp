/*
 * Turns an image URL into a local file: get_image answers from the folder when the hashed name
 * exists, otherwise cache_image downloads on a worker, checks status and size, evicts old files if
 * needed and writes the body. Instances come from create, which makes the folder, clears
 * leftovers, sums the sizes and readies the HTTP library. current_size_ starts from that sum,
 * changes under size_mutex_ and is recounted from disk at eviction. A hit takes neither the lock
 * nor the network.
 */
#include "image_cache/image_cache.hpp"
#include "logging/logger.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <vector>

#include <spdlog/spdlog.h>

#include "context/app_dirs.hpp"
#include "fileio/temp_file.hpp"
#include "http/curl_global.hpp"
#include "http/fetch.hpp"
#include "http/url.hpp"
#include "runtime/blocking.hpp"

namespace velmora::image_cache {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCacheFullText = "Could not free enough space in cache";

using Outcome = Result<void, ImageCacheError>;

// The default argument is evaluated at each call, so a bare io_failure() must directly follow the
// failed system call, before anything else can change errno.
Unexpected<ImageCacheError> io_failure(int code = errno) {
    return unexpected(ImageCacheError::io_errno(code));
}

struct Entry {
    fs::path path;
    std::uint64_t size = 0;
    struct timespec modified {};
};

// Every entry of `dir` with its own (not followed) size and modification time.
Result<std::vector<Entry>, ImageCacheError> list_entries(const fs::path& dir) {
    std::vector<Entry> entries;
    std::error_code code;
    fs::directory_iterator it(dir, code);
    // A failed increment(code) yields the end iterator, so the loop stops and the check after it
    // tells an error from a finished listing.
    for (; !code && it != fs::directory_iterator(); it.increment(code)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) {
            return io_failure();
        }
        entries.push_back({it->path(), static_cast<std::uint64_t>(info.st_size), info.st_mtim});
    }
    if (code) {
        return unexpected(ImageCacheError::io(code));
    }
    return entries;
}

// Private and flushed with its folder, like every file the program keeps.
Outcome write_image(const fs::path& path, const std::string& body) {
    if (auto written = fileio::write_file(path, body); !written) {
        return io_failure(written.error().code);
    }
    return {};
}

// Gives 0 when lstat fails, as it does on a first write, where there is no file to replace.
std::uint64_t existing_size(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool older(const Entry& a, const Entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) {
        return a.modified.tv_sec < b.modified.tv_sec;
    }
    return a.modified.tv_nsec < b.modified.tv_nsec;
}

struct Response {
    long status = 0;
    std::string body;
};

// The whole body of `url` in memory, within the fetch's bounds; any status
// the server answers is a response.
Result<Response> download(const std::string& url, const FetchOptions& options) {
    http::FetchRequest request;
    request.url = url;
    request.connect_timeout = options.connect_timeout;
    request.total_timeout = options.total_timeout;
    request.max_bytes = options.max_image_bytes;
    request.ca_file = options.ca_file;
    Response response;
    auto status = http::fetch(request, [&response](std::string_view piece) {
        response.body.append(piece);
        return true;
    });
    if (!status) {
        // Only the size limit gets its own text: with the default of 20 << 20 it names 20971520
        // bytes.
        if (status.error().kind == http::FetchError::Kind::TooLarge) {
            return error("the image is larger than " + std::to_string(options.max_image_bytes) +
                         " bytes");
        }
        return error(status.error().text);
    }
    response.status = *status;
    return response;
}

}  // namespace

ImageCache::ImageCache(fs::path dir, FetchOptions fetch, std::uint64_t current_size,
                       std::uint64_t max_size)
    : cache_dir_(std::move(dir)),
      fetch_(std::move(fetch)),
      current_size_(current_size),
      max_size_(max_size) {}

ImageCache::~ImageCache() {
    // Joined while the members still exist, because cache_image uses the folder, the options, the
    // lock and the count from a worker.
    blocking_.join();
}

Result<std::unique_ptr<ImageCache>, ImageCacheError> ImageCache::create(
    fs::path dir, std::optional<std::uint64_t> max_size, FetchOptions fetch) {
    std::error_code code;
    fs::create_directories(dir, code);
    if (code) {
        return unexpected(ImageCacheError::io(code));
    }
    auto entries = list_entries(dir);
    if (!entries) {
        return unexpected(entries.error());
    }
    std::uint64_t total = 0;
    for (const Entry& entry : *entries) {
        // Left over from a write that never finished: never a hit, never counted.
        if (fileio::is_temp_name(entry.path.filename().string()) &&
            ::unlink(entry.path.c_str()) == 0) {
            continue;
        }
        // A leftover that could not be deleted is counted too, since its bytes still take up
        // space.
        total += entry.size;
    }
    if (auto ready = http::global_init(); !ready) {
        return unexpected(ImageCacheError::client(ready.error()));
    }
    // The total may already exceed the bound here; nothing is evicted until the next image is
    // stored.
    return std::unique_ptr<ImageCache>(new ImageCache(std::move(dir), std::move(fetch), total,
                                                      max_size.value_or(kDefaultMaxSize)));
}

std::string ImageCache::hash_url(std::string_view url) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(url.data(), url.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xa7 becomes "a7", so the 32 bytes of a SHA-256 give 64
        // characters.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

std::uint64_t ImageCache::current_size() const {
    std::lock_guard lock(size_mutex_);
    return current_size_;
}

asio::awaitable<Result<fs::path, ImageCacheError>> ImageCache::get_image(std::string url) {
    fs::path path = cache_dir_ / hash_url(url);
    std::error_code code;
    // An error from exists reads as a miss. A hit leaves the modification time alone, so eviction
    // goes by when a file was written, not by when it was last used.
    if (fs::exists(path, code)) {
        logging::logger("image_cache")->debug("Cache hit for image: {}", http::redact_url(url));
        co_return path;
    }
    logging::logger("image_cache")->debug("Cache miss for image: {}", http::redact_url(url));
    // url and path live in the coroutine frame, which stays suspended until the work is done, so
    // the references hold on the worker.
    auto fetch = [&] { return cache_image(url, path); };
    auto cached = co_await runtime::run_blocking(blocking_.executor(), std::move(fetch));
    if (!cached->ok()) {
        co_return unexpected(cached->error());
    }
    co_return path;
}

Outcome ImageCache::cache_image(const std::string& url, const fs::path& path) {
    auto response = download(url, fetch_);
    if (!response) {
        return unexpected(ImageCacheError::network(response.error()));
    }
    // An error page is never kept as artwork.
    if (response->status < 200 || response->status > 299) {
        return unexpected(ImageCacheError::network("HTTP status " +
                                                   std::to_string(response->status) + " for url (" +
                                                   http::redact_url(url) + ")"));
    }
    const std::string& body = response->body;
    const std::uint64_t length = body.size();

    // Taken only after the download, so a slow server does not hold up other writers or
    // current_size().
    std::lock_guard lock(size_mutex_);
    // An image that can never fit must not empty the cache on its way out.
    if (length > max_size_) {
        return unexpected(ImageCacheError::cache_full(kCacheFullText));
    }
    if (current_size_ + length > max_size_) {
        if (auto evicted = evict_oldest_images(length, current_size_); !evicted) {
            return evicted;
        }
    }
    // Read after eviction, which may have deleted this very file and taken it off the count. Two
    // simultaneous misses on one URL both download, so the later one can find a file here.
    const std::uint64_t replaced = existing_size(path);
    if (auto written = write_image(path, body); !written) {
        return written;
    }
    // With a count of 90, a replaced file of 10 and a body of 15 this gives 95. The min keeps the
    // unsigned subtraction from wrapping if the old file is larger than the count.
    current_size_ = current_size_ - std::min(replaced, current_size_) + length;
    return {};
}

// count refers to current_size_ itself, so files deleted before a failure are already taken off it
// when the error returns.
Outcome ImageCache::evict_oldest_images(std::uint64_t needed, std::uint64_t& count) {
    auto entries = list_entries(cache_dir_);
    if (!entries) {
        return unexpected(entries.error());
    }
    // The full listing is the truth: files removed by anything else stop
    // counting here.
    count = 0;
    for (const Entry& entry : *entries) {
        count += entry.size;
    }
    std::stable_sort(entries->begin(), entries->end(), older);
    std::uint64_t freed = 0;
    for (const Entry& entry : *entries) {
        // Both conditions must hold. With a bound of 100, a count of 90, 20 needed and files of 5,
        // 10 and 30 from the oldest, the body fits once 15 are freed, but the 30 goes too because
        // 15 is below 20.
        if (freed >= needed && count + needed <= max_size_) {
            break;
        }
        if (::unlink(entry.path.c_str()) != 0) {
            return io_failure();
        }
        count -= entry.size;
        freed += entry.size;
    }
    if (count + needed > max_size_) {
        return unexpected(ImageCacheError::cache_full(kCacheFullText));
    }
    return {};
}

Result<std::unique_ptr<ImageCache>, ImageCacheError> build_image_cache() {
    auto dir = context::app_cache_dir();
    if (!dir) {
        return unexpected(ImageCacheError::cache_dir(dir.error()));
    }
    return ImageCache::create(*dir / std::string(kCacheFolder));
}

}  // namespace velmora::image_cache
