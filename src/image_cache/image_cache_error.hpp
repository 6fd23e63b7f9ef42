#pragma once
// The failures of the artwork cache, with the texts the logs show.

#include <cstdint>
#include <string>
#include <system_error>

namespace velmora::image_cache {

class ImageCacheError {
  public:
    enum class Kind : std::uint8_t {
        IoError,
        NetworkError,
        InvalidUrl,
        CacheFull,
        CacheDirError,
        ClientError,
    };

    ImageCacheError() = default;
    ImageCacheError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    // An operating-system failure: "<message> (os error <code>)".
    static ImageCacheError io(const std::error_code& code);
    static ImageCacheError io_errno(int code);
    static ImageCacheError network(std::string text) {
        return {Kind::NetworkError, std::move(text)};
    }
    static ImageCacheError cache_full(std::string text) {
        return {Kind::CacheFull, std::move(text)};
    }
    static ImageCacheError cache_dir(std::string text) {
        return {Kind::CacheDirError, std::move(text)};
    }
    static ImageCacheError client(std::string text) { return {Kind::ClientError, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The carried text without its prefix.
    const std::string& text() const { return text_; }
    // "IO error: ...", "Network error: ...", "Cache full: ...", ...
    std::string display() const;
    // The member's name and its quoted text: CacheFull("Could not free enough space in cache").
    std::string debug() const;

  private:
    Kind kind_ = Kind::IoError;
    std::string text_;
};

}  // namespace velmora::image_cache
