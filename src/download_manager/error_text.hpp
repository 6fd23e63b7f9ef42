#pragma once
// The detailed form of errors in this module's failure texts and log lines:
// an operating-system error shows its code, kind and message; an error made
// of a text shows that text in double quotes.

#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace velmora::download_manager {

// Os { code: 13, kind: PermissionDenied, message: "Permission denied" }
std::string detailed(const std::error_code& error);
// Same, for errno.
std::string detailed_errno(int error_number);
// "text"
std::string detailed(std::string_view text);

// Logs a catalogue change that failed (`what` names it); true when it did not.
bool saved(const Status& outcome, std::string_view what);
bool saved(const Result<bool>& outcome, std::string_view what);

}  // namespace velmora::download_manager
