/*
 * Builds the configuration, asset table, package information and authority in turn and returns
 * them as one AppContext; the first step that fails ends the build with its error.
 */
#include "context/app_context.hpp"

namespace velmora::context {

Result<AppContext> build_context() {
    auto config = build_config();
    if (!config) {
        return error(config.error());
    }
    EmbeddedAssets assets(embedded_asset_table());
    auto package = build_package_info(*config);
    if (!package) {
        return error(package.error());
    }
    auto authority = build_authority();
    if (!authority) {
        return error(authority.error());
    }
    return AppContext{std::move(*config), assets, std::move(*package), std::move(*authority)};
}

}  // namespace velmora::context
