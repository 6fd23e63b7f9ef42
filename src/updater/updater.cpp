#include "updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <spdlog/spdlog.h>

#include "logging/logger.hpp"
#include "net/url.hpp"

namespace velmora::updater {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr long kConnectTimeoutMs = 10'000;
// A transfer that moves no byte for this long is given up.
constexpr long kStallSeconds = 30;

std::shared_ptr<spdlog::logger> log() {
    return logging::logger("updater");
}

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool is_https(const std::string& url) {
    return url.rfind("https://", 0) == 0 && net::is_valid_url(url);
}

struct Transfer {
    CURL* curl = nullptr;
    std::function<bool(const char*, std::size_t)> sink;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    const Progress* progress = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* raw) {
    auto* transfer = static_cast<Transfer*>(raw);
    const std::size_t length = size * count;
    if (transfer->received + length > transfer->limit) {
        transfer->too_large = true;
        return 0;
    }
    if (!transfer->sink(data, length)) {
        return 0;
    }
    transfer->received += length;
    if (transfer->progress != nullptr && *transfer->progress) {
        curl_off_t total = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        (*transfer->progress)(transfer->received,
                              total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
    return length;
}

// One HTTPS GET whose body goes to `sink`. Only HTTPS, redirects included.
Status fetch(const std::string& url, const UpdaterConfig& config, std::uint64_t limit,
             std::function<bool(const char*, std::size_t)> sink, const Progress* progress) {
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const std::string shown = net::redact_url(url);
    if (!curl_ready) {
        return error("cannot initialise libcurl");
    }
    if (!is_https(url)) {
        return error("refusing to fetch " + shown + ": updates are fetched over HTTPS only");
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return error("cannot initialise libcurl");
    }
    Transfer transfer{curl.get(), std::move(sink), limit, 0, false, progress};
    char failure[CURL_ERROR_SIZE] = {};
    const std::string agent = "Velmora/" + config.current_version;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, failure);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (config.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_file->c_str());
    }
    const CURLcode code = curl_easy_perform(h);
    if (transfer.too_large) {
        return error("the answer from " + shown + " is larger than " + std::to_string(limit) +
                     " bytes");
    }
    if (code != CURLE_OK) {
        return error("cannot fetch " + shown + ": " +
                     (failure[0] != '\0' ? std::string(failure) : curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return error("the update server answered " + std::to_string(status) + " for " + shown);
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
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path(), ec)) {
        const auto name = entry.path().filename().string();
        if (name.size() != prefix.size() + kUniqueSuffixLength || name.rfind(prefix, 0) != 0 ||
            !entry.is_regular_file(ec)) {
            continue;
        }
        if (std::filesystem::remove(entry.path(), ec)) {
            log()->info("Removed an unfinished update package \"{}\"", entry.path().string());
        } else if (ec) {
            log()->warn("Cannot remove the unfinished update package \"{}\": {}",
                        entry.path().string(), ec.message());
        }
    }
}

// A new, empty file next to the program, only for us.
Result<std::pair<int, std::filesystem::path>> temp_file_next_to(
    const std::filesystem::path& program) {
    std::string pattern = (program.parent_path() / (package_prefix(program) + "XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return error(system_error("cannot create a file next to the program \"" +
                                  program.parent_path().string() + "\""));
    }
    return std::pair{fd, std::filesystem::path(pattern)};
}

bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : path_(std::move(other.path_)) {
    other.path_.clear();
}

DownloadedPackage::~DownloadedPackage() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

Result<std::shared_ptr<Updater>> Updater::create(UpdaterConfig config) {
    if (!config.endpoint.empty() && !is_https(config.endpoint)) {
        return error("the update endpoint must be an HTTPS address: " +
                     net::redact_url(config.endpoint));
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
    return std::shared_ptr<Updater>(new Updater(std::move(config), key));
}

Result<std::optional<Update>> Updater::check() const {
    if (config_.endpoint.empty()) {
        return error("no update endpoint is configured");
    }
    if (!key_) {
        // Without a key no package could be accepted: do not offer one.
        return error("no update public key is configured");
    }
    log()->info("Checking for updates at {}", net::redact_url(config_.endpoint));
    std::string body;
    auto fetched = fetch(
        config_.endpoint, config_, kMaxManifestBytes,
        [&body](const char* data, std::size_t length) {
            body.append(data, length);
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
        log()->info("Update {} is available (running {})", (*update)->version,
                    config_.current_version);
    } else {
        log()->info("No update: the manifest offers {} and {} is running", manifest->version,
                    config_.current_version);
    }
    return update;
}

Result<DownloadedPackage> Updater::download(const Update& update, const Progress& progress) const {
    if (!key_) {
        return error("no update public key is configured");
    }
    auto signature = parse_signature(update.package.signature);
    if (!signature) {
        return error(signature.error());
    }
    if (!config_.program.is_absolute()) {
        return error("cannot find the running program's file");
    }
    auto temp = temp_file_next_to(config_.program);
    if (!temp) {
        return error(temp.error());
    }
    auto [fd, path] = *temp;
    DownloadedPackage package(path);  // removes the file on every failure below
    log()->info("Downloading update {} from {}", update.version,
                net::redact_url(update.package.url));
    auto fetched = fetch(
        update.package.url, config_, config_.max_package_bytes,
        [fd = fd](const char* data, std::size_t length) { return write_all(fd, data, length); },
        &progress);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!fetched) {
        return error(fetched.error());
    }
    if (!synced) {
        return error(system_error("cannot write the update package"));
    }
    if (auto verified = verify_file(path, *signature, *key_); !verified) {
        log()->error("Refused update {}: {}", update.version, verified.error());
        return error(verified.error());
    }
    log()->info("The signature of update {} verifies", update.version);
    return package;
}

Status Updater::install(DownloadedPackage& package) const {
    if (::chmod(package.path().c_str(), 0755) != 0) {
        return error(system_error("cannot make the update package executable"));
    }
    if (::rename(package.path().c_str(), config_.program.c_str()) != 0) {
        return error(
            system_error("cannot replace the program \"" + config_.program.string() + "\""));
    }
    package.release();
    sync_directory(config_.program.parent_path());
    log()->info("Installed the update at \"{}\"", config_.program.string());
    return {};
}

Status Updater::download_and_install(const Update& update, const Progress& progress) const {
    auto package = download(update, progress);
    if (!package) {
        return error(package.error());
    }
    return install(*package);
}

const std::filesystem::path& running_program() {
    static const std::filesystem::path program = [] {
        std::error_code failed;
        std::string path = std::filesystem::read_symlink("/proc/self/exe", failed).string();
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
            path.resize(path.size() - kDeleted.size());
        }
        return std::filesystem::path(path);
    }();
    return program;
}

void relaunch(const std::vector<std::string>& args) {
    // /proc/self/exe would start the file this process was loaded from even
    // after an install renamed a new program over it: start the path instead.
    const std::string program =
        running_program().empty() ? std::string("/proc/self/exe") : running_program().string();
    std::vector<char*> argv;
    std::vector<std::string> kept = args;
    for (auto& arg : kept) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    std::perror("restart failed");
    std::_Exit(1);
}

}  // namespace velmora::updater
