/*
 * Makes what the updater tests need: signing keys, signatures, a certificate authority, manifests
 * and a local HTTPS server. Keys, signatures and certificates come from the minisign and openssl
 * command line tools, which must be on the path; a failing command throws. A key has to exist
 * before sign_file uses it, and the certificates before HttpsServer loads them. The server answers
 * on its own thread, so its maps of bodies, redirects and request counts are guarded by one mutex.
 */
#include "updater/update_fixtures.hpp"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

// Keeps spaces and dollar signs from the shell. The path must not contain a single quote, which
// would end the quoting.
std::string shell_quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The exception carries the command only, since run_command discards what the tool printed.
void must(const std::string& command) {
    if (!run_command(command)) {
        throw std::runtime_error("command failed: " + command);
    }
}

}  // namespace

// The stream is closed on return, so a tool started next sees all the bytes. Binary mode keeps
// line ends as given.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string base64(const std::string& bytes) {
    // The length macro counts the closing zero byte: 3 bytes need 5, of which 4 are text. The
    // resize below cuts at that zero, which base64 text cannot contain.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::string unbase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // Line ends are skipped, so a line cut from a key file can be passed with its newline. Decoded
    // data is shorter than its text, so a buffer of the text's size is enough.
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                      text.size(), "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

std::string edit_line(const std::string& wrapped, std::size_t index,
                      const std::function<void(std::string&)>& edit) {
    std::istringstream in(unbase64(wrapped));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Lines count from 0, and an index past the end throws instead of quietly editing nothing.
    edit(lines.at(index));
    std::string file;
    for (const auto& line : lines) {
        file += line + "\n";
    }
    return base64(file);
}

bool run_command(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // -W makes a key without a password; otherwise the tool would wait for input. The configured
    // key is the base64 of the whole public file, comment line included.
    must("minisign -G -W -p " + shell_quoted(key.public_file) + " -s " +
         shell_quoted(key.secret_file));
    key.pubkey = base64(read_file(key.public_file));
    return key;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, bool legacy,
                      const std::string& trusted_comment) {
    // The signature goes beside the secret key, not beside the signed file, so that file's folder
    // gains nothing. Keys in one folder share this path for the same file, so the old signature is
    // removed first and the text returned is from this run.
    const auto signature = key.secret_file.parent_path() / (file.filename().string() + ".minisig");
    std::filesystem::remove(signature);
    must(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
         shell_quoted(key.secret_file) + " -m " + shell_quoted(file) + " -x " +
         shell_quoted(signature) + " -t '" + trusted_comment + "'");
    return base64(read_file(signature));
}

TestCa make_test_ca(const std::filesystem::path& dir) {
    TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key";
    const auto request = dir / "server.csr";
    const auto extensions = dir / "server.ext";
    // Clients compare the address they connect to with this list, and url() uses the same address.
    // The extensions are passed when the certificate is signed, because openssl does not take them
    // from the request by default.
    write_file(extensions, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The order is fixed: the authority's own certificate, then the server's key and request, then
    // the authority signs that request. -nodes leaves the keys unencrypted, so nothing asks for a
    // password.
    must("openssl req -x509" + ec + " -keyout " + shell_quoted(ca_key) + " -out " +
         shell_quoted(ca.ca_file) + " -days 2 -subj '/CN=Velmora Test CA'");
    must("openssl req" + ec + " -keyout " + shell_quoted(ca.server_key) + " -out " +
         shell_quoted(request) + " -subj '/CN=127.0.0.1'");
    must("openssl x509 -req -in " + shell_quoted(request) + " -CA " + shell_quoted(ca.ca_file) +
         " -CAkey " + shell_quoted(ca_key) + " -CAcreateserial -days 2 -out " +
         shell_quoted(ca.server_cert) + " -extfile " + shell_quoted(extensions));
    return ca;
}

HttpsServer::HttpsServer(const TestCa& ca)
    : server_(ca.server_cert.c_str(), ca.server_key.c_str()) {
    if (!server_.is_valid()) {
        throw std::runtime_error("the HTTPS test server cannot load its certificate");
    }
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so redirects and 404 answers count as well. A redirect wins
        // over a body stored for the same path.
        ++requests_[request.path];
        if (auto moved = redirects_.find(request.path); moved != redirects_.end()) {
            response.set_redirect(moved->second, 302);
            return;
        }
        auto found = bodies_.find(request.path);
        if (found == bodies_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(found->second, "application/octet-stream");
    });
    server_.new_task_queue = [] { return new httplib::ThreadPool(1); };
    // Binding comes before the thread starts, so the port is known to url() once the constructor
    // returns. The wait below keeps requests, and the destructor's stop(), from arriving before
    // the server runs.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

HttpsServer::~HttpsServer() {
    // Stopping makes the listening call return; without it the join would wait forever. The join
    // ensures that no handler still uses the maps when they are destroyed.
    server_.stop();
    thread_.join();
}

// Can be called while the server runs: the next request for the path gets the new body.
void HttpsServer::serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
}

void HttpsServer::redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = std::move(location);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Looks up without inserting, so a path that was never requested gives 0 and leaves the map as
    // it is.
    auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
}

std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature, const std::string& target) {
    // The library reads a list of pairs that start with a string as an object. The extra braces
    // around the target are needed for that: without them, platforms would become an array of the
    // name and its entry.
    nlohmann::ordered_json manifest = {
        {"version", version},
        {"notes", "Fixes and improvements"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{target, {{"signature", signature}, {"url", url}}}}}};
    return manifest.dump();
}

}  // namespace velmora::testing
