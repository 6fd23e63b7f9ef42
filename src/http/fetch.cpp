/*
 * Performs one blocking HTTP transfer with libcurl and hands the body to the caller's sink piece
 * by piece. fetch() sets up a fresh handle for each call, and libcurl then calls on_data() for
 * each piece, with a Transfer on fetch()'s stack carrying the limit, the byte count and the reason
 * for an abort between the two. Success means the transfer completed, whatever the HTTP status.
 */
#include "http/fetch.hpp"

#include <curl/curl.h>

#include <limits>
#include <memory>

#include "http/curl_global.hpp"
#include "http/url.hpp"

namespace velmora::http {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Borrows the handle, sink and progress callback, which have to outlive curl_easy_perform().
struct Transfer {
    CURL* easy = nullptr;
    const BodySink* sink = nullptr;
    const FetchProgress* progress = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool too_large = false;
};

// Any return value other than `length` makes libcurl abort. With a limit of 1000 and 900 bytes
// received, a piece of 200 is refused whole, so the sink has seen 900 bytes by then and the caller
// has to discard them.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* raw) {
    auto* transfer = static_cast<Transfer*>(raw);
    const std::size_t length = size * count;
    // A body without Content-Length is cut off here once it passes the limit.
    if (transfer->received + length > transfer->limit) {
        transfer->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    // A sink that returns false ends the transfer too, but too_large stays false, so fetch()
    // reports it as a Transfer error.
    if (!(*transfer->sink)(std::string_view(data, length))) {
        return 0;
    }
    transfer->received += length;
    if (transfer->progress != nullptr && *transfer->progress) {
        // Stays negative when the server declares no length; the progress callback then gets no
        // total.
        curl_off_t total = -1;
        curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        (*transfer->progress)(transfer->received,
                              total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
    return length;
}

void set_limits(CURL* easy, const FetchRequest& request) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.total_timeout->count()));
    }
    if (request.stall_timeout) {
        // Together with the time below, this aborts a transfer that averages under one byte per
        // second for that long; a slow but moving one goes on.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.stall_timeout->count()));
    }
    // curl_off_t is signed, so a larger limit would not survive the cast. It can be left out
    // because on_data() enforces the limit in any case; this option just lets libcurl refuse a
    // declared length before reading the body.
    if (request.max_bytes <= static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.max_bytes));
    }
}

}  // namespace

Result<long, FetchError> fetch(const FetchRequest& request, const BodySink& sink,
                               const FetchProgress& progress) {
    if (auto ready = global_init(); !ready) {
        return unexpected(FetchError{FetchError::Kind::Setup, ready.error()});
    }
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return unexpected(FetchError{FetchError::Kind::Setup, "could not create an HTTP request"});
    }
    CURL* easy = handle.get();
    Transfer transfer{easy, &sink, &progress, request.max_bytes};
    char message[CURL_ERROR_SIZE] = {};
    const std::string redirects =
        request.redirect_protocols.value_or(redirect_protocols(request.url));
    // The buffer belongs to this function and stays in place until the handle is cleaned up:
    // `handle` is declared earlier, but no transfer runs after perform returns.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirects.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    set_limits(easy, request);
    if (!request.user_agent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
    }
    if (request.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (const CURLcode code = curl_easy_perform(easy); code != CURLE_OK) {
        // An abort by on_data() comes back as a plain write error, so the flag is needed to tell
        // it from a sink's refusal. The other code is libcurl's own, for a declared length over
        // the limit.
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            return unexpected(FetchError{FetchError::Kind::TooLarge, {}});
        }
        // libcurl does not fill the buffer for every error, so the general text for the code
        // stands in when it is empty.
        return unexpected(FetchError{FetchError::Kind::Transfer, message[0] != '\0'
                                                                     ? std::string(message)
                                                                     : curl_easy_strerror(code)});
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // A 404 arrives here as well, with its body already passed to the sink; the caller has to
    // check the status before using the data.
    return status;
}

}  // namespace velmora::http
