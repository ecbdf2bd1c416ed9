#include "assistant/route.h"

#include <limits>

namespace cairn::assistant {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest value: a wrapped product of a huge estimate would look
// like a small prompt that fits.
std::uint64_t saturating_multiply(std::uint64_t factor, std::uint64_t value) {
  if (value != 0 && factor > kMaxU64 / value) return kMaxU64;
  return factor * value;
}

bool is_light(TaskKind kind) { return kind == TaskKind::LightA || kind == TaskKind::LightB; }

// A cloud byte the table does not name is read as no configured cloud model:
// taking it as it is could turn it into any route status, AiOff included.
CloudStatus known_cloud_status(CloudStatus cloud) {
  const auto byte = static_cast<std::uint8_t>(cloud);
  if (byte <= static_cast<std::uint8_t>(CloudStatus::Allowed)) return cloud;
  return CloudStatus::NotConfigured;
}

RouteStatus as_route_status(CloudStatus known_cloud) {
  if (known_cloud == CloudStatus::NotConfigured) return RouteStatus::NoCloud;
  // 0 to 5 mean the same in both.
  return static_cast<RouteStatus>(static_cast<std::uint8_t>(known_cloud));
}

}  // namespace

RouteDecision decide_route(RouteTask task, RouteLocal local, CloudStatus cloud, AiUse ai) {
  if (ai == AiUse::Off) return {LocalReason::LocalIsEnough, RouteStatus::AiOff};

  const CloudStatus known_cloud = known_cloud_status(cloud);
  const RouteStatus d = as_route_status(known_cloud);

  // Kinds without a name of their own (4, 7 to 255) are none of light,
  // strong-model or image work, so every test below passes them on to the
  // "any other task" outcome, like a notes question.
  if (!local.ready) {
    if (is_light(task.kind)) return {LocalReason::LocalUnavailable, RouteStatus::LocalOnlyTask};
    return {LocalReason::LocalUnavailable, d};
  }
  if (is_light(task.kind)) return {LocalReason::LocalIsEnough, RouteStatus::Allowed};
  if (task.kind == TaskKind::ReadsImages && !local.vision) return {LocalReason::NoLocalVision, d};

  // The prompt must fit in 70 % of the context. A saturated context product
  // equals the largest value, which no prompt product exceeds.
  if (saturating_multiply(100, task.token_estimate) > saturating_multiply(70, local.context_tokens)) {
    return {LocalReason::TooLargeForLocal, d};
  }
  if (local.rejected) return {LocalReason::LocalOutputRejected, d};
  if (task.kind == TaskKind::WantsStrongModel) {
    if (known_cloud == CloudStatus::NotConfigured) return {LocalReason::NeedsStrongModel, RouteStatus::NoCloud};
    return {LocalReason::LocalBestEffort, RouteStatus::Allowed};
  }
  return {LocalReason::LocalIsEnough, RouteStatus::Allowed};
}

std::optional<CloudDenial> blocked_denial(RouteStatus status) {
  const auto byte = static_cast<std::uint8_t>(status);
  if (byte <= static_cast<std::uint8_t>(CloudDenial::LocalOnlyTask)) return static_cast<CloudDenial>(byte);
  switch (status) {
    case RouteStatus::Allowed:
    case RouteStatus::AiOff:
      return std::nullopt;
    default:
      // NoCloud, and the unused 7 and 9 to 255, which are read as no cloud
      // model: blocking is the side that cannot send a note anywhere.
      return CloudDenial::NoCloudKey;
  }
}

std::string_view wire_name(LocalReason reason) {
  switch (reason) {
    case LocalReason::LocalIsEnough:
      return "local-is-enough";
    case LocalReason::LocalBestEffort:
      return "local-best-effort";
    case LocalReason::TooLargeForLocal:
      return "too-large-for-local";
    case LocalReason::NeedsStrongModel:
      return "needs-strong-model";
    case LocalReason::LocalUnavailable:
      return "local-unavailable";
    case LocalReason::NoLocalVision:
      return "no-local-vision";
    case LocalReason::LocalOutputRejected:
      return "local-output-rejected";
  }
  // A reason byte without a name cannot come from decide_route; it is written
  // as the local model being unable to serve, which claims nothing about the task.
  return "local-unavailable";
}

std::string_view wire_name(CloudDenial denial) {
  switch (denial) {
    case CloudDenial::NotAllowedForFolder:
      return "not-allowed-for-folder";
    case CloudDenial::EncryptedInScope:
      return "encrypted-in-scope";
    case CloudDenial::NotConfirmed:
      return "not-confirmed";
    case CloudDenial::NoCloudKey:
      return "no-cloud-key";
    case CloudDenial::LocalOnlyTask:
      return "local-only-task";
    case CloudStatus::Allowed:
    case CloudStatus::NotConfigured:
      break;
  }
  // A status that is no denial, or a byte without a name, is read as no
  // usable cloud model, like an unnamed cloud status.
  return "no-cloud-key";
}

std::uint16_t pack_route_decision(RouteDecision decision) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(decision.reason) * 256u +
                                    static_cast<unsigned>(decision.route_status));
}

RouteDecision unpack_route_decision(std::uint16_t packed) {
  return {static_cast<LocalReason>(packed >> 8), static_cast<RouteStatus>(packed & 0xFFu)};
}

}  // namespace cairn::assistant
