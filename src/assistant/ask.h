#pragma once

// The road of one question to the notes assistant: it checks the request, works out the context
// (follow-up, earlier exchange, today's date, a selected text), decides what kind of question it is and
// hands it to one answer path: the library answers, the notes path or the general path. It never calls a
// cloud model. Blocking: it waits for the semantic worker and reads the index file, so it runs on the
// runtime's blocking pool, one step after the other.

#include <cstdint>
#include <string>

#include "assistant/local_model.h"
#include "assistant/records.h"
#include "base/clock.h"
#include "base/result.h"
#include "semantic/semantic_handle.h"

namespace cairn::assistant {

Result<AssistantAnswer> answer_question(const AskInput& input, const semantic::SemanticHandle& semantic,
                                        LocalModel& model, const Clock& clock);

// "I dag er det den {day}. {month} {year}." for the local day of `now_ms`; the offset is UTC minus local
// time in minutes.
std::string date_line(std::int64_t now_ms, std::optional<std::int32_t> tz_offset_minutes);

}  // namespace cairn::assistant
