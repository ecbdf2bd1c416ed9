#pragma once

// Where an assistant answer may come from. Before a language model answers,
// the assistant weighs two things: whether the local model can do the task
// (a LocalReason) and whether a cloud model could be used instead (a cloud
// status). A blocked answer shows both as its "why" and "denied" texts, so the
// interface can say what a stronger model would need. This side never calls a
// cloud model itself: a decision that allows one leads to an attempt with the
// local model.
//
// Every type here is one byte, so a byte from outside may hold a value that
// the tables below do not name. Such values never make the decision fail:
// - a task kind without a meaning is decided like any task that is neither
//   light, strong-model nor image work (like a notes question);
// - a cloud or route status without a meaning is read as "no cloud model
//   that may be used", that is like NotConfigured / NoCloud. Passing such a
//   byte through would let a cloud byte of 8 come out as AiOff;
// - a reason or denial without a meaning is written as "local-unavailable"
//   or "no-cloud-key", the texts of "local cannot serve" and "no cloud".
//
// Pure values and functions without state; any thread may call them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace cairn::assistant {

// The kind of task. Only NotesQuestion and NoteSummary are sent by the notes
// path; the others belong to the decision so that it covers every task. The
// names of 0, 1, 5 and 6 are ours: they never travel.
enum class TaskKind : std::uint8_t {
  LightA = 0,  // light tasks that the local model always handles
  LightB = 1,
  NotesQuestion = 2,     // a question answered from note sources
  NoteSummary = 3,       // the summary of the open note
  WantsStrongModel = 5,  // needs a strong model when no cloud model is configured
  ReadsImages = 6,       // needs a model that can read images
};

// Whether the local model is enough, and if not, why. Its wire name is the
// "why" of an answer.
enum class LocalReason : std::uint8_t {
  LocalIsEnough = 0,
  LocalBestEffort = 1,
  TooLargeForLocal = 2,
  NeedsStrongModel = 3,
  LocalUnavailable = 4,
  NoLocalVision = 5,
  LocalOutputRejected = 6,
};

// Whether a cloud model may be used: 0 to 4 say why not, and their wire
// names are the "denied" of an answer.
enum class CloudStatus : std::uint8_t {
  NotAllowedForFolder = 0,
  EncryptedInScope = 1,
  NotConfirmed = 2,
  NoCloudKey = 3,
  LocalOnlyTask = 4,
  Allowed = 5,
  NotConfigured = 255,  // no cloud model is configured
};

// Why a cloud model may not be used: a cloud status of 0 to 4, the values a
// blocked answer shows.
using CloudDenial = CloudStatus;

// The cloud half of a decision: 0 to 4 are the CloudDenial of the same value;
// 7 is never used.
enum class RouteStatus : std::uint8_t {
  NotAllowedForFolder = 0,
  EncryptedInScope = 1,
  NotConfirmed = 2,
  NoCloudKey = 3,
  LocalOnlyTask = 4,
  Allowed = 5,
  NoCloud = 6,  // no cloud model is configured
  AiOff = 8,    // AI use is switched off
};

struct RouteTask {
  std::uint64_t token_estimate = 0;  // the prompt's estimated size
  TaskKind kind = TaskKind::NotesQuestion;
};

struct RouteLocal {
  std::uint64_t context_tokens = 0;  // the local model's context size
  bool ready = false;                // the local model can generate
  bool vision = false;               // it can read images
  bool rejected = false;             // its tested answer was rejected
};

enum class AiUse : std::uint8_t { Off, Enabled };

struct RouteDecision {
  LocalReason reason = LocalReason::LocalIsEnough;
  RouteStatus route_status = RouteStatus::Allowed;

  friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// The first rule that applies:
// 1. AI switched off: (LocalIsEnough, AiOff).
// 2. d is the cloud status as a route status: NoCloud when no cloud model is
//    configured, else the status of the same value.
// 3. Local model not ready: a light task gets (LocalUnavailable,
//    LocalOnlyTask), any other (LocalUnavailable, d).
// 4. A light task: (LocalIsEnough, Allowed).
// 5. Image task without vision: (NoLocalVision, d).
// 6. The prompt does not fit in 70 % of the context, that is
//    100 × token_estimate > 70 × context_tokens: (TooLargeForLocal, d). Both
//    products stop at the largest 64-bit value instead of wrapping, so a huge
//    estimate is never taken for a small one, and a context whose product
//    stops there takes any prompt. A context of 0 takes only an empty prompt.
// 7. The local answer was rejected: (LocalOutputRejected, d).
// 8. Strong-model task: (NeedsStrongModel, NoCloud) without a configured
//    cloud model, else (LocalBestEffort, Allowed).
// 9. Otherwise (LocalIsEnough, Allowed).
// Total: reads nothing else and never fails.
RouteDecision decide_route(RouteTask task, RouteLocal local, CloudStatus cloud, AiUse ai);

// The denial a blocked answer shows for a route status: the CloudDenial of
// the same value for 0 to 4, NoCloudKey for NoCloud. None for Allowed (the
// local model generates) and AiOff (the request fails instead).
std::optional<CloudDenial> blocked_denial(RouteStatus status);

// The texts written into the answer record ("local-is-enough", "no-cloud-key", ...).
std::string_view wire_name(LocalReason reason);
std::string_view wire_name(CloudDenial denial);

// A decision travels packed in 16 bits as reason × 256 + route_status.
std::uint16_t pack_route_decision(RouteDecision decision);
RouteDecision unpack_route_decision(std::uint16_t packed);

}  // namespace cairn::assistant
