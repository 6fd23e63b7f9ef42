#pragma once
// URL helpers. Signed URLs carry their signature in the query, which is a
// credential: log lines show a URL only through redact_url.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::http {

// True when `text` parses as an absolute URL with a scheme and a host.
bool is_valid_url(std::string_view text);

// `url` without its query, its fragment and any user name, password or
// login options, spelled as given otherwise. A text that is no URL is cut at
// its first '?' or '#' all the same. The one way a URL reaches a log line, an
// error text or a crash report.
std::string redact_url(std::string_view url);

// The expiry of a signed address: its "Expires" query value, in seconds
// since the epoch; none when it has no such number.
std::optional<std::int64_t> signed_url_expiry(std::string_view url);

// The protocols a request for `url` may be redirected to (libcurl's list
// text): "https" for an https address, so that a redirect never drops TLS,
// else "http,https".
const char* redirect_protocols(std::string_view url);

}  // namespace velmora::http
