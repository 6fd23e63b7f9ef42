#pragma once
// The artwork cache's HTTP client: plain GETs over http and https only,
// with a short connect time-out, a time limit for the whole fetch and a size
// limit for the body.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace velmora::image_cache {

inline constexpr std::chrono::milliseconds kConnectTimeout{2000};

// Bounds of one artwork fetch: a server that trickles or sends without end
// must not hold a worker or fill the memory.
struct FetchOptions {
    std::chrono::milliseconds connect_timeout = kConnectTimeout;
    std::chrono::milliseconds total_timeout{20000};
    std::uint64_t max_image_bytes = 20ull << 20;
    // Certificate authorities (PEM) trusted instead of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpClient {
  public:
    // Fails when the HTTP library cannot be set up.
    static Result<HttpClient> create(FetchOptions options);

    // Fetches the whole body of `url` into memory, following redirects
    // between http and https only, and from https to https only. Fails with
    // the library's error text when the request cannot be made, the body
    // cannot be read, the time limit passes or the body is larger than the
    // size limit; any status the server answers is a response.
    Result<HttpResponse> get(const std::string& url) const;

  private:
    explicit HttpClient(FetchOptions options) : options_(std::move(options)) {}

    FetchOptions options_;
};

}  // namespace velmora::image_cache
