#pragma once
// minisign signatures, as update packages carry them: Ed25519 over the file
// ("Ed", legacy) or over its BLAKE2b-512 hash ("ED", prehashed), plus a
// signature over the trusted comment. Verified with libsodium.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora::updater {

using KeyId = std::array<unsigned char, 8>;

// The public half of the update-signing key pair. Key material: never log it.
struct PublicKey {
    KeyId key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file
    KeyId key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The configured key: the base64 text of a minisign public-key file (an
// untrusted comment line, then the key line).
Result<PublicKey> parse_public_key(std::string_view base64_file);

// A signature as update manifests carry it: the base64 text of a minisign
// signature file (four lines).
Result<Signature> parse_signature(std::string_view base64_file);

// Succeeds only when `signature` was made by `key` over the file's bytes and
// its trusted comment is the one that was signed.
Status verify_file(const std::filesystem::path& file, const Signature& signature,
                   const PublicKey& key);

}  // namespace velmora::updater
