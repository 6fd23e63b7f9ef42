/*
 * Turns file-system errors and plain texts into the detailed form used in logs and answers, and
 * reports failed catalogue changes. The errno and error_code versions meet in one function that
 * adds a kind name, and both public saved overloads pass through one helper that logs a failure
 * and hands the outcome back, so callers can test it in place.
 */
#include "download_manager/error_text.hpp"
#include "logging/debug_text.hpp"
#include "logging/logger.hpp"

#include <cerrno>
#include <utility>

namespace velmora::download_manager {
namespace {

// The kind names of the errors a file-system call here can meet.
const char* kind_of(int code) {
    static constexpr std::pair<int, const char*> kKinds[] = {
        {ENOENT, "NotFound"},
        {EACCES, "PermissionDenied"},
        {EPERM, "PermissionDenied"},
        {EEXIST, "AlreadyExists"},
        {ENOTDIR, "NotADirectory"},
        {EISDIR, "IsADirectory"},
        {ENOTEMPTY, "DirectoryNotEmpty"},
        {EROFS, "ReadOnlyFilesystem"},
        {ENOSPC, "StorageFull"},
        {EDQUOT, "FilesystemQuotaExceeded"},
        {EBUSY, "ResourceBusy"},
        {ENAMETOOLONG, "InvalidFilename"},
        {EINVAL, "InvalidInput"},
        {EINTR, "Interrupted"},
        {EIO, "Other"},
    };
    // The names are not unique, as EACCES and EPERM share one; a code outside the table falls
    // through to "Uncategorized".
    for (const auto& [value, name] : kKinds) {
        if (value == code) {
            return name;
        }
    }
    return "Uncategorized";
}

}  // namespace

std::string detailed(const std::error_code& error) {
    // The kind table holds errno values, so a code from another category is described by its
    // message alone.
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return detailed(error.message());
    }
    return "Os { code: " + std::to_string(error.value()) + ", kind: " + kind_of(error.value()) +
           ", message: " + logging::debug_quoted(error.message()) + " }";
}

std::string detailed_errno(int error_number) {
    return detailed(std::error_code(error_number, std::generic_category()));
}

std::string detailed(std::string_view text) {
    return logging::debug_quoted(std::string(text));
}

namespace {

// The failure pointer is null on success and is read only in the failed branch.
bool saved(bool ok, const std::string* failure, std::string_view what) {
    if (!ok) {
        logging::logger("download_manager")->error("Failed to {}: {}", what, detailed(*failure));
    }
    return ok;
}

}  // namespace

bool saved(const Status& outcome, std::string_view what) {
    return saved(outcome.ok(), outcome.ok() ? nullptr : &outcome.error(), what);
}

// Success means that the change was stored, not that the value is true: a result holding false
// still counts as saved.
bool saved(const Result<bool>& outcome, std::string_view what) {
    return saved(outcome.ok(), outcome.ok() ? nullptr : &outcome.error(), what);
}

}  // namespace velmora::download_manager
