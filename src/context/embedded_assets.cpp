/*
 * Serves the page's files from a sorted table of Brotli-compressed bytes. resolve turns a request
 * path into candidate table paths and tries each through get, which finds the entry by binary
 * search and decompresses it anew. The table is not modified here, and nothing decompressed is
 * cached.
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velmora::context {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> in) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(in.size());
    std::array<std::uint8_t, 4096> buffer{};
    std::size_t offset = 0;
    for (;;) {
        // Feed at most one 4 KiB input block per round.
        std::size_t avail_in = std::min<std::size_t>(4096, in.size() - offset);
        const std::uint8_t* next_in = in.data() + offset;
        const std::size_t fed = avail_in;
        BrotliDecoderResult result;
        // The output buffer is reused until the decoder stops asking for room; next_out marks the
        // end of what this pass wrote, so just those bytes are appended.
        do {
            std::size_t avail_out = buffer.size();
            std::uint8_t* next_out = buffer.data();
            result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            out.insert(out.end(), buffer.data(), next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // avail_in now holds what the decoder left unread, so offset moves by the bytes consumed.
        offset += fed - avail_in;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes left over after the end of the stream make the whole input invalid.
            return offset == in.size() ? std::optional(std::move(out)) : std::nullopt;
        }
        // Asking for more input when none is left means a truncated stream. This also ends the
        // loop for empty input.
        if (result == BROTLI_DECODER_RESULT_ERROR || offset == in.size()) {
            return std::nullopt;
        }
    }
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
    auto assets = table_.assets;
    // Needs the table in string_view order. lower_bound may land on the next larger path, hence
    // the equality check.
    auto found =
        std::lower_bound(assets.begin(), assets.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (found == assets.end() || found->path != path) {
        return std::nullopt;
    }
    return brotli_decompress(found->stored());
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view) const {
    return {table_.script_hashes.begin(), table_.script_hashes.end()};
}

std::optional<ServedAsset> EmbeddedAssets::resolve(std::string_view request_path) const {
    std::string path(request_path);
    if (path.empty() || path == "index.html") {
        path = "/index.html";
    } else if (path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    // "settings" tries "/settings", "/settings.html", "/settings/index.html" and then
    // "/index.html". An entry that fails to decompress is passed over like a missing one. The
    // result carries the path that matched, whose extension can differ from the request's.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (auto bytes = get(candidate)) {
            return ServedAsset{candidate, std::move(*bytes)};
        }
    }
    return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},  {".webp", "image/webp"},       {".ico", "image/x-icon"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".txt", "text/plain"}, {".wasm", "application/wasm"}, {".map", "application/json"},
    };
    for (auto [ext, type] : kTypes) {
        // The size check keeps the subtraction from wrapping round on short paths. The comparison
        // is case-sensitive, so ".PNG" gets the default type.
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace velmora::context
