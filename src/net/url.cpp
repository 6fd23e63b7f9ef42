#include "net/url.hpp"

#include <memory>

#include <curl/curl.h>

namespace velmora::net {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parse(std::string_view text) {
    // curl_url_set needs a NUL-terminated text and must not see embedded NULs.
    if (text.empty() || text.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return nullptr;
    }
    curl_free(host);
    return url;
}

std::string cut_at_query(std::string_view text) {
    return std::string(text.substr(0, text.find_first_of("?#")));
}

}  // namespace

bool is_valid_url(std::string_view text) {
    return parse(text) != nullptr;
}

std::string redact_url(std::string_view text) {
    UrlHandle url = parse(text);
    if (!url) {
        return cut_at_query(text);
    }
    for (CURLUPart part : {CURLUPART_QUERY, CURLUPART_FRAGMENT, CURLUPART_USER, CURLUPART_PASSWORD,
                           CURLUPART_OPTIONS}) {
        curl_url_set(url.get(), part, nullptr, 0);
    }
    char* out = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
        return cut_at_query(text);
    }
    std::string redacted(out);
    curl_free(out);
    return redacted;
}

const char* redirect_protocols(std::string_view url) {
    // Read as libcurl will read it (the scheme is case-insensitive); a text
    // that does not parse is never fetched, so the answer does not matter.
    UrlHandle parsed = parse(url);
    char* scheme = nullptr;
    if (!parsed || curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return "https";
    }
    const bool secure = std::string_view(scheme) == "https";
    curl_free(scheme);
    return secure ? "https" : "http,https";
}

}  // namespace velmora::net
