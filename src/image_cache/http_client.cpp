/*
 * Runs one blocking GET through http::fetch and gathers the body in memory. The limits in options_
 * are copied into each request, so get changes no member. create readies the HTTP library before a
 * client exists.
 */
#include "image_cache/http_client.hpp"

#include "http/curl_global.hpp"
#include "http/fetch.hpp"

namespace velmora::image_cache {

Result<HttpClient> HttpClient::create(FetchOptions options) {
    if (auto ready = http::global_init(); !ready) {
        return error(ready.error());
    }
    return HttpClient(std::move(options));
}

Result<HttpResponse> HttpClient::get(const std::string& url) const {
    http::FetchRequest request;
    request.url = url;
    request.connect_timeout = options_.connect_timeout;
    request.total_timeout = options_.total_timeout;
    request.max_bytes = options_.max_image_bytes;
    request.ca_file = options_.ca_file;
    HttpResponse response;
    // The sink accepts each piece, since fetch itself enforces max_bytes, and it can hold response
    // by reference because fetch blocks until the transfer ends.
    auto status = http::fetch(request, [&response](std::string_view piece) {
        response.body.append(piece);
        return true;
    });
    if (!status) {
        if (status.error().kind == http::FetchError::Kind::TooLarge) {
            return error("the image is larger than " + std::to_string(options_.max_image_bytes) +
                         " bytes");
        }
        return error(status.error().text);
    }
    response.status = *status;
    return response;
}

}  // namespace velmora::image_cache
