/*
 * Splits a crash-report DSN into its parts by position, then builds the sender's URL and auth
 * header from them. The parse settles the outer shape first (scheme, then the order of '@' and
 * '/'), fills the fields, and checks key, host, path and project id together at the end. The two
 * builders join the fields without escaping, so they depend on those checks having passed.
 */
#include "crash_report/dsn.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::crash_report {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool valid_host(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isspace(c) != 0 || c == '/' || c == '?' || c == '#' || c == '@';
    });
}

}  // namespace

Result<Dsn> Dsn::parse(std::string_view text) {
    auto fail = [] { return error("invalid value for DSN"); };
    Dsn dsn;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return fail();
    }
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http") {
        return fail();
    }
    auto rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    // The '@' has to come before the first '/', since one found later belongs to the path and
    // leaves no user part.
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) {
        return fail();
    }
    // A legacy "key:secret" user part: only the key is used.
    auto user = rest.substr(0, at);
    dsn.public_key = std::string(user.substr(0, user.find(':')));
    dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
    auto path = rest.substr(slash);
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // "/prefix/42" gives path "/prefix/" and project "42"; "/42" gives "/" and "42". A bare "/" is
    // empty by now: rfind returns npos, npos + 1 wraps to 0, both fields stay empty and the digit
    // check rejects them.
    const auto last = path.rfind('/');
    dsn.path = std::string(path.substr(0, last + 1));
    dsn.project_id = std::string(path.substr(last + 1));
    if (dsn.public_key.empty() || !valid_host(dsn.host) || !all_digits(dsn.project_id) ||
        dsn.path.find_first_of("?# ") != std::string::npos) {
        return fail();
    }
    return dsn;
}

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + path + "api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(std::string_view client_name) const {
    return "Sentry sentry_version=7, sentry_key=" + public_key +
           ", sentry_client=" + std::string(client_name);
}

}  // namespace velmora::crash_report
