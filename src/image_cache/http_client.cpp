#include "image_cache/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "net/url.hpp"

namespace velmora::image_cache {
namespace {

CURLcode global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

struct Body {
    std::string bytes;
    std::uint64_t limit;
    bool too_large = false;
};

// A body without Content-Length is cut off here once it passes the limit.
size_t append_body(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<Body*>(target);
    if (body->bytes.size() + size * count > body->limit) {
        body->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    body->bytes.append(data, size * count);
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

Result<HttpClient> HttpClient::create(FetchOptions options) {
    if (CURLcode code = global_init(); code != CURLE_OK) {
        return error(curl_easy_strerror(code));
    }
    return HttpClient(std::move(options));
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return error("could not create an HTTP request");
    }
    CURL* easy = handle.get();
    HttpResponse response;
    Body body{{}, options_.max_image_bytes};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, net::redirect_protocols(url));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_image_bytes));
    if (options_.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file->c_str());
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (CURLcode code = curl_easy_perform(easy); code != CURLE_OK) {
        if (body.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            return error("the image is larger than " + std::to_string(options_.max_image_bytes) +
                         " bytes");
        }
        return error(message[0] != '\0' ? std::string(message) : curl_easy_strerror(code));
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(body.bytes);
    return response;
}

std::string url_for_log(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace velmora::image_cache
