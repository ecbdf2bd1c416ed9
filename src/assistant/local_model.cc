/*
 * Stands between callers and a local language model. The one model opened here is NoLocalModel,
 * whose every generate call fails with a fixed text, so callers must handle that error as an
 * ordinary result. interpret_caretaker_request sends a request through local_generate and parses
 * the reply as JSON.
 */
#include "assistant/local_model.h"

#include <utility>

#include "assistant/messages.h"
#include "base/json_parse.h"
#include "base/text.h"

namespace cairn::assistant {

std::string_view role_text(LocalRole role) {
  switch (role) {
    case LocalRole::kSystem:
      return "system";
    case LocalRole::kUser:
      return "user";
    case LocalRole::kAssistant:
      return "assistant";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "user";
}

Result<std::string> local_generate(LocalModel& model, const LocalGenerateRequest& request) {
  return model.generate(request);
}

Result<std::string> NoLocalModel::generate(const LocalGenerateRequest&) { return Error{std::string(kLocalAiOffText)}; }

std::unique_ptr<LocalModel> open_local_model() { return std::make_unique<NoLocalModel>(); }

// These fixed values agree with open_local_model, so the two have to change together.
LocalAiStatus local_ai_status() {
  return LocalAiStatus{
      .built = false, .model_downloaded = false, .server_present = false, .running = false, .context_tokens = 0};
}

Result<ordered_json> interpret_caretaker_request(LocalModel& model, std::string_view system, std::string_view request,
                                                 const json& schema) {
  // Trimming first keeps leading white space from using up the character limit. A request of white
  // space alone becomes empty and is refused before the model is called.
  std::string cut = truncate_chars(trim_white_space(request), kCaretakerRequestChars);
  if (cut.empty()) return Error{std::string(kEmptyCaretakerRequestText)};

  LocalGenerateRequest call{
      .messages = {{LocalRole::kSystem, std::string(system)}, {LocalRole::kUser, std::move(cut)}},
      .max_tokens = kCaretakerMaxTokens,
      .temperature = std::nullopt,
      .schema = schema,
  };
  Result<std::string> reply = local_generate(model, call);
  if (!reply.has_value()) return reply.error();

  // A malformed or too deeply nested reply is an answer of the model, not a fault of ours.
  auto interpreted = parse_ordered_json(reply.value());
  // The test is whether the reply parses; the parsed value is not compared with the schema here.
  if (!interpreted.has_value()) return Error{std::string(kCaretakerReplyNotJsonText)};
  return std::move(interpreted).value();
}

}  // namespace cairn::assistant
