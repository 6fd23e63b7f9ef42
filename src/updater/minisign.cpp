/*
 * Decodes minisign public keys and signatures and verifies a file against them with libsodium.
 * Both parsers unwrap two layers: the argument is base64 of a whole text file, and certain lines
 * of that text are base64 of binary fields. Their results meet in verify_file, which checks the
 * file first and the trusted comment second. Parsing proves nothing about authenticity, so the
 * trusted comment may be relied on only after verify_file succeeds. The only shared state is the
 * result of initialising libsodium once.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace velmora::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Empty or all-whitespace text decodes to an empty vector, not to a failure; the callers reject it
// through their line counts and size checks.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (text.empty()) {
        return std::vector<unsigned char>();
    }
    // Base64 turns four characters into at most three bytes, so the text's own length is always
    // room enough; the vector is cut to the decoded length afterwards.
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can report success after stopping at a character it does not
    // know. Comparing `end` with the end of the text rejects such partly decoded input.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The lines of a small text file, without line ends; empty lines dropped.
std::vector<std::string> lines_of(const std::vector<unsigned char>& bytes) {
    // Dropping empty lines lets the parsers demand an exact line count even when the file ends in
    // blank lines or uses CRLF.
    std::vector<std::string> lines;
    std::string line;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
            // The string may have been moved from just above, so it is cleared to a known state
            // before the next line is gathered.
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // A last line without a newline never reaches the branch above and is finished here.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The static makes initialisation run once, even with several threads calling. sodium_init returns
// 1 when the library was already initialised, hence the test for not negative.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The BLAKE2b-512 hash of a file, read in pieces.
Result<std::array<unsigned char, 64>> hash_file(std::ifstream& in) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<char> buffer(1 << 16);
    // The final read usually comes up short and sets the fail bit, yet its bytes still count, so
    // gcount is hashed before the loop tests the stream again. A file of 100000 bytes gives pieces
    // of 65536 and 34464. Reaching the end is normal; only bad() means a read error.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) {
        return error("cannot read the update package");
    }
    std::array<unsigned char, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

Result<std::vector<unsigned char>> read_all(std::ifstream& in) {
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (in.bad()) {
        return error("cannot read the update package");
    }
    return bytes;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_file) {
    // Errors never quote the key: it is not to appear in any log.
    auto file = decode_base64(base64_file);
    if (!file) {
        return error("the update public key is not valid base64");
    }
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) {
        return error("the update public key is not a minisign public key file");
    }
    auto blob = decode_base64(lines[1]);
    PublicKey key;
    // The size is tested first, so the two tag bytes are indexed only when they exist. In the
    // minisign format that is 2 bytes of tag, 8 of key id and 32 of key, 42 in all.
    if (!blob || blob->size() != 2 + key.key_id.size() + key.key.size() || (*blob)[0] != 'E' ||
        (*blob)[1] != 'd') {
        return error("the update public key is not an Ed25519 minisign key");
    }
    std::copy_n(blob->begin() + 2, key.key_id.size(), key.key_id.begin());
    std::copy_n(blob->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
    return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) {
        return error("the update signature is not valid base64");
    }
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
        !starts_with(lines[2], kTrustedPrefix)) {
        return error("the update signature is not a minisign signature file");
    }
    Signature signature;
    auto blob = decode_base64(lines[1]);
    if (!blob || blob->size() != 2 + signature.key_id.size() + signature.signature.size()) {
        return error("the update signature is not a minisign signature file");
    }
    // "Ed" means the signature covers the file's bytes themselves, "ED" that it covers their
    // BLAKE2b-512 hash. Both kinds are checked with the same Ed25519 key.
    const std::string algorithm(blob->begin(), blob->begin() + 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        return error("the update signature uses an unknown algorithm");
    }
    signature.prehashed = algorithm == "ED";
    std::copy_n(blob->begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(blob->begin() + 2 + signature.key_id.size(), signature.signature.size(),
                signature.signature.begin());
    // The prefix is not part of the signed text, so it must be removed before verify_file rebuilds
    // the signed message. "trusted comment: velmora 1.4.0" leaves "velmora 1.4.0", the form
    // check_signed_version expects.
    signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != signature.global_signature.size()) {
        return error("the update signature is not a minisign signature file");
    }
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

Status verify_file(const std::filesystem::path& file, const Signature& signature,
                   const PublicKey& key) {
    if (!sodium_ready()) {
        return error("cannot initialise libsodium");
    }
    // Comparing ids only gives a clearer error for a wrong key; matching ids prove nothing, and
    // both signature checks below still have to pass.
    if (signature.key_id != key.key_id) {
        return error("the update package was signed with another key");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return error("cannot read the update package");
    }
    int verified = -1;
    if (signature.prehashed) {
        auto hash = hash_file(in);
        if (!hash) {
            return error(hash.error());
        }
        verified = crypto_sign_verify_detached(signature.signature.data(), hash->data(),
                                               hash->size(), key.key.data());
    } else {
        // This form signs the raw bytes, so the whole package is held in memory, whereas the
        // hashed form needs just one buffer.
        auto bytes = read_all(in);
        if (!bytes) {
            return error(bytes.error());
        }
        verified = crypto_sign_verify_detached(signature.signature.data(), bytes->data(),
                                               bytes->size(), key.key.data());
    }
    if (verified != 0) {
        return error("the update package does not match its signature");
    }
    // The trusted comment is signed together with the file's signature.
    std::vector<unsigned char> signed_comment(signature.signature.begin(),
                                              signature.signature.end());
    // The order matters: signature bytes first, then the comment. A 64-byte signature and the 13
    // characters of "velmora 1.4.0" make a message of 77 bytes.
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    // The file's signature does not cover the comment, so without this second check a changed
    // version name would go unnoticed beside an intact package.
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return error("the trusted comment of the update signature does not verify");
    }
    return {};
}

}  // namespace velmora::updater
