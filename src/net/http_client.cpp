#include "net/http_client.hpp"

#include <mutex>

#include <curl/curl.h>

namespace velmora::net {

HttpClient::HttpClient(HttpClientSettings settings) : settings_(settings) {
    // curl_global_init is not thread-safe on every build; run it once, before
    // any handle exists.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace velmora::net
