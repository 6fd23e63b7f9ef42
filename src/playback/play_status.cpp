/*
 * Turns a JSON integer into a play state, with one failure text for numbers outside a byte and
 * another for bytes that name no state.
 */
#include "playback/play_status.hpp"

#include <limits>
#include <string>

#include "jsonio/json_text.hpp"

namespace velmora::playback {

Result<PlayStatus> read_play_status(const nlohmann::json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // Tested before the unsigned read below, where -1 would wrap to a huge value.
        const bool negative = value.is_number_integer() && value.get<std::int64_t>() < 0;
        if (negative || value.get<std::uint64_t>() > std::numeric_limits<std::uint8_t>::max()) {
            return error("invalid value: " + jsonio::describe_found(value) + ", expected u8");
        }
        const auto number = value.get<std::uint64_t>();
        if (number < 1 || number > 4) {
            return error("invalid value: " + std::to_string(number) +
                         ", expected one of: 1, 2, 3, 4");
        }
        // The cast relies on the enumerators being exactly 1 to 4.
        return static_cast<PlayStatus>(number);
    }
    return error(jsonio::invalid_type(value, "u8"));
}

}  // namespace velmora::playback
