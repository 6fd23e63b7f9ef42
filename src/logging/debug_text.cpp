/*
 * Builds the quoted text byte by byte: append_escaped writes a short escape, a hexadecimal escape
 * or the byte itself.
 */
#include "logging/debug_text.hpp"

#include <spdlog/fmt/fmt.h>

namespace velmora::logging {
namespace {

void append_escaped(std::string& out, char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\0':
            out += "\\0";
            return;
        default:
            break;
    }
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and count as
    // a control character. Bytes from 0x80 up pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(byte));
    } else {
        out += c;
    }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char c : text) {
        append_escaped(out, c);
    }
    return out + "\"";
}

}  // namespace velmora::logging
