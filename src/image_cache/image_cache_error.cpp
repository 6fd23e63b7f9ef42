/*
 * Builds artwork cache errors from system codes and renders them as text. The stored text carries
 * no prefix; display and debug add theirs from the one table in names, so both follow the same
 * kind.
 */
#include "image_cache/image_cache_error.hpp"
#include "logging/debug_text.hpp"

#include <nlohmann/json.hpp>

namespace velmora::image_cache {
namespace {

struct KindNames {
    const char* member;
    const char* prefix;
};

KindNames names(ImageCacheError::Kind kind) {
    // There is no default label, so compilers can warn when a new Kind lacks a case; the return
    // after the switch covers values outside the enum.
    switch (kind) {
        case ImageCacheError::Kind::IoError:
            return {"IoError", "IO error: "};
        case ImageCacheError::Kind::NetworkError:
            return {"NetworkError", "Network error: "};
        case ImageCacheError::Kind::InvalidUrl:
            return {"InvalidUrl", "Invalid URL: "};
        case ImageCacheError::Kind::CacheFull:
            return {"CacheFull", "Cache full: "};
        case ImageCacheError::Kind::CacheDirError:
            return {"CacheDirError", "Cache directory error: "};
        case ImageCacheError::Kind::ClientError:
            return {"ClientError", "Client error: "};
    }
    return {"IoError", "IO error: "};
}

}  // namespace

ImageCacheError ImageCacheError::io(const std::error_code& code) {
    return {Kind::IoError, code.message() + " (os error " + std::to_string(code.value()) + ")"};
}

ImageCacheError ImageCacheError::io_errno(int code) {
    // The generic category reads the number as an errno value: on Linux, 2 displays as "IO error:
    // No such file or directory (os error 2)".
    return io(std::error_code(code, std::generic_category()));
}

std::string ImageCacheError::display() const {
    return names(kind_).prefix + text_;
}

std::string ImageCacheError::debug() const {
    return std::string(names(kind_).member) + "(" + logging::debug_quoted(text_) + ")";
}

}  // namespace velmora::image_cache
