#pragma once
// A part of the shell that the application registers by name; initialised in
// registration order when the application starts, before the window exists.

#include <string>

#include "base/result.hpp"

namespace velmora::shell {

class AppShell;

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Registers the plugin's commands and hooks with the shell.
    virtual Status init(AppShell& shell) = 0;
};

}  // namespace velmora::shell
