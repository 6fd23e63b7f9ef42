#pragma once
// What the updater tests share: minisign key pairs and signatures made with
// the minisign tool at test time, a certificate authority of their own and a
// local HTTPS server whose certificate it signed.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/tone_file.hpp"  // read_file

namespace velmora::testing {

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);
// Runs a shell command; true when it exits with status 0.
bool run_command(const std::string& command);

struct SigningKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string pubkey;  // the public-key file in base64, as the build holds it
};

// A new key pair without a password, in `dir`.
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// The base64 of the minisign signature file of `file` (prehashed unless
// `legacy`), with `trusted_comment`.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment = "timestamp:1700000000");

// Rewrites line `index` of a base64-wrapped minisign file.
std::string edit_line(const std::string& wrapped, std::size_t index,
                      const std::function<void(std::string&)>& edit);

// A certificate authority and a server certificate for 127.0.0.1, in `dir`.
struct TestCa {
    std::filesystem::path ca_file;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};
TestCa make_test_ca(const std::filesystem::path& dir);

// HTTPS on an ephemeral 127.0.0.1 port; serves the bodies given to serve().
class HttpsServer {
  public:
    explicit HttpsServer(const TestCa& ca);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void serve(const std::string& path, std::string body);
    // Answers `path` with a 302 to `location`.
    void redirect(const std::string& path, std::string location);
    std::string url(const std::string& path) const;
    int requests(const std::string& path) const;

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> requests_;
};

// A manifest offering `version` for "linux-x86_64" (or `target`).
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature, const std::string& target = "linux-x86_64");

}  // namespace velmora::testing
