#pragma once
// The answer to one call of the page: resolves or rejects the page's promise.
// Copyable and callable from any thread; the first answer wins. A call whose
// every copy is dropped unanswered is rejected, so no promise hangs.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/answer.hpp"
#include "base/result.hpp"

namespace velmora::shell {

class Reply {
  public:
    using Deliver = std::function<void(Answer)>;

    explicit Reply(Deliver deliver);

    void resolve(nlohmann::ordered_json value) const { answer(std::move(value)); }
    void reject(std::string text) const { answer(error(std::move(text))); }
    void answer(Answer answer) const;

  private:
    struct State {
        std::mutex mutex;
        Deliver deliver;  // empty once answered
        ~State();
    };
    std::shared_ptr<State> state_;
};

}  // namespace velmora::shell
