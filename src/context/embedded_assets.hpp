#pragma once
// The page's built files, Brotli-compressed into the program at build time,
// and the rules by which the page space is served from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::context {

// One stored file: absolute path ("/index.html") and its compressed bytes.
struct EmbeddedAsset {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;

    std::span<const unsigned char> stored() const { return {data, size}; }
};

// The raw generated table, sorted by path.
struct AssetTable {
    std::span<const EmbeddedAsset> assets;
    // 'sha256-<base64>' of each script's plain bytes: the start page's
    // scripts first, then the others.
    std::span<const std::string_view> script_hashes;
};

struct ServedAsset {
    std::string path;  // the table path that answered
    std::vector<std::uint8_t> bytes;
};

class EmbeddedAssets {
  public:
    explicit EmbeddedAssets(AssetTable table) : table_(table) {}

    // Exact lookup; decompresses on every call. Absent when the path is not
    // stored or its bytes do not decompress.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    std::span<const EmbeddedAsset> iter() const { return table_.assets; }
    // Script hashes, then the page's own inline hashes (none are stored).
    std::vector<std::string> csp_hashes(std::string_view html_path) const;

    // Serves a request path of the page space: "" and "index.html" mean
    // "/index.html"; then the path, path + ".html", path + "/index.html",
    // and last the start page.
    std::optional<ServedAsset> resolve(std::string_view request_path) const;

  private:
    AssetTable table_;
};

// Decompresses a Brotli stream; nullopt when it is not one.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const unsigned char> in);

// The MIME type the page space answers for a path, by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace velmora::context
