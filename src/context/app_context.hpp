#pragma once
// Everything fixed at build time, put together once at start: configuration,
// package information, access grants and the embedded page.

#include "base/result.hpp"
#include "context/acl.hpp"
#include "context/app_config.hpp"
#include "context/embedded_assets.hpp"

namespace velmora::context {

struct AppContext {
    AppConfig config;
    EmbeddedAssets assets;
    PackageInfo package;
    Authority authority;
};

// The generated table of the page's files (library velmora::app_context).
AssetTable embedded_asset_table();

// Assembles the context in the documented order; fails only when a
// build-time constant does not parse.
Result<AppContext> build_context();

}  // namespace velmora::context
