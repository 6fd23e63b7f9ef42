#include "image_cache/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmora::image_cache {
namespace {

CURLcode global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

size_t append_body(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

Result<HttpClient> HttpClient::create(std::chrono::milliseconds connect_timeout) {
    if (CURLcode code = global_init(); code != CURLE_OK) {
        return error(curl_easy_strerror(code));
    }
    return HttpClient(connect_timeout);
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        return error("could not create an HTTP request");
    }
    CURL* easy = handle.get();
    HttpResponse response;
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    if (CURLcode code = curl_easy_perform(easy); code != CURLE_OK) {
        return error(message[0] != '\0' ? std::string(message) : curl_easy_strerror(code));
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::string url_for_log(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace velmora::image_cache
