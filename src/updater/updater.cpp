/*
 * Takes an update from a manifest address to a replaced program file. Updater::check reads the
 * manifest into memory and picks an offer, download streams that offer's package into a temporary
 * file in the program's directory and verifies it there, and install renames the file over the
 * program. Both transfers share one fetch helper, which sets the protocol, size and time limits.
 * Failures travel as error values, and the temporary file belongs to the DownloadedPackage. The
 * remaining functions find the running program, test whether it can be started and replace the
 * process; running_program has to be called once before an install.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "fileio/temp_file.hpp"
#include "http/fetch.hpp"
#include "http/url.hpp"
#include "logging/logger.hpp"

namespace velmora::updater {
namespace {

// The manifest is collected in memory, so this bound (1,048,576 bytes) also limits the text that a
// check has to hold and parse.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// A transfer that moves no byte for this long is given up.
constexpr std::chrono::seconds kStallTimeout{30};

bool is_https(const std::string& url) {
    return url.rfind("https://", 0) == 0 && http::is_valid_url(url);
}

// One HTTPS GET whose body goes to `sink`. Only HTTPS, redirects included.
Status fetch(const std::string& url, const UpdaterConfig& config, std::uint64_t limit,
             const http::BodySink& sink, const Progress* progress) {
    // The error texts below quote this redacted form, because they travel on into logs and replies
    // to the page.
    const std::string shown = http::redact_url(url);
    if (!is_https(url)) {
        return error("refusing to fetch " + shown + ": updates are fetched over HTTPS only");
    }
    http::FetchRequest request;
    request.url = url;
    // Both protocol settings are needed: is_https has seen only the first address, while a
    // redirect names a new one.
    request.protocols = "https";
    request.redirect_protocols = "https";
    request.max_redirects = 5;
    request.connect_timeout = kConnectTimeout;
    request.stall_timeout = kStallTimeout;
    request.max_bytes = limit;
    request.user_agent = "Velmora/" + config.current_version;
    request.ca_file = config.ca_file;
    auto status = http::fetch(request, sink, progress != nullptr ? *progress : Progress{});
    if (!status) {
        switch (status.error().kind) {
            case http::FetchError::Kind::Setup:
                return error("cannot initialise libcurl");
            case http::FetchError::Kind::TooLarge:
                return error("the answer from " + shown + " is larger than " +
                             std::to_string(limit) + " bytes");
            case http::FetchError::Kind::Transfer:
                return error("cannot fetch " + shown + ": " + status.error().text);
        }
    }
    // This test comes after the body has gone to `sink`, so the text of a 404 answer may already
    // be there. Callers may use what the sink collected only when fetch succeeds.
    if (*status < 200 || *status > 299) {
        return error("the update server answered " + std::to_string(*status) + " for " + shown);
    }
    return {};
}

// Packages are downloaded next to the program under ".<program>.update-"
// followed by six characters chosen by mkstemp.
std::string package_prefix(const std::filesystem::path& program) {
    return "." + program.filename().string() + ".update-";
}
constexpr std::size_t kUniqueSuffixLength = 6;

// A package left by a run that ended during a download (a crash, a power
// cut): up to hundreds of MB that nothing else would ever remove. No download
// runs yet when this is called at start.
void remove_stale_packages(const std::filesystem::path& program) {
    if (program.empty()) {
        return;
    }
    const auto prefix = package_prefix(program);
    std::error_code ec;
    // Given `ec`, a directory that cannot be opened yields an end iterator and the loop does not
    // run, so a failed clean-up does not stop the updater from being created.
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path(), ec)) {
        const auto name = entry.path().filename().string();
        // Length and prefix must both match. For a program named "velmora" the prefix
        // ".velmora.update-" has 16 characters, so only names of exactly 22 qualify and a longer
        // name with the same start is kept.
        if (name.size() != prefix.size() + kUniqueSuffixLength || name.rfind(prefix, 0) != 0 ||
            !entry.is_regular_file(ec)) {
            continue;
        }
        // remove returns false without setting `ec` when the file has meanwhile gone; neither
        // message is logged then.
        if (std::filesystem::remove(entry.path(), ec)) {
            logging::logger("updater")->info("Removed an unfinished update package \"{}\"",
                                             entry.path().string());
        } else if (ec) {
            logging::logger("updater")->warn(
                "Cannot remove the unfinished update package \"{}\": {}", entry.path().string(),
                ec.message());
        }
    }
}

}  // namespace

// An empty endpoint or key is accepted, so a build without update settings still gets an Updater;
// check() then refuses for either, download() for a missing key. Both settings are validated
// before the clean-up, so a rejected configuration removes no files.
Result<std::shared_ptr<Updater>> Updater::create(UpdaterConfig config) {
    if (!config.endpoint.empty() && !is_https(config.endpoint)) {
        return error("the update endpoint must be an HTTPS address: " +
                     http::redact_url(config.endpoint));
    }
    std::optional<PublicKey> key;
    if (!config.pubkey.empty()) {
        auto parsed = parse_public_key(config.pubkey);
        if (!parsed) {
            return error(parsed.error());
        }
        key = *parsed;
    }
    remove_stale_packages(config.program);
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<Updater>(new Updater(std::move(config), key));
}

// An empty optional is a success that means no update is offered; an error means that the question
// could not be answered.
Result<std::optional<Update>> Updater::check() const {
    if (config_.endpoint.empty()) {
        return error("no update endpoint is configured");
    }
    if (!key_) {
        // Without a key no package could be accepted: do not offer one.
        return error("no update public key is configured");
    }
    logging::logger("updater")->info("Checking for updates at {}",
                                     http::redact_url(config_.endpoint));
    std::string body;
    auto fetched = fetch(
        config_.endpoint, config_, kMaxManifestBytes,
        [&body](std::string_view piece) {
            body.append(piece);
            return true;
        },
        nullptr);
    if (!fetched) {
        return error(fetched.error());
    }
    auto manifest = parse_manifest(body);
    if (!manifest) {
        return error(manifest.error());
    }
    auto update = choose_update(*manifest, config_.current_version, config_.target);
    if (!update) {
        return error(update.error());
    }
    if (*update) {
        logging::logger("updater")->info("Update {} is available (running {})", (*update)->version,
                                         config_.current_version);
    } else {
        logging::logger("updater")->info("No update: the manifest offers {} and {} is running",
                                         manifest->version, config_.current_version);
    }
    return update;
}

// The refusals that need no network come first: a missing key, a malformed signature or an
// unusable program path costs no transfer.
Result<DownloadedPackage> Updater::download(const Update& update, const Progress& progress) const {
    if (!key_) {
        return error("no update public key is configured");
    }
    auto signature = parse_signature(update.package.signature);
    if (!signature) {
        return error(signature.error());
    }
    // running_program() is empty when its link could not be read, and a relative path would depend
    // on the working directory. The package has to sit in the program's own directory because a
    // rename cannot cross file systems.
    if (!config_.program.is_absolute()) {
        return error("cannot find the running program's file");
    }
    // Only for us until it is installed; removed on every failure below.
    auto file =
        fileio::TempFile::create(config_.program.parent_path(), package_prefix(config_.program));
    if (!file) {
        return error("cannot create a file next to the program \"" +
                     config_.program.parent_path().string() +
                     "\": " + std::strerror(file.error().code));
    }
    DownloadedPackage package(std::move(*file));
    logging::logger("updater")->info("Downloading update {} from {}", update.version,
                                     http::redact_url(update.package.url));
    auto fetched = fetch(
        update.package.url, config_, config_.max_package_bytes,
        [&package](std::string_view piece) { return package.file().write(piece).ok(); }, &progress);
    // verify_file reads the package by its path, so everything written must have reached the file
    // before that call.
    const auto synced = package.file().flush();
    if (!fetched) {
        return error(fetched.error());
    }
    if (!synced) {
        return error("cannot write the update package: " +
                     std::string(std::strerror(synced.error().code)));
    }
    const auto& path = package.path();
    // The order matters: the trusted comment is proven only once verify_file has succeeded. The
    // second check then sets that comment against the offered and the running version, so a
    // genuine signature alone is not enough.
    auto accepted = verify_file(path, *signature, *key_);
    if (accepted) {
        accepted = check_signed_version(signature->trusted_comment, update.version,
                                        config_.current_version);
    }
    if (!accepted) {
        logging::logger("updater")->error("Refused update {}: {}", update.version,
                                          accepted.error());
        return error(accepted.error());
    }
    logging::logger("updater")->info("The signature of update {} verifies", update.version);
    return package;
}

// Nothing is verified here, so `package` must come from download(). The path replaced is the
// configured one, whatever the process was started from.
Status Updater::install(DownloadedPackage& package) const {
    // Mode 0755 lets the owner write and everybody read and run the new program.
    auto installed = package.file().commit(config_.program, 0755, true);
    if (!installed) {
        const std::string reason = std::strerror(installed.error().code);
        if (installed.error().step == fileio::FileError::Step::Rename) {
            return error("cannot replace the program \"" + config_.program.string() +
                         "\": " + reason);
        }
        return error("cannot make the update package executable: " + reason);
    }
    logging::logger("updater")->info("Installed the update at \"{}\"", config_.program.string());
    return {};
}

// `package` is local, so when install fails its temporary file is removed on return and another
// attempt downloads again.
Status Updater::download_and_install(const Update& update, const Progress& progress) const {
    auto package = download(update, progress);
    if (!package) {
        return error(package.error());
    }
    return install(*package);
}

// The static's initialiser runs once, even when threads race to the first call. If the link cannot
// be read the result is an empty path, and it stays empty for the life of the process.
const std::filesystem::path& running_program() {
    static const std::filesystem::path program = [] {
        std::error_code failed;
        std::string path = std::filesystem::read_symlink("/proc/self/exe", failed).string();
        constexpr std::string_view kDeleted = " (deleted)";
        // Linux appends this marker to the link's text once the file has been unlinked or renamed
        // over. "/opt/velmora (deleted)" has 22 characters and is cut to the 12 of "/opt/velmora",
        // where the new program would be.
        if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
            path.resize(path.size() - kDeleted.size());
        }
        return std::filesystem::path(path);
    }();
    return program;
}

namespace {

// /proc/self/exe would start the file this process was loaded from even
// after an install renamed a new program over it: start the path instead.
std::filesystem::path program_to_relaunch() {
    // The link is the fallback for the case where its target could not be read at start.
    return running_program().empty() ? std::filesystem::path("/proc/self/exe") : running_program();
}

// The first bytes of a file the kernel can start.
bool starts_like_a_program(const std::filesystem::path& program) {
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    // A failed read (-1) and an empty file both give an empty view, which matches neither form
    // below.
    const std::string_view got(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    // The literal is split because "E" is a hexadecimal digit and would otherwise be taken into
    // the \x7f escape.
    return got == std::string_view(
                      "\x7f"
                      "ELF",
                      4) ||
           got.starts_with("#!");
}

}  // namespace

std::string RelaunchError::text() const {
    return "cannot restart \"" + program.string() + "\": " + reason;
}

Result<void, RelaunchError> check_relaunch(const std::filesystem::path& program) {
    std::error_code failed;
    // The file type is tested before the permission because access() with X_OK also succeeds for a
    // directory that may be searched. A directory leaves `failed` clear and so gets the fixed
    // text.
    if (!std::filesystem::is_regular_file(program, failed)) {
        return unexpected(
            RelaunchError{program, failed ? failed.message() : std::string("not a regular file")});
    }
    if (::access(program.c_str(), X_OK) != 0) {
        return unexpected(RelaunchError{program, std::strerror(errno)});
    }
    if (!starts_like_a_program(program)) {
        // ENOEXEC is what execv itself reports for a format it does not recognise, so the reason
        // reads the same as a real failure.
        return unexpected(RelaunchError{program, std::strerror(ENOEXEC)});
    }
    return {};
}

Result<void, RelaunchError> check_relaunch() {
    return check_relaunch(program_to_relaunch());
}

// `args` is the whole list, the program's own name included: {"velmora", "--quiet"} becomes two
// pointers and the closing null that execv requires.
RelaunchError relaunch(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // execv takes pointers to mutable characters, hence the copy. `argv` points into these
    // strings, so `kept` must stay unchanged until the call.
    std::vector<std::string> kept = args;
    for (auto& arg : kept) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // A successful execv runs no destructors or exit handlers, so log lines and stdio output still
    // buffered would be lost without these two flushes.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    RelaunchError failed{program, std::strerror(errno)};
    logging::logger("updater")->error("Restart failed: {}", failed.text());
    return failed;
}

RelaunchError relaunch(const std::vector<std::string>& args) {
    return relaunch(program_to_relaunch(), args);
}

}  // namespace velmora::updater
