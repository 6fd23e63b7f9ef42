/*
 * Reads the header block libcurl has just parsed into a plain value and judges what it allows. A
 * blank line tells the header callback that a block is over; only then is the block read, tested
 * for being a mere forerunner of another one, and, for a request that continues a download,
 * checked against the byte it had to start at. Nothing is kept between calls: the state lives in
 * libcurl's handle and in the returned value.
 */
#include "net/response_headers.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora::net {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number. Empty text, a sign, an overflow or a rest gives none:
    // "1024, 1024" stops at the comma.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The last value of header `name` in the current response's block.
std::optional<std::string_view> header(CURL* easy, const char* name) {
    curl_header* found = nullptr;
    // -1: the request in progress, whose headers libcurl has just read.
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK) {
        return std::nullopt;
    }
    // The first lookup also tells how often the header occurs; with amount 3 the second asks for
    // index 2.
    if (found->amount > 1 &&
        curl_easy_header(easy, name, found->amount - 1, CURLH_HEADER, -1, &found) != CURLHE_OK) {
        return std::nullopt;
    }
    // The view points into libcurl's memory, so callers parse or copy it before the next lookup.
    return trim(found->value);
}

}  // namespace

bool ResponseHeaders::is_interim() const {
    // A 3xx without Location, such as 304, is final.
    return status / 100 == 1 || (status / 100 == 3 && has_location);
}

bool ends_header_block(std::string_view line) {
    return trim(line).empty();
}

ResponseHeaders read_response_headers(CURL* easy) {
    ResponseHeaders headers;
    // The header callback runs inside the transfer; the code of the block just
    // read is the one libcurl reports now.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &headers.status);
    if (const auto length = header(easy, "Content-Length")) {
        headers.content_length = parse_u64(*length);
    }
    if (const auto encoding = header(easy, "Transfer-Encoding")) {
        headers.chunked = lower(*encoding).find("chunked") != std::string::npos;
    }
    if (const auto ranges = header(easy, "Accept-Ranges")) {
        headers.accepts_ranges = lower(*ranges) == "bytes";
    }
    if (const auto range = header(easy, "Content-Range")) {
        headers.content_range = std::string(*range);
    }
    headers.has_location = header(easy, "Location").has_value();
    return headers;
}

std::optional<std::string> resume_refusal(const ResponseHeaders& headers, std::uint64_t from) {
    // The dash ends the number: from 100, "bytes 100-" does not match "bytes 1000-1999/2000".
    const std::string expected = "bytes " + std::to_string(from) + "-";
    if (headers.status == 206 && headers.content_range.rfind(expected, 0) == 0) {
        return std::nullopt;
    }
    return "The server did not resume the download at byte " + std::to_string(from) +
           " (HTTP status " + std::to_string(headers.status) + ")";
}

}  // namespace velmora::net
