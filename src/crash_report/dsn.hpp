#pragma once
// The address of the crash-report service: <scheme>://<public_key>@<host>/<project_id>.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora::crash_report {

struct Dsn {
    std::string scheme;      // "https" (or "http" for a local endpoint)
    std::string public_key;  // user part; sent only in the auth header
    std::string host;        // host, with ":port" when given
    std::string path;        // any path before the project id, "/" or "/prefix/"
    std::string project_id;  // digits

    // Accepts http and https DSNs with a non-empty key and a numeric project id.
    static Result<Dsn> parse(std::string_view text);

    // POST target of the envelope protocol.
    std::string envelope_url() const;
    // Value of the X-Sentry-Auth header.
    std::string auth_header(std::string_view client_name) const;
};

}  // namespace velmora::crash_report
