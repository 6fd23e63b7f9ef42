#pragma once
// Which plugin commands a page may call, fixed at build time. A command key
// is "plugin:<plugin>|<command>"; window "main" is granted the default sets
// of the core modules and plugins, and of the process plugin only restart.

#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace velmora::context {

enum class ExecutionContext { Local, Remote };

struct Grant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;   // glob patterns on the window label
    std::vector<std::string> webviews;  // glob patterns on the web view label
};

// Who is calling: the page's window and web view, and whether the page is
// the program's own.
struct Caller {
    std::string window;
    std::string webview;
    ExecutionContext context = ExecutionContext::Local;
};

struct ScopeValues {
    std::vector<std::string> allow;  // e.g. "https://*"
    std::vector<std::string> deny;
};

class Authority {
  public:
    // Allowed when a matching allow entry exists and no matching deny entry.
    // Refused with "Command <key> not allowed by ACL".
    Status check(const std::string& command, const Caller& caller) const;

    const std::map<std::string, std::vector<Grant>>& allowed() const { return allowed_; }
    const std::map<std::string, std::vector<Grant>>& denied() const { return denied_; }
    // Global scope of a plugin ("opener", "fs"); empty when it has none.
    ScopeValues scope(const std::string& plugin) const;

  private:
    friend Result<Authority> build_authority();
    std::map<std::string, std::vector<Grant>> allowed_;
    std::map<std::string, std::vector<Grant>> denied_;
    std::map<std::string, ScopeValues> scopes_;
};

Result<Authority> build_authority();

}  // namespace velmora::context
