#include "net/http_client.hpp"

#include "http/curl_global.hpp"

namespace velmora::net {

HttpClient::HttpClient(HttpClientSettings settings) : settings_(settings) {
    // Before any handle exists; start-up has normally done it already.
    (void)http::global_init();
}

}  // namespace velmora::net
