#pragma once
// Signed URLs carry their credentials in the query string, and an address
// may carry a user name and password: nothing that leaves the machine keeps
// them.

#include <string>
#include <string_view>

namespace velmora::crash_report {

// Shows every http(s) URL in `text` as http::redact_url does (no query,
// fragment, user name or password); the rest of the text is unchanged.
std::string strip_url_queries(std::string_view text);

}  // namespace velmora::crash_report
