#pragma once
// libcurl's process-wide set-up, done once for every module that uses it.

#include "base/result.hpp"

namespace velmora::http {

// Runs curl_global_init the first time it is called and answers its outcome
// every time. Call it before any libcurl handle is made; start-up calls it
// before any thread exists, since libcurl's set-up of OpenSSL is not safe to
// race with.
Status global_init();

}  // namespace velmora::http
