/*
 * Checks that the embedded web files come out byte for byte as built, that unknown routes get the
 * start page, and that the script hashes match the scripts. Most of this compares the generated
 * asset table, read through EmbeddedAssets, with the files under VELMORA_WEB_DIST or with digests
 * computed here. That directory must therefore hold the same build the table was made from.
 */
#include "context/embedded_assets.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace velmora::context {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends untranslated. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(EmbeddedAssetsTest, EveryBuiltFileRoundTripsExactly) {
    EmbeddedAssets assets(embedded_asset_table());
    std::set<std::string> built;
    for (const auto& entry : fs::recursive_directory_iterator(VELMORA_WEB_DIST)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string path =
            "/" + entry.path().lexically_relative(VELMORA_WEB_DIST).generic_string();
        built.insert(path);
        auto served = assets.get(path);
        ASSERT_TRUE(served.has_value()) << path;
        EXPECT_EQ(*served, read_file(entry.path())) << path;
    }
    std::set<std::string> stored;
    for (const auto& asset : assets.iter()) {
        stored.insert(std::string(asset.path));
    }
    // The loop above finds files missing from the table; comparing the sets also finds stored
    // assets that have no file on disk.
    EXPECT_EQ(stored, built);
    EXPECT_TRUE(built.contains("/index.html"));
}

TEST(EmbeddedAssetsTest, ServesTheStartPageForRootAndUnknownRoutes) {
    EmbeddedAssets assets(embedded_asset_table());
    const auto index = assets.get("/index.html").value();
    EXPECT_NE(text(index).find("<title>Velmora</title>"), std::string::npos);
    // resolve accepts a request without its leading slash and answers unknown ones with the start
    // page, even when they look like a file, as the font does.
    for (const char* request : {"", "/", "index.html", "/index.html", "/settings", "/playlist/42",
                                "/assets/UniversalSansTextTrial-400.woff2"}) {
        auto served = assets.resolve(request);
        ASSERT_TRUE(served.has_value()) << request;
        EXPECT_EQ(served->path, "/index.html") << request;
        EXPECT_EQ(served->bytes, index) << request;
    }
    // A stored file wins over the fallback. get has no fallback, so an unknown path gives nothing.
    EXPECT_EQ(assets.resolve("favicon.ico")->path, "/favicon.ico");
    EXPECT_FALSE(assets.get("/nothing").has_value());
}

TEST(EmbeddedAssetsTest, ScriptHashesAreTheDigestsOfThePlainScripts) {
    EmbeddedAssets assets(embedded_asset_table());
    const auto hashes = assets.csp_hashes("/index.html");
    std::set<std::string> expected;
    for (const auto& asset : assets.iter()) {
        if (!asset.path.ends_with(".js")) {
            continue;
        }
        // The digest covers the bytes after decompression, because a browser hashes the script
        // text it runs.
        const auto plain = assets.get(asset.path).value();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
        // A 32-byte digest becomes 44 Base64 characters plus the terminating zero that
        // EVP_EncodeBlock writes, which fits in 64.
        unsigned char encoded[64];
        int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
        expected.insert("'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'");
    }
    ASSERT_FALSE(hashes.empty());
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
    for (const auto& hash : hashes) {
        // The opening quote and sha256- take 8 characters, the Base64 text 44 and the closing
        // quote 1, which makes 53.
        EXPECT_EQ(hash.size(), 53u);
    }
}

// A stream that fails to decompress must show up as a missing asset. The root request then gives
// nothing either, since the start page is itself the broken entry.
TEST(EmbeddedAssetsTest, BrokenStreamsAreAbsent) {
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
    EXPECT_FALSE(brotli_decompress(garbage).has_value());
    const EmbeddedAsset broken[] = {{"/index.html", garbage, sizeof garbage}};
    EmbeddedAssets assets(AssetTable{broken, {}});
    EXPECT_FALSE(assets.get("/index.html").has_value());
    EXPECT_FALSE(assets.resolve("/").has_value());
}

TEST(EmbeddedAssetsTest, NamesMimeTypes) {
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/assets/velmora.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora::context
