#pragma once
// The debug form of a text in log lines and error texts: in double quotes,
// with quotes, backslashes and control characters escaped ("a\"b\n",
// "\u{1b}"), so that a value with a quote or a line break in it cannot make a
// line read as something else.

#include <string>
#include <string_view>

namespace velmora::logging {

std::string debug_quoted(std::string_view text);

}  // namespace velmora::logging
