/*
 * Pins the texts and numbers that route results turn into. wire_name gives the text of a reason or
 * a denial, blocked_denial picks the denial, if there is one, for a route status, and the pack
 * functions carry a decision in 16 bits. One test runs the whole chain, from decide_route through
 * blocked_denial to wire_name.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "assistant/route.h"

namespace cairn::assistant {
namespace {

using enum LocalReason;

TEST(RouteWireNames, LocalReasonsAreTheWhyTexts) {
  struct NameCase {
    LocalReason reason;
    std::string_view text;
    // Written apart from the text, so editing a text here to another length fails until this
    // number is changed too.
    std::size_t bytes;
  };
  const NameCase cases[] = {
      {LocalIsEnough, "local-is-enough", 15},
      {LocalBestEffort, "local-best-effort", 17},
      {TooLargeForLocal, "too-large-for-local", 19},
      {NeedsStrongModel, "needs-strong-model", 18},
      {LocalUnavailable, "local-unavailable", 17},
      {NoLocalVision, "no-local-vision", 15},
      {LocalOutputRejected, "local-output-rejected", 21},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wire_name(c.reason), c.text);
    EXPECT_EQ(wire_name(c.reason).size(), c.bytes);
  }
  // The last reason in the table has the number 6, so 7 has no name and must fall back to the text
  // of LocalUnavailable.
  EXPECT_EQ(wire_name(static_cast<LocalReason>(7)), "local-unavailable");
}

TEST(RouteWireNames, CloudDenialsAreTheDeniedTexts) {
  struct NameCase {
    CloudDenial denial;
    std::string_view text;
    std::size_t bytes;
  };
  const NameCase cases[] = {
      {CloudDenial::NotAllowedForFolder, "not-allowed-for-folder", 22},
      {CloudDenial::EncryptedInScope, "encrypted-in-scope", 18},
      {CloudDenial::NotConfirmed, "not-confirmed", 13},
      {CloudDenial::NoCloudKey, "no-cloud-key", 12},
      {CloudDenial::LocalOnlyTask, "local-only-task", 15},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wire_name(c.denial), c.text);
    EXPECT_EQ(wire_name(c.denial).size(), c.bytes);
  }
  // A denial without a name falls back to the text of a missing key, the same text that NoCloud
  // shows below.
  EXPECT_EQ(wire_name(static_cast<CloudDenial>(5)), "no-cloud-key");
}

TEST(BlockedDenial, NoCloudShowsNoKeyAndPassingStatusesShowNothing) {
  struct DenialCase {
    std::string_view name;
    RouteStatus status;
    // Empty means that the status yields no denial, which is expected only for Allowed and AiOff.
    std::optional<std::string_view> denied;
  };
  // The unnamed numbers 7 and 9 lie on either side of AiOff, which is 8. They must block, so a
  // check by range instead of by exact value would fail here.
  const DenialCase cases[] = {
      {"no cloud", RouteStatus::NoCloud, "no-cloud-key"},
      {"denied for the folder", RouteStatus::NotAllowedForFolder, "not-allowed-for-folder"},
      {"encrypted", RouteStatus::EncryptedInScope, "encrypted-in-scope"},
      {"local only", RouteStatus::LocalOnlyTask, "local-only-task"},
      {"allowed generates", RouteStatus::Allowed, std::nullopt},
      {"ai off fails instead", RouteStatus::AiOff, std::nullopt},
      {"unused 7 blocks", static_cast<RouteStatus>(7), "no-cloud-key"},
      {"unnamed 9 blocks", static_cast<RouteStatus>(9), "no-cloud-key"},
  };
  for (const DenialCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CloudDenial> denial = blocked_denial(c.status);
    // Must stop the test on a mismatch, because the branch below reads c.denied after testing only
    // denial.
    ASSERT_EQ(denial.has_value(), c.denied.has_value());
    if (denial) {
      EXPECT_EQ(wire_name(*denial), *c.denied);
    }
  }
}

// The rejected flag must make no difference, since readiness is decided before it. The zero
// context would also make 1234 tokens too large, but that rule comes later as well.
TEST(BlockedDenial, NotesPathWithoutReadyModelIsBlockedForWantOfAKey) {
  for (const TaskKind task_kind : {TaskKind::NotesQuestion, TaskKind::NoteSummary}) {
    for (const bool rejected : {false, true}) {
      // Packs both loop values into one number: a kind of value 2 with rejected true is traced as
      // 21.
      SCOPED_TRACE(static_cast<int>(task_kind) * 10 + rejected);
      const RouteDecision decision =
          decide_route({1234, task_kind}, {.context_tokens = 0, .ready = false, .vision = false, .rejected = rejected},
                       CloudStatus::NoCloudKey, AiUse::Enabled);
      EXPECT_EQ(wire_name(decision.reason), "local-unavailable");
      const std::optional<CloudDenial> denial = blocked_denial(decision.route_status);
      ASSERT_TRUE(denial.has_value());
      EXPECT_EQ(wire_name(*denial), "no-cloud-key");
    }
  }
}

// The packed value is reason * 256 + status. TooLargeForLocal is 2 and NoCloud is 6, which gives
// 518; LocalUnavailable is 4 and NoCloudKey is 3, which gives 1027.
TEST(RoutePacking, ReasonIsTheHighByteAndStatusTheLowByte) {
  struct PackCase {
    std::string_view name;
    RouteDecision decision;
    std::uint16_t packed;
  };
  const PackCase cases[] = {
      {"too large, no cloud", {TooLargeForLocal, RouteStatus::NoCloud}, 518},
      {"ai off", {LocalIsEnough, RouteStatus::AiOff}, 8},
      {"rejected, local only", {LocalOutputRejected, RouteStatus::LocalOnlyTask}, 1540},
      {"unavailable, no key", {LocalUnavailable, RouteStatus::NoCloudKey}, 1027},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack_route_decision(c.decision), c.packed);
    // Unpacks the literal and not the result of packing, so a byte swap made in both functions
    // cannot cancel itself out.
    const RouteDecision unpacked = unpack_route_decision(c.packed);
    EXPECT_EQ(unpacked.reason, c.decision.reason);
    EXPECT_EQ(unpacked.route_status, c.decision.route_status);
  }
}

}  // namespace
}  // namespace cairn::assistant
