/*
 * Runs libcurl's global set-up once through call_once and keeps its code, so later calls report
 * the same outcome.
 */
#include "http/curl_global.hpp"

#include <curl/curl.h>

#include <mutex>

namespace velmora::http {

Status global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) {
        return error(curl_easy_strerror(code));
    }
    return {};
}

}  // namespace velmora::http
