#pragma once
// What a download needs from a response's headers, read through libcurl's
// header API once the response's header block has ended.

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

struct ResponseHeaders {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
    bool accepts_ranges = false;
    bool has_location = false;
    std::string content_range;

    // A 1xx answer, or a redirect that libcurl follows: another block comes.
    bool is_interim() const;
};

// True for the blank line that ends a header block in libcurl's header
// callback.
bool ends_header_block(std::string_view line);

// The response whose header block libcurl has just finished on `easy`. Call
// from the header callback at the end of the block.
ResponseHeaders read_response_headers(CURL* easy);

// Why a response to a request for the rest from byte `from` cannot continue
// the stored part; none when it can.
std::optional<std::string> resume_refusal(const ResponseHeaders& headers, std::uint64_t from);

}  // namespace velmora::net
