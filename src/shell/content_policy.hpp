#pragma once
// The content-security policy every answer of the page scheme carries: the
// page runs only its own embedded scripts, connects only to the service's
// addresses it was built for, and holds no frame of anyone else.

#include <string>
#include <vector>

namespace velmora::shell {

// `script_hashes`: the embedded scripts' 'sha256-...' sources; `addresses`:
// the page's service addresses (empty ones are skipped; only their origins
// are named, so no key or path of them is in the policy).
std::string content_policy(const std::vector<std::string>& script_hashes,
                           const std::vector<std::string>& addresses);

// The policy of this build: its embedded scripts and its page addresses.
std::string built_content_policy(const std::vector<std::string>& script_hashes);

}  // namespace velmora::shell
