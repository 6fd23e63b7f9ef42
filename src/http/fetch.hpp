#pragma once
// One GET whose body is handed on as it arrives, within limits: the protocols
// it and its redirects may use, time-outs, a size bound. Blocks the calling
// thread. The artwork cache and the updater fetch through it; song downloads,
// which resume and are read while they grow, have their own transfer.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora::http {

struct FetchRequest {
    std::string url;
    // libcurl's protocol list texts. Redirects default to redirect_protocols(url):
    // an https address is never redirected to plain http.
    std::string protocols = "http,https";
    std::optional<std::string> redirect_protocols;
    long max_redirects = 10;
    std::chrono::milliseconds connect_timeout{5000};
    // The whole fetch, when bounded.
    std::optional<std::chrono::milliseconds> total_timeout;
    // A transfer that moves no byte for this long is given up.
    std::optional<std::chrono::seconds> stall_timeout;
    // A body larger than this fails the fetch (before it starts when the
    // server announces its length).
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
    std::string user_agent;  // empty: none sent
    // Certificate authorities (PEM) trusted instead of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
};

// Takes the next piece of the body; false ends the fetch with an error.
using BodySink = std::function<bool(std::string_view)>;
// Bytes received so far and the total when the server announced it.
using FetchProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct FetchError {
    enum class Kind { Setup, TooLarge, Transfer };
    Kind kind = Kind::Transfer;
    // libcurl's own words for Setup and Transfer.
    std::string text;
};

// The status code of the answer: any status the server sends is an answer,
// its body handed to `sink` all the same.
Result<long, FetchError> fetch(const FetchRequest& request, const BodySink& sink,
                               const FetchProgress& progress = {});

}  // namespace velmora::http
