#pragma once
// The console's input: one JSON object per line.
//
//   {"id": <any>, "cmd": "<name>", "args": {...}}  -> {"id": <same>, "ok": <answer>}
//                                                    or {"id": <same>, "error": "<text>"}
//   {"notify": "interruption", "type": n, "option": n}  posts an audio-session
//                                                    interruption notification
//
// Answers are written as they complete, so their order is not the input's.

#include <functional>
#include <istream>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "line_writer.hpp"

namespace velmora::console {

// Posts an interruption notification with this user info.
using PostInterruption = std::function<void(nlohmann::json user_info)>;

// Reads `in` to its end, then waits until every call has answered.
void run_request_loop(std::istream& in, const commands::Dispatcher& dispatcher,
                      const PostInterruption& post_interruption,
                      const std::shared_ptr<LineWriter>& out);

}  // namespace velmora::console
