#include "http/url.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <curl/curl.h>

namespace velmora::http {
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

}  // namespace

bool is_valid_url(std::string_view text) {
    return parse(text) != nullptr;
}

std::string redact_url(std::string_view text) {
    // Read as text, not parsed: the shown part keeps its spelling, and a text
    // that is no URL is cut all the same.
    const auto kept = text.substr(0, text.find_first_of("?#"));
    const auto scheme_end = kept.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(kept);
    }
    const auto authority = scheme_end + 3;
    const auto authority_end = std::min(kept.find_first_of("/\\", authority), kept.size());
    const auto at = kept.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) {
        return std::string(kept);
    }
    return std::string(kept.substr(0, authority)) + std::string(kept.substr(authority + at + 1));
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

std::optional<std::int64_t> signed_url_expiry(std::string_view url) {
    const auto parsed = parse(url);
    char* query = nullptr;
    if (!parsed || curl_url_get(parsed.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::string text(query);
    curl_free(query);
    std::optional<std::int64_t> expiry;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('&', start), text.size());
        const std::string_view pair(text.data() + start, end - start);
        constexpr std::string_view kKey = "Expires=";
        if (pair.starts_with(kKey)) {
            const auto digits = pair.substr(kKey.size());
            std::int64_t value = 0;
            const auto [last, code] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (code == std::errc{} && last == digits.data() + digits.size() && value > 0) {
                expiry = value;
            }
        }
        start = end + 1;
    }
    return expiry;
}

}  // namespace velmora::http
