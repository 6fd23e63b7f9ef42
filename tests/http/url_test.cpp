#include "http/url.hpp"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(RedactUrl, DropsQueryFragmentAndCredentials) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://cdn.example.com/a/b.mp3?Signature=abc&Expires=1",
         "https://cdn.example.com/a/b.mp3"},
        {"https://cdn.example.com/a.mp3#part", "https://cdn.example.com/a.mp3"},
        {"https://user:secret@cdn.example.com/a.mp3?x=1", "https://cdn.example.com/a.mp3"},
        {"http://127.0.0.1:8080/s.mp3", "http://127.0.0.1:8080/s.mp3"},
        {"not a url?token=1", "not a url"},
        {"HTTPS://User:Pw@CDN.example.com:8443/A.mp3", "HTTPS://CDN.example.com:8443/A.mp3"},
        {"https://user@host/a@b.mp3", "https://host/a@b.mp3"},
        {"https://host/a.mp3?next=https://u:p@other/", "https://host/a.mp3"},
        {"https://a:b@c@host?x", "https://host"},
        {"https://user;login=x:pw@host/", "https://host/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
    }
}

TEST(IsValidUrl, NeedsSchemeAndHost) {
    EXPECT_TRUE(is_valid_url("https://cdn.example.com/a.mp3?sig=1"));
    EXPECT_TRUE(is_valid_url("http://127.0.0.1:1/x"));
    for (const char* text : {"", "abc", "/songs/a.mp3", "https://", "://x"}) {
        EXPECT_FALSE(is_valid_url(text)) << text;
    }
    EXPECT_FALSE(is_valid_url(std::string_view("https://a\0b", 11)));
}

TEST(SignedUrlExpiry, ReadsTheExpiresQueryValue) {
    const struct {
        const char* url;
        std::optional<std::int64_t> expiry;
    } cases[] = {
        {"https://cdn.example.com/a.mp3?Expires=1766030400&Signature=x", 1766030400},
        {"https://cdn.example.com/a.mp3?Signature=x&Expires=1766030400", 1766030400},
        {"https://cdn.example.com/a.mp3?Signature=x", std::nullopt},
        {"https://cdn.example.com/a.mp3?Expires=soon", std::nullopt},
        {"https://cdn.example.com/a.mp3?Expires=0", std::nullopt},
        {"https://cdn.example.com/a.mp3?Expires=99999999999999999999", std::nullopt},
        {"https://cdn.example.com/a.mp3?X-Expires=5", std::nullopt},
        {"https://cdn.example.com/a.mp3", std::nullopt},
        {"not a url?Expires=5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signed_url_expiry(c.url), c.expiry) << c.url;
    }
}

}  // namespace
TEST(RedirectProtocols, HttpsStaysHttps) {
    for (const auto& [url, protocols] : std::vector<std::pair<std::string, std::string>>{
             {"https://cdn.example/song?sig=1", "https"},
             {"HTTPS://cdn.example/song", "https"},
             {"http://cdn.example/song", "http,https"},
             {"not a url", "https"},
         }) {
        EXPECT_EQ(redirect_protocols(url), protocols) << url;
    }
}

}  // namespace velmora::http
