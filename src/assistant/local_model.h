#pragma once

// The local language model as the notes assistant sees it: every model-driven step of an answer
// (question classification, the overview answer, the notes answer, the general-knowledge answer,
// their one retry, and the caretaker's interpretation) asks it for a reply to a short conversation
// through local_generate, and nothing else reaches a model. This build has no local model: the model
// it opens is never ready, has no context and fails every call with kLocalAiOffText, and the status
// command reports every flag false. Tests put a scripted model behind the same interface.
//
// A model is made for one request and its calls come one after another, so an implementation need
// not guard itself against concurrent calls; this build's model holds no state and any thread may
// call it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/records.h"
#include "base/json_read.h"
#include "base/result.h"

namespace cairn::assistant {

// Who speaks a message of the conversation.
enum class LocalRole : std::uint8_t { kSystem, kUser, kAssistant };

// "system", "user" or "assistant", the names a model runtime knows the roles by.
std::string_view role_text(LocalRole role);

struct LocalMessage {
  LocalRole role = LocalRole::kUser;
  std::string content = {};

  bool operator==(const LocalMessage&) const = default;
};

// One call. A conversation starts with one system and one user message; a retry sends the same two,
// then the previous reply as kAssistant and the correction as kUser.
struct LocalGenerateRequest {
  std::vector<LocalMessage> messages = {};
  std::uint32_t max_tokens = 0;           // upper bound of the generated tokens
  std::optional<float> temperature = {};  // absent for the caretaker
  std::optional<json> schema = {};        // the shape the reply must follow; only the caretaker sends one

  bool operator==(const LocalGenerateRequest&) const = default;
};

// The settings of the assistant's calls. The answers (notes, overview, general) share one budget and
// sampling; their retry is deterministic, because it must fix the named problems, not try its luck.
inline constexpr std::uint32_t kAnswerMaxTokens = 700;
inline constexpr float kAnswerTemperature = 0.2f;
inline constexpr float kRetryTemperature = 0.0f;
// A classification reply is one word.
inline constexpr std::uint32_t kClassifyMaxTokens = 6;
inline constexpr float kClassifyTemperature = 0.0f;
inline constexpr std::uint32_t kCaretakerMaxTokens = 400;
// The caretaker's request is cut to this many characters before the model sees it.
inline constexpr std::size_t kCaretakerRequestChars = 1000;

class LocalModel {
 public:
  virtual ~LocalModel() = default;

  // Whether the model can generate at all. Callers skip the classification, overview and general
  // calls of a model that is not ready; the notes path lets the route decision weigh it.
  virtual bool ready() const = 0;

  // The model's context size in tokens, which the route decision compares with a prompt's estimate.
  virtual std::uint64_t context_tokens() const = 0;

  // The reply text, or the model's own failure text.
  virtual Result<std::string> generate(const LocalGenerateRequest& request) = 0;
};

// The one way the assistant asks a model for a reply.
Result<std::string> local_generate(LocalModel& model, const LocalGenerateRequest& request);

// The model of this build: not ready, a context of 0 tokens, and every call fails at once with
// kLocalAiOffText whatever it asks.
class NoLocalModel final : public LocalModel {
 public:
  bool ready() const override { return false; }
  std::uint64_t context_tokens() const override { return 0; }
  Result<std::string> generate(const LocalGenerateRequest& request) override;
};

// The model a request uses. This build always gives a NoLocalModel.
std::unique_ptr<LocalModel> open_local_model();

// The body of ai_assistant_local_status: nothing built, downloaded, present or running, and a
// context of 0 tokens. Reads nothing and cannot fail.
LocalAiStatus local_ai_status();

// The body of ai_pedel_interpret: the request, trimmed and cut to kCaretakerRequestChars characters,
// goes to the model under the caller's system text unchanged, with the caller's schema, at most
// kCaretakerMaxTokens tokens and no temperature. Fails with kEmptyCaretakerRequestText for a blank
// request (without asking the model), with the model's failure text, or with
// kCaretakerReplyNotJsonText when the reply is not one JSON value. The reply's JSON keeps the order
// the model wrote its keys in.
Result<ordered_json> interpret_caretaker_request(LocalModel& model, std::string_view system, std::string_view request,
                                                 const json& schema);

}  // namespace cairn::assistant
