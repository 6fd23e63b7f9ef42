#pragma once
// Signed URLs carry their credentials in the query string: nothing that
// leaves the machine keeps it.

#include <string>
#include <string_view>

namespace velmora::crash_report {

// Removes the query string and fragment of every http(s) URL in `text`; the
// rest of the text is unchanged.
std::string strip_url_queries(std::string_view text);

}  // namespace velmora::crash_report
