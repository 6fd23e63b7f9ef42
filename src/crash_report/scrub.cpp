/*
 * Copies text through one character at a time until an http or https scheme starts at the current
 * position. The run from there to the next delimiter is handed to http::redact_url, its result is
 * appended in place of the original, and copying resumes at the delimiter.
 */
#include "crash_report/scrub.hpp"

#include <algorithm>
#include <cctype>

#include "http/url.hpp"

namespace velmora::crash_report {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Length of the URL scheme prefix at the start of `text`, or 0.
std::size_t scheme_length(std::string_view text) {
    if (starts_with_nocase(text, "https://")) {
        return 8;
    }
    if (starts_with_nocase(text, "http://")) {
        return 7;
    }
    return 0;
}

// A URL ends at white space, a quote or an angle bracket.
bool ends_url(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' ||
           c == '>' || c == '`';
}

}  // namespace

std::string strip_url_queries(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t scheme = scheme_length(text.substr(i));
        if (scheme == 0) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i + scheme;
        while (end < text.size() && !ends_url(text[end])) {
            ++end;
        }
        // Punctuation that is not a delimiter, such as a closing parenthesis or comma, counts as
        // part of the URL.
        const auto url = text.substr(i, end - i);
        out.append(http::redact_url(url));
        i = end;
    }
    return out;
}

}  // namespace velmora::crash_report
