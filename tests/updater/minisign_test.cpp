/*
 * Tests signature checking against keys and signatures made by the real minisign tool. Two key
 * pairs are made once for the suite, while the package file is written anew before each test. A
 * signature passes through parse_public_key, parse_signature and verify_file, and the first
 * failure gives the reported error. Bad input is mostly made from good signatures by undoing the
 * base64, changing one line or a few bytes, and encoding again, so that one specific check has to
 * refuse it.
 */
#include "updater/minisign.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "updater/update_fixtures.hpp"

namespace velmora::updater {
namespace {

using testing::base64;
using testing::edit_line;
using testing::unbase64;

// Rewrites bytes inside the base64 blob of one line.
std::string edit_blob(const std::string& wrapped, std::size_t index,
                      const std::function<void(std::string&)>& edit) {
    // There are two layers of base64: edit_line removes the one around the whole file, and this
    // callback the one around the single line. Both are put back, so the result has the same form
    // as the input.
    return edit_line(wrapped, index, [&](std::string& line) {
        auto blob = unbase64(line);
        edit(blob);
        line = base64(blob);
    });
}

class MinisignTest : public ::testing::Test {
  protected:
    // Making a key starts an external process, so the pairs are shared by the suite and tests must
    // not change them. The folder is held by pointer so that it can be removed when the suite
    // ends; sign_file also writes its signatures there.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        ours_ = testing::make_signing_key(dir_->path(), "ours");
        theirs_ = testing::make_signing_key(dir_->path(), "theirs");
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override {
        package_ = dir_->path() / "package";
        std::string bytes;
        // Gives the same bytes on every run, with values from 0 to 250, so zero bytes and line
        // breaks occur too: i = 35 gives 245, i = 36 gives 252 % 251 = 1.
        for (int i = 0; i < 200'000; ++i) {
            bytes.push_back(static_cast<char>(i * 7 % 251));
        }
        testing::write_file(package_, bytes);
    }

    // The default key is read at each call, not when the class is defined, so it is the one
    // SetUpTestSuite made.
    Status verify(const std::string& signature_base64, const std::string& pubkey = ours_.pubkey) {
        auto key = parse_public_key(pubkey);
        if (!key) {
            return error(key.error());
        }
        auto signature = parse_signature(signature_base64);
        if (!signature) {
            return error(signature.error());
        }
        return verify_file(package_, *signature, *key);
    }

    static inline testing::TempDir* dir_ = nullptr;
    static inline testing::SigningKey ours_;
    static inline testing::SigningKey theirs_;
    std::filesystem::path package_;
};

TEST_F(MinisignTest, TheConfiguredKeyIsTheBase64OfATwoLinePublicKeyFile) {
    // 152 characters are 38 groups of four, which hold 112 to 114 bytes: the comment line and the
    // key line with their line ends.
    EXPECT_EQ(ours_.pubkey.size(), 152u);
    ASSERT_TRUE(parse_public_key(ours_.pubkey).ok());

    const std::string key_line = testing::read_file(ours_.public_file)
                                     .substr(testing::read_file(ours_.public_file).find('\n') + 1);
    // The last two rows keep both lines intact and damage only the key blob: one byte too short,
    // then a changed byte in the two that name the algorithm.
    for (const auto& bad : std::vector<std::string>{
             "",
             "not base64 at all!",
             base64(key_line),  // the key line without its comment line
             edit_blob(ours_.pubkey, 1, [](std::string& blob) { blob.pop_back(); }),
             edit_blob(ours_.pubkey, 1, [](std::string& blob) { blob[1] = 'X'; }),
         }) {
        auto parsed = parse_public_key(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        // Searching for an empty string succeeds at position 0, so the empty row would fail this
        // check whatever the message says.
        if (!bad.empty()) {  // the refusal never quotes the key
            EXPECT_EQ(parsed.error().find(bad), std::string::npos);
        }
    }
}

TEST_F(MinisignTest, AcceptsOnlyTheRightFileFromTheRightKeyWithItsSignedComment) {
    struct Case {
        const char* name;
        bool legacy;
        std::function<std::string()> signature;  // made after the package is final
        std::function<void()> after_signing;
        std::string expected_error;  // empty: accepted
    };
    auto sign = [this](const testing::SigningKey& key, bool legacy) {
        return testing::sign_file(key, package_, legacy);
    };
    // Flips one bit and keeps the size, so only the content can give the change away. In 200,000
    // bytes the middle is index 100,000, where 212 becomes 213.
    auto tamper = [this] {
        auto bytes = testing::read_file(package_);
        bytes[bytes.size() / 2] ^= 0x01;
        testing::write_file(package_, bytes);
    };
    const std::vector<Case> cases = {
        {"prehashed", false, [&] { return sign(ours_, false); }, {}, ""},
        {"legacy", true, [&] { return sign(ours_, true); }, {}, ""},
        {"other key",
         false,
         [&] { return sign(theirs_, false); },
         {},
         "the update package was signed with another key"},
        {"other key under our key id",
         false,
         [&] {
             // Bytes 2 to 9 hold the key id in both the key blob and the signature blob. With our
             // id copied in, the key id comparison passes and the signature itself must fail;
             // without the copy this would repeat the "other key" case.
             const auto file = testing::read_file(ours_.public_file);
             const auto key_blob = unbase64(file.substr(file.find('\n') + 1));
             return edit_blob(sign(theirs_, false), 1, [&](std::string& blob) {
                 blob.replace(2, 8, key_blob.substr(2, 8));
             });
         },
         {},
         "the update package does not match its signature"},
        {"tampered, prehashed", false, [&] { return sign(ours_, false); }, tamper,
         "the update package does not match its signature"},
        {"tampered, legacy", true, [&] { return sign(ours_, true); }, tamper,
         "the update package does not match its signature"},
        {"edited trusted comment",
         false,
         [&] {
             // The package and its own signature stay valid here, so the error must come from the
             // second signature, which covers the trusted comment.
             return edit_line(sign(ours_, false), 2,
                              [](std::string& line) { line += " file:velmora"; });
         },
         {},
         "the trusted comment of the update signature does not verify"},
        {"edited trusted comment, legacy",
         true,
         [&] {
             // Replaces the last character by one that is sure to differ, keeping the length: '0'
             // becomes '1', anything else becomes '0'.
             return edit_line(sign(ours_, true), 2, [](std::string& line) {
                 line.back() = line.back() == '0' ? '1' : '0';
             });
         },
         {},
         "the trusted comment of the update signature does not verify"},
    };
    for (const auto& c : cases) {
        // The framework calls SetUp once per test, not per row, so a tampered package would carry
        // over to the next row. The order matters: fresh package, signature, tampering, check.
        // Signing after the tampering would make the signature match.
        SetUp();
        const auto signature = c.signature();
        if (c.after_signing) {
            c.after_signing();
        }
        auto verified = verify(signature);
        if (c.expected_error.empty()) {
            EXPECT_TRUE(verified.ok()) << c.name << ": " << verified.error();
        } else {
            ASSERT_FALSE(verified.ok()) << c.name;
            EXPECT_EQ(verified.error(), c.expected_error) << c.name;
        }
    }
}

TEST_F(MinisignTest, RefusesSignatureFilesItCannotRead) {
    const auto good = testing::sign_file(ours_, package_, false);
    // Each row gets one step further than bad base64: a single line, a wrong prefix on the trusted
    // comment, a first blob cut to 40 bytes, and a last blob one byte short. The changed algorithm
    // byte keeps the length right, which is why it has a message of its own.
    for (const auto& [bad, text] : std::vector<std::pair<std::string, std::string>>{
             {"%%%", "the update signature is not valid base64"},
             {base64("untrusted comment: x\n"),
              "the update signature is not a minisign signature file"},
             {edit_line(good, 2, [](std::string& line) { line = "comment: x"; }),
              "the update signature is not a minisign signature file"},
             {edit_blob(good, 1, [](std::string& blob) { blob.resize(40); }),
              "the update signature is not a minisign signature file"},
             {edit_blob(good, 1, [](std::string& blob) { blob[1] = 'x'; }),
              "the update signature uses an unknown algorithm"},
             {edit_blob(good, 3, [](std::string& blob) { blob.pop_back(); }),
              "the update signature is not a minisign signature file"},
         }) {
        auto parsed = parse_signature(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_EQ(parsed.error(), text);
    }
}

}  // namespace
}  // namespace velmora::updater
