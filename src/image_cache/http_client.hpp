#pragma once
// The artwork cache's own HTTP client: plain GETs over http and https only,
// with a short connect time-out and no total time-out.

#include <chrono>
#include <string>

#include "runtime/result.hpp"

namespace velmora::image_cache {

struct HttpResponse {
    long status = 0;
    std::string body;
};

class HttpClient {
  public:
    // Fails when the HTTP library cannot be set up.
    static Result<HttpClient> create(std::chrono::milliseconds connect_timeout);

    // Fetches the whole body of `url` into memory, following redirects
    // between http and https only. Fails with the library's error text when
    // the request cannot be made or the body cannot be read; any status the
    // server answers is a response.
    Result<HttpResponse> get(const std::string& url) const;

  private:
    explicit HttpClient(std::chrono::milliseconds connect_timeout)
        : connect_timeout_(connect_timeout) {}

    std::chrono::milliseconds connect_timeout_;
};

// `url` without its query and fragment, for logs and error texts: artwork
// addresses may be signed.
std::string url_for_log(const std::string& url);

}  // namespace velmora::image_cache
