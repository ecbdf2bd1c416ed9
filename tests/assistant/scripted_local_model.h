#pragma once

// A local model for tests: it answers each call with the next step of its script and keeps every
// request it was given. Like a real runtime it refuses a conversation that does not fit its context:
// each message counts as its characters divided by 3, rounded up, and the reply's max_tokens count
// too. One test thread uses it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assistant/local_model.h"
#include "base/text.h"

namespace cairn::assistant::testing {

inline constexpr std::string_view kContextFullText = "test model: the conversation does not fit the context";
inline constexpr std::string_view kScriptEndedText = "test model: no reply left in the script";

struct ScriptedModelOptions {
  bool ready = true;
  std::uint64_t context_tokens = 100'000;
};

class ScriptedLocalModel final : public LocalModel {
 public:
  explicit ScriptedLocalModel(std::vector<Result<std::string>> script, ScriptedModelOptions options = {})
      : script_(std::move(script)), options_(options) {}

  bool ready() const override { return options_.ready; }
  std::uint64_t context_tokens() const override { return options_.context_tokens; }

  Result<std::string> generate(const LocalGenerateRequest& request) override {
    calls_.push_back(request);
    if (conversation_tokens(request) > options_.context_tokens) return Error{std::string(kContextFullText)};
    if (next_ == script_.size()) {
      ADD_FAILURE() << "the model was asked more often than its script answers";
      return Error{std::string(kScriptEndedText)};
    }
    return script_[next_++];
  }

  const std::vector<LocalGenerateRequest>& calls() const { return calls_; }

  static std::uint64_t conversation_tokens(const LocalGenerateRequest& request) {
    std::uint64_t tokens = request.max_tokens;
    for (const LocalMessage& message : request.messages) tokens += (count_chars(message.content) + 2) / 3;
    return tokens;
  }

 private:
  std::vector<Result<std::string>> script_;
  ScriptedModelOptions options_;
  std::size_t next_ = 0;
  std::vector<LocalGenerateRequest> calls_;
};

}  // namespace cairn::assistant::testing
