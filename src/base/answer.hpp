#pragma once
// What a call of the page is answered with, whichever layer answers it: the
// command's JSON value, or the error text the page's promise rejects with.

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace velmora {

using Answer = Result<nlohmann::ordered_json>;

}  // namespace velmora
