#pragma once
// The self-updater: reads the update manifest over HTTPS, downloads the
// package next to the running program, accepts it only when its minisign
// signature verifies against the configured key, and installs it by renaming
// it over the program. All calls block: run them off the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fileio/temp_file.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"

namespace velmora::updater {

// Where a test points the updater at a certificate authority of its own.
inline constexpr const char* kCaFileVariable = "VELMORA_UPDATER_CA_FILE";

struct UpdaterConfig {
    std::string endpoint;  // HTTPS address of the manifest
    std::string pubkey;    // base64 minisign public-key file; never logged
    std::string current_version;
    std::string target = kTarget;
    std::filesystem::path program;  // the file an install replaces
    // Extra certificate authorities (PEM) trusted for the manifest and the
    // package, on top of the system's.
    std::optional<std::filesystem::path> ca_file;
    std::uint64_t max_package_bytes = 512ull << 20;
};

// A verified package in a temporary file next to the program. Removed when
// dropped unless it was installed.
class DownloadedPackage {
  public:
    explicit DownloadedPackage(fileio::TempFile file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_.path(); }
    fileio::TempFile& file() { return file_; }

  private:
    fileio::TempFile file_;
};

// Bytes received so far and the total when the server announced it.
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

class Updater {
  public:
    // Fails when the build's settings cannot work: an endpoint that is not
    // HTTPS, or a key that is not a minisign public key.
    static Result<std::shared_ptr<Updater>> create(UpdaterConfig config);

    const UpdaterConfig& config() const { return config_; }

    // The newer update the manifest offers, if any.
    Result<std::optional<Update>> check() const;
    // Downloads the package and verifies its signature.
    Result<DownloadedPackage> download(const Update& update, const Progress& progress = {}) const;
    // Makes the package executable and renames it over the program.
    Status install(DownloadedPackage& package) const;
    Status download_and_install(const Update& update, const Progress& progress = {}) const;

  private:
    Updater(UpdaterConfig config, std::optional<PublicKey> key)
        : config_(std::move(config)), key_(key) {}

    UpdaterConfig config_;
    std::optional<PublicKey> key_;
};

// The running program's file, read once at first call: call it at start,
// before an install can replace the file.
const std::filesystem::path& running_program();

// Why a fresh run of the program cannot start (the running program then
// goes on as it is).
struct RelaunchError {
    std::filesystem::path program;
    std::string reason;  // the system's text, e.g. "Permission denied"
    std::string text() const;
};

// Whether `program` can be started: a regular file we may execute that holds
// a program (an ELF image or a script's "#!"). Read before the running
// program tears itself down, so that a restart that cannot happen is refused
// while the page is still there to be told.
Result<void, RelaunchError> check_relaunch(const std::filesystem::path& program);
Result<void, RelaunchError> check_relaunch();  // the running program's file

// Replaces the process with a fresh run of `program` (the running program's
// file unless given, which an install may have replaced), with `args` as its
// argument list. Returns only when that fails, with the reason.
[[nodiscard]] RelaunchError relaunch(const std::filesystem::path& program,
                                     const std::vector<std::string>& args);
[[nodiscard]] RelaunchError relaunch(const std::vector<std::string>& args);

}  // namespace velmora::updater
