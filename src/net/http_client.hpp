#pragma once
// The HTTP client that songs share: the settings every download of its owner
// uses. Each download has its own libcurl handle; the client only carries
// settings and makes sure libcurl is initialised once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/clock.hpp"

namespace velmora::net {

struct HttpClientSettings {
    // Longest wait for the TCP (and TLS) connection.
    std::chrono::milliseconds connect_timeout{5000};
    // Longest wait, after connecting, for the response headers. A server that
    // accepts the connection and never answers fails the open after this.
    std::chrono::milliseconds response_timeout{5000};
    // How long a download waits on a silent connection before it asks for the
    // rest again with a Range request.
    std::chrono::milliseconds retry_timeout{5000};
    // Range re-requests in a row that bring no new byte before the download
    // gives up with an error.
    int max_retries_without_progress = 3;
    // Certificate authorities (PEM) trusted instead of the system's; tests
    // point it at an authority of their own.
    std::optional<std::filesystem::path> ca_file;
    // The clock the retry time-out is counted on.
    std::shared_ptr<runtime::Clock> clock = runtime::system_clock();
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientSettings settings = {});

    const HttpClientSettings& settings() const { return settings_; }

  private:
    HttpClientSettings settings_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

}  // namespace velmora::net
