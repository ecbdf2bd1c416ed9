/*
 * Checks decide_route, which turns a task, the state of the local model, a cloud status and the AI
 * switch into a reason and a route status. Tests build tables of Case rows and pass them to
 * check_cases, which compares the whole decision. The expected rows fix the order of the rules: AI
 * off, model not ready, light task, missing vision, prompt size, rejected output, strong-model
 * task, then plain local. A row pins that order when its input also meets a later rule, so
 * swapping two rules changes its reason. The later tables cover the size limit and enum values
 * without names.
 */
#include "assistant/route.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string_view>

namespace cairn::assistant {

// gtest finds this by argument-dependent lookup when an EXPECT_EQ on decisions fails, so it must
// stay out of the unnamed namespace below. The casts print plain numbers: {LocalIsEnough, AiOff}
// shows as "(reason 0, route_status 8)".
void PrintTo(const RouteDecision& decision, std::ostream* out) {
  *out << "(reason " << static_cast<int>(decision.reason) << ", route_status "
       << static_cast<int>(decision.route_status) << ")";
}

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// The smallest estimate whose 100-fold passes 2^64; wrapped it would be 84.
constexpr std::uint64_t kWrapsAt100 = 184467440737095517u;
// The smallest context whose 70-fold passes 2^64; wrapped it would be 54.
constexpr std::uint64_t kWrapsAt70 = 263524915338707881u;

// Makes task kinds that have no enumerator, such as 4 or 255, to test what decide_route does with
// a value it does not know.
constexpr TaskKind kind(int value) { return static_cast<TaskKind>(value); }
// Does the same for cloud statuses. The Case field of the same name hides this function only
// inside the struct.
constexpr CloudStatus cloud(int value) { return static_cast<CloudStatus>(value); }

// One row of a table. The rows are filled by position, so reordering the fields means reordering
// every row.
struct Case {
  std::string_view name;
  RouteTask task;
  RouteLocal local;
  // The status reaches the expected decision only where the local model cannot serve the task;
  // NotConfigured then appears as RouteStatus::NoCloud.
  CloudStatus cloud;
  AiUse ai;
  // Holds the reason first, then the route status. When a ready model takes the task the status is
  // Allowed, whatever the cloud status says.
  RouteDecision expected;
};

// Walks the half-open range from begin to end, so an empty range passes without checking anything.
void check_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace above
    // names the row that failed.
    EXPECT_EQ(decide_route(c->task, c->local, c->cloud, c->ai), c->expected);
  }
}

using enum LocalReason;
// Rows use this to get past the AI switch, since with AiUse::Off no later rule is reached.
constexpr AiUse kOn = AiUse::Enabled;
// Leaves the fields at their defaults. Rows with it expect LocalUnavailable, so they rely on ready
// being false by default.
constexpr RouteLocal kNotReady{};
// At 70 percent, 4096 tokens admit a prompt of up to 2867, so the 10-token rows never meet the
// size rule. Vision is left unset, which is why an image task on this model gives NoLocalVision.
constexpr RouteLocal kReady{.context_tokens = 4096, .ready = true};
// The context must be large enough for the prompt, because the size rule comes before rejection
// and would otherwise hide it.
constexpr RouteLocal kReadyRejected{.context_tokens = 4096, .ready = true, .rejected = true};

// Many rows meet several rules at once. The image task of 1000000 tokens on a context of 10 lacks
// vision and is also too large, and NoLocalVision must win. The light task with the largest
// estimate, a zero context and a rejected answer still stays local.
TEST(DecideRoute, FirstApplicableRuleDecides) {
  // A strong-model task on a ready model gives NeedsStrongModel only when no cloud is configured.
  // With a missing key or a folder denial it still runs locally as LocalBestEffort. Designated
  // initializers must keep the declaration order of RouteLocal: context_tokens, ready, vision,
  // rejected.
  const Case cases[] = {
      // AI switched off wins over everything else.
      {"ai off, ready and allowed",
       {10, TaskKind::NotesQuestion},
       kReady,
       CloudStatus::Allowed,
       AiUse::Off,
       {LocalIsEnough, RouteStatus::AiOff}},
      {"ai off, not ready image task without cloud",
       {kMaxU64, TaskKind::ReadsImages},
       {.rejected = true},
       CloudStatus::NotConfigured,
       AiUse::Off,
       {LocalIsEnough, RouteStatus::AiOff}},
      {"ai off, light task",
       {0, TaskKind::LightA},
       kNotReady,
       CloudStatus::NoCloudKey,
       AiUse::Off,
       {LocalIsEnough, RouteStatus::AiOff}},

      // Not ready: light tasks are local only, others carry the cloud status.
      {"not ready, kind 1, cloud allowed",
       {10, TaskKind::LightB},
       kNotReady,
       CloudStatus::Allowed,
       kOn,
       {LocalUnavailable, RouteStatus::LocalOnlyTask}},
      {"not ready, kind 0, no cloud",
       {10, TaskKind::LightA},
       kNotReady,
       CloudStatus::NotConfigured,
       kOn,
       {LocalUnavailable, RouteStatus::LocalOnlyTask}},
      {"not ready, kind 1, cloud encrypted",
       {10, TaskKind::LightB},
       kNotReady,
       CloudStatus::EncryptedInScope,
       kOn,
       {LocalUnavailable, RouteStatus::LocalOnlyTask}},
      {"not ready, kind 2, no cloud",
       {10, TaskKind::NotesQuestion},
       kNotReady,
       CloudStatus::NotConfigured,
       kOn,
       {LocalUnavailable, RouteStatus::NoCloud}},
      {"not ready, summary, no key",
       {10, TaskKind::NoteSummary},
       kNotReady,
       CloudStatus::NoCloudKey,
       kOn,
       {LocalUnavailable, RouteStatus::NoCloudKey}},
      {"not ready, image task, encrypted",
       {10, TaskKind::ReadsImages},
       kNotReady,
       CloudStatus::EncryptedInScope,
       kOn,
       {LocalUnavailable, RouteStatus::EncryptedInScope}},
      {"not ready, strong-model task, cloud allowed",
       {10, TaskKind::WantsStrongModel},
       kNotReady,
       CloudStatus::Allowed,
       kOn,
       {LocalUnavailable, RouteStatus::Allowed}},

      // Ready light tasks are always local, before size and rejection.
      {"ready light task, too large and rejected",
       {kMaxU64, TaskKind::LightA},
       {.context_tokens = 0, .ready = true, .rejected = true},
       CloudStatus::NotConfigured,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"ready kind 1",
       {10, TaskKind::LightB},
       kReady,
       CloudStatus::NotConfirmed,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},

      // Image tasks need vision, before size.
      {"image task without vision, encrypted",
       {10, TaskKind::ReadsImages},
       kReady,
       CloudStatus::EncryptedInScope,
       kOn,
       {NoLocalVision, RouteStatus::EncryptedInScope}},
      {"image task without vision, no cloud",
       {0, TaskKind::ReadsImages},
       kReady,
       CloudStatus::NotConfigured,
       kOn,
       {NoLocalVision, RouteStatus::NoCloud}},
      {"image task without vision and too large",
       {1000000, TaskKind::ReadsImages},
       {.context_tokens = 10, .ready = true},
       CloudStatus::LocalOnlyTask,
       kOn,
       {NoLocalVision, RouteStatus::LocalOnlyTask}},
      {"image task with vision that fits",
       {10, TaskKind::ReadsImages},
       {.context_tokens = 4096, .ready = true, .vision = true},
       CloudStatus::NotConfirmed,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},

      // Size before rejection.
      {"too large and rejected",
       {10, TaskKind::NoteSummary},
       {.context_tokens = 10, .ready = true, .rejected = true},
       CloudStatus::NotAllowedForFolder,
       kOn,
       {TooLargeForLocal, RouteStatus::NotAllowedForFolder}},
      {"strong-model task too large, no cloud",
       {10, TaskKind::WantsStrongModel},
       {.context_tokens = 10, .ready = true},
       CloudStatus::NotConfigured,
       kOn,
       {TooLargeForLocal, RouteStatus::NoCloud}},

      // Rejection before the strong-model rule.
      {"rejected question, no cloud",
       {10, TaskKind::NotesQuestion},
       kReadyRejected,
       CloudStatus::NotConfigured,
       kOn,
       {LocalOutputRejected, RouteStatus::NoCloud}},
      {"rejected summary, cloud allowed",
       {10, TaskKind::NoteSummary},
       kReadyRejected,
       CloudStatus::Allowed,
       kOn,
       {LocalOutputRejected, RouteStatus::Allowed}},
      {"rejected strong-model task, no cloud",
       {10, TaskKind::WantsStrongModel},
       kReadyRejected,
       CloudStatus::NotConfigured,
       kOn,
       {LocalOutputRejected, RouteStatus::NoCloud}},

      // Strong-model tasks: only a missing cloud model blocks them.
      {"strong-model task, no cloud",
       {10, TaskKind::WantsStrongModel},
       {.context_tokens = 1000000, .ready = true},
       CloudStatus::NotConfigured,
       kOn,
       {NeedsStrongModel, RouteStatus::NoCloud}},
      {"strong-model task, cloud 0",
       {10, TaskKind::WantsStrongModel},
       kReady,
       CloudStatus::NotAllowedForFolder,
       kOn,
       {LocalBestEffort, RouteStatus::Allowed}},
      {"strong-model task, no key",
       {10, TaskKind::WantsStrongModel},
       kReady,
       CloudStatus::NoCloudKey,
       kOn,
       {LocalBestEffort, RouteStatus::Allowed}},
      {"strong-model task, cloud allowed",
       {10, TaskKind::WantsStrongModel},
       kReady,
       CloudStatus::Allowed,
       kOn,
       {LocalBestEffort, RouteStatus::Allowed}},

      // Everything else is local.
      {"question that fits, no cloud",
       {10, TaskKind::NotesQuestion},
       kReady,
       CloudStatus::NotConfigured,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"summary that fits, denied",
       {10, TaskKind::NoteSummary},
       kReady,
       CloudStatus::LocalOnlyTask,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
  };
  // The array takes its length from its rows, so a new row is checked without changing a count.
  check_cases(std::begin(cases), std::end(cases));
}

// The rows agree with comparing estimate * 100 to context * 70, where equal still fits: 700 and
// 1000 both give 70000, while 701 gives 70100. Whole-number division would lose that one token, as
// 701 * 100 / 1000 is 70.
TEST(DecideRoute, PromptMustFitSeventyPercentOfContext) {
  // The wrap rows catch unchecked 64-bit products. With a context of 2 the limit is 140, so an
  // estimate wrapped to 84 would seem to fit. A context wrapped to 54 would refuse a prompt of 1,
  // whose product is 100. When both products are held at the 64-bit maximum they are equal, so the
  // largest estimate fits.
  const Case cases[] = {
      {"exactly 70 percent fits",
       {700, TaskKind::NotesQuestion},
       {.context_tokens = 1000, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"one token more is too large",
       {701, TaskKind::NotesQuestion},
       {.context_tokens = 1000, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {TooLargeForLocal, RouteStatus::NoCloudKey}},
      {"empty prompt fits a zero context",
       {0, TaskKind::NotesQuestion},
       {.context_tokens = 0, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"one token is too large for a zero context",
       {1, TaskKind::NotesQuestion},
       {.context_tokens = 0, .ready = true},
       CloudStatus::NotConfigured,
       kOn,
       {TooLargeForLocal, RouteStatus::NoCloud}},
      {"estimate whose product would wrap to 84 is too large",
       {kWrapsAt100, TaskKind::NotesQuestion},
       {.context_tokens = 2, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {TooLargeForLocal, RouteStatus::NoCloudKey}},
      {"largest estimate is too large",
       {kMaxU64, TaskKind::NoteSummary},
       {.context_tokens = 1000, .ready = true},
       CloudStatus::NotConfirmed,
       kOn,
       {TooLargeForLocal, RouteStatus::NotConfirmed}},
      {"context whose product would wrap to 54 takes a small prompt",
       {1, TaskKind::NotesQuestion},
       {.context_tokens = kWrapsAt70, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"saturated context takes the largest estimate",
       {kMaxU64, TaskKind::NotesQuestion},
       {.context_tokens = kWrapsAt70, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"largest context takes the largest estimate",
       {kMaxU64, TaskKind::NotesQuestion},
       {.context_tokens = kMaxU64, .ready = true},
       CloudStatus::NoCloudKey,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
  };
  check_cases(std::begin(cases), std::end(cases));
}

// An unknown kind must not pick up the special treatment of light, image or strong-model tasks,
// yet the general rules on readiness, size and rejection still apply to it.
TEST(DecideRoute, UnnamedKindsAreDecidedLikeANotesQuestion) {
  // Each input is chosen so that a special rule would show. Kind 4 on a ready model without a
  // cloud would give NeedsStrongModel if taken for a strong-model task, and kind 7 on a model
  // without vision would give NoLocalVision if taken for an image task.
  const Case cases[] = {
      {"kind 4 not ready is not local only",
       {10, kind(4)},
       kNotReady,
       CloudStatus::NotConfigured,
       kOn,
       {LocalUnavailable, RouteStatus::NoCloud}},
      {"kind 4 ready is not a strong-model task",
       {10, kind(4)},
       kReady,
       CloudStatus::NotConfigured,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"kind 7 without vision is not an image task",
       {10, kind(7)},
       kReady,
       CloudStatus::EncryptedInScope,
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
      {"kind 255 too large",
       {701, kind(255)},
       {.context_tokens = 1000, .ready = true},
       CloudStatus::NotConfirmed,
       kOn,
       {TooLargeForLocal, RouteStatus::NotConfirmed}},
      {"kind 128 rejected",
       {10, kind(128)},
       kReadyRejected,
       CloudStatus::NoCloudKey,
       kOn,
       {LocalOutputRejected, RouteStatus::NoCloudKey}},
  };
  check_cases(std::begin(cases), std::end(cases));
}

// An unknown cloud status must count as no cloud, not as permission and not as a number passed
// straight through.
TEST(DecideRoute, UnnamedCloudStatusesMeanNoCloud) {
  // RouteStatus::AiOff is 8, so copying cloud status 8 by its number would report AI as switched
  // off. Status 6 must also block a strong-model task as NotConfigured does, instead of letting it
  // run as best effort. Status 100 has no effect because the summary fits locally.
  const Case cases[] = {
      {"cloud 8 never becomes ai off",
       {10, TaskKind::NotesQuestion},
       kNotReady,
       cloud(8),
       kOn,
       {LocalUnavailable, RouteStatus::NoCloud}},
      {"cloud 6 blocks a strong-model task",
       {10, TaskKind::WantsStrongModel},
       kReady,
       cloud(6),
       kOn,
       {NeedsStrongModel, RouteStatus::NoCloud}},
      {"cloud 254 with a rejected answer",
       {10, TaskKind::NotesQuestion},
       kReadyRejected,
       cloud(254),
       kOn,
       {LocalOutputRejected, RouteStatus::NoCloud}},
      {"cloud 7 with vision missing",
       {10, TaskKind::ReadsImages},
       kReady,
       cloud(7),
       kOn,
       {NoLocalVision, RouteStatus::NoCloud}},
      {"cloud 100 and a task that fits",
       {10, TaskKind::NoteSummary},
       kReady,
       cloud(100),
       kOn,
       {LocalIsEnough, RouteStatus::Allowed}},
  };
  check_cases(std::begin(cases), std::end(cases));
}

}  // namespace
}  // namespace cairn::assistant
