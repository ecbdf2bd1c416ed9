/*
 * Checks command dispatch against a second command table, kept by hand as kRows. The text of a row
 * is split into keys and kinds, from which the tests build arguments that must be read and wrong
 * ones that must be refused with an exact reason. Echo handlers answer with the thread they ran on
 * and the numbers they were given, so one reply shows both where a command ran and how it was
 * read. Handlers have to be registered before a dispatch, as a name without one gets no reply at
 * all. Further tests cover failing handlers, registrations that do not fit the table, and the
 * language command.
 */
#include "app/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_commands.h"
#include "base/language.h"
#include "crypto/crypto_state.h"
#include "semantic/semantic_handle.h"
#include "support/dispatch.h"

namespace cairn::app {
namespace {

using testing::dispatch_and_wait;

// The command table written out again by hand: name, "S" or "A", and the argument keys with their
// kinds in reading order. A slip in the dispatcher's table shows up as a difference here. The rows may
// come in any order; only the arguments' order within a row is the table's.
struct Row {
  const char* name;
  // "S" expects the handler on the thread that dispatches, "A" on another one.
  const char* execution;
  // Words of the form key:kind with blanks between them, or an empty text for a command without
  // arguments.
  const char* args;
};

// The kinds are plain text matched in good_value and bad_value. A kind that neither knows is
// treated like "any": it gets a free-form object and no mistyped value, so a new kind needs a line
// in both functions or its refusals go untested.
constexpr Row kRows[] = {
    {"set_language", "S", "language:text"},
    {"set_crash_reports", "S", "enabled:boolean"},
    {"queue_note_indexing", "S", "noteId:text title:text content:text updatedAt:integer"},
    {"delete_note_index", "S", "noteId:text"},
    {"hybrid_search", "S", "query:text limit:optional-count"},
    {"get_semantic_clusters", "S", ""},
    {"get_knowledge_graph", "S", ""},
    {"semantic_status", "A", ""},
    {"ai_related_notes", "A", "noteId:text limit:optional-count"},
    {"ai_assistant_ask", "A", "input:record"},
    {"ai_assistant_local_status", "A", ""},
    {"ai_pedel_interpret", "A", "system:text request:text schema:any"},
    {"ai_scope_sync", "S", "folders:record notes:record"},
    {"ai_scope_count", "S", ""},
    {"cloud_ai_chat", "A", "provider:provider model:text turns:record attachments:record web:boolean today:text"},
    {"cloud_ai_list_models", "A", "provider:provider"},
    {"cloud_ai_set_key", "S", "provider:provider key:text"},
    {"cloud_ai_clear_key", "S", "provider:provider"},
    {"cloud_ai_key_status", "S", "provider:provider"},
    {"cloud_ai_audit_tail", "S", "limit:count"},
    {"crypto_status", "S", ""},
    {"crypto_setup", "S", "password:text"},
    {"crypto_unlock", "S", "password:text"},
    {"crypto_unlock_with_recovery_key", "S", "recoveryKey:text"},
    {"crypto_lock", "S", ""},
    {"crypto_change_password", "S", "newPassword:text"},
    {"crypto_encrypt_note", "S", "noteId:text plaintext:text"},
    {"crypto_decrypt_note", "S", "noteId:text payload:record"},
    {"backup_write", "S", "json:text vault:optional-text"},
    {"backup_latest", "S", "vault:optional-text"},
    {"backup_scrub", "S", "noteIds:text-list"},
    {"canvas_files_read_all", "A", "store:text"},
    {"canvas_file_write", "A", "store:text noteId:text json:text from:text"},
    {"canvas_file_delete", "A", "store:text noteId:text from:text"},
    {"canvas_version_save", "A", "store:text noteId:text json:text"},
    {"canvas_versions_list", "A", "store:text noteId:text"},
    {"canvas_version_read", "A", "store:text noteId:text at:count"},
    {"docling_extract", "A", "path:text"},
    {"docling_cancel", "S", ""},
};

struct Arg {
  std::string key;
  std::string kind;
};

// "query:text limit:optional-count" gives the pairs query, text and limit, optional-count, in that
// order. An empty text gives no pairs.
std::vector<Arg> args_of(const Row& row) {
  std::vector<Arg> args;
  std::istringstream words(row.args);
  std::string word;
  while (words >> word) {
    // Each word needs its colon. Without one, find returns npos, and npos + 1 wraps to 0, so the
    // whole word would become both the key and the kind.
    const auto colon = word.find(':');
    args.push_back({word.substr(0, colon), word.substr(colon + 1)});
  }
  return args;
}

// A value of each kind that reads, and one of the wrong JSON type with the reason it gets.
json good_value(const std::string& kind) {
  if (kind == "text" || kind == "optional-text") return "x";
  // Negative, to show that this kind is signed, unlike the counts below.
  if (kind == "integer") return -3;
  if (kind == "count" || kind == "optional-count") return 7;
  if (kind == "boolean") return true;
  if (kind == "provider") return "anthropic";
  // Stays an array: the JSON library makes an object of a braced list only when each element is
  // itself a pair that starts with a string.
  if (kind == "text-list") return {"a", "b"};
  if (kind == "record") return json::object();
  // Here the single element is such a pair, so this is an object with the key "free" and the value
  // "form".
  return {{"free", "form"}};
}

// Holds only the reason; the test puts the argument and the command in front of it.
struct BadValue {
  json value;
  std::string reason;
};

// The optional kinds share the reasons of the required ones, because leaving an argument out is
// allowed but giving it the wrong type is not.
std::optional<BadValue> bad_value(const std::string& kind) {
  if (kind == "text" || kind == "optional-text") return BadValue{5, "invalid type: integer `5`, expected a string"};
  if (kind == "integer") {
    return BadValue{1.5, "invalid type: floating point `1.5`, expected a signed 64-bit integer"};
  }
  if (kind == "count" || kind == "optional-count") {
    // The type is right and the range is wrong, so the text speaks of an invalid value where the
    // other kinds speak of an invalid type.
    return BadValue{-1, "invalid value: integer `-1`, expected a non-negative integer"};
  }
  if (kind == "boolean") return BadValue{"true", "invalid type: string \"true\", expected a boolean"};
  if (kind == "provider") {
    // Differs from an accepted name only in its capitals, so this also shows that providers are
    // matched by exact case.
    return BadValue{"OpenAI",
                    "unknown variant `OpenAI`, expected one of `openai`, `anthropic`, `gemini`, `openrouter`"};
  }
  // The first item is a proper string, so the reason has to come from the second and shows that
  // the list is checked beyond its start.
  if (kind == "text-list") return BadValue{{"a", 1}, "invalid type: integer `1`, expected a string"};
  if (kind == "record") return BadValue{"x", "invalid type: string \"x\", expected a record"};
  return std::nullopt;  // any JSON value reads
}

// Reads any object or array as a record, for handlers that only echo.
const RecordReader kAnyRecord = [](const json& value) -> Result<std::any> {
  if (!value.is_object() && !value.is_array()) return invalid_type(value, "a record");
  // Stores a copy of the JSON, so the record does not depend on the request's arguments staying
  // alive.
  return std::any(value);
};

// Gives each test a dispatcher without handlers, on an app with two async threads, so that "A"
// commands have somewhere to run other than the test's thread.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : app_(std::make_shared<Runtime>(RuntimeOptions{.async_threads = 2}), platform::AppFolders{},
             [](std::string_view, const json&) {}),
        dispatcher_(app_) {}

  // Registers a handler for every command that answers with the arguments it was given and the
  // thread it ran on.
  void register_echo_handlers() {
    // Goes by kRows, so registration itself throws if a row names a command that the dispatcher's
    // table lacks.
    for (const Row& row : kRows) {
      RecordReaders readers;
      for (const Arg& arg : args_of(row)) {
        // Record arguments are read by a reader that comes with the handler, so one is supplied
        // for each key of that kind.
        if (arg.kind == "record") readers[arg.key] = kAnyRecord;
      }
      // The handler outlives the loop and therefore copies the row, whose pointers refer to string
      // literals. It also uses the fixture, which is still there because the tests wait for each
      // reply.
      dispatcher_.register_handler(
          row.name,
          [this, row](CommandArgs& args, const host::AppHandle&) -> CommandResult {
            // The ordered kind keeps keys as they are added, so "mainThread" comes first and a
            // test can compare the whole reply as text.
            ordered_json echo;
            echo["mainThread"] = std::this_thread::get_id() == test_thread_;
            for (const Arg& arg : args_of(row)) {
              // Only these two kinds are echoed. For the others it is enough that the call was not
              // refused, so backup_latest answers with "mainThread" alone.
              if (arg.kind == "optional-count") {
                const auto count = args.optional_count(arg.key);
                // An empty count turns into null, which lets a test tell an absent limit from one
                // that was filled in by default.
                echo[arg.key] = count.has_value() ? json(*count) : json(nullptr);
              } else if (arg.kind == "integer") {
                echo[arg.key] = args.integer(arg.key);
              }
            }
            return echo;
          },
          readers);
    }
  }

  // The outer optional is empty when no handler took the command. Otherwise the reply inside holds
  // either the answer as JSON text or an error with its message.
  std::optional<host::CommandReply> dispatch(const std::string& name, json args) {
    return dispatch_and_wait([this](host::CommandRequest& request) { return dispatcher_.dispatch_command(request); },
                             name, std::move(args));
  }

  // Taken while the fixture is built, which GoogleTest does on the same thread that runs the test.
  std::thread::id test_thread_ = std::this_thread::get_id();
  // Has to be declared before `dispatcher_`, which is constructed from it.
  host::AppHandle app_;
  Dispatcher dispatcher_;
};

json valid_args(const Row& row) {
  // Starts as an explicit object, because a default json is null and a row without arguments would
  // then send null.
  json args = json::object();
  for (const Arg& arg : args_of(row)) args[arg.key] = good_value(arg.kind);
  return args;
}

// The names of `names` that `others` does not match one for one (a name twice in `names` but once in
// `others` is left over once), sorted.
std::vector<std::string> left_over(std::vector<std::string> names, std::vector<std::string> others) {
  // set_difference needs both lists sorted. They are taken by value, so sorting leaves the
  // caller's lists alone, and the test can pass them again the other way round.
  std::ranges::sort(names);
  std::ranges::sort(others);
  std::vector<std::string> left;
  std::ranges::set_difference(names, others, std::back_inserter(left));
  return left;
}

// Both directions are needed. With a and b in the table and only a in kRows, the second difference
// is empty and just the first one reports b.
TEST_F(DispatcherTest, TableHoldsEachCommandWrittenOutHereOnce) {
  std::vector<std::string> in_table;
  for (const CommandSpec& spec : command_table()) in_table.emplace_back(spec.name);
  std::vector<std::string> written_out;
  for (const Row& row : kRows) written_out.emplace_back(row.name);
  EXPECT_THAT(left_over(in_table, written_out), ::testing::IsEmpty())
      << "rows of the command table that kRows lacks, or that the table holds twice";
  EXPECT_THAT(left_over(written_out, in_table), ::testing::IsEmpty()) << "rows of kRows that the command table lacks";
}

TEST_F(DispatcherTest, EveryCommandReadsItsArgumentsAndRunsWhereItsRowSays) {
  register_echo_handlers();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto reply = dispatch(row.name, valid_args(row));
    // Checks that the command was handled at all before the next line looks into the reply. Both
    // are fatal and end the test at the first failing row.
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_value()) << reply->error().message;
    // The echo is true when the handler ran on the test's thread, which has to be so for "S" rows
    // and not for "A" rows.
    EXPECT_EQ(json::parse(reply->value())["mainThread"], std::string_view(row.execution) == "S");
  }
}

TEST_F(DispatcherTest, EveryArgumentIsRefusedWhenMissingOrMistyped) {
  register_echo_handlers();
  for (const Row& row : kRows) {
    // One argument at a time is removed or mistyped while the others stay valid, so the message
    // can only be about this one.
    for (const Arg& arg : args_of(row)) {
      SCOPED_TRACE(std::string(row.name) + " " + arg.key);
      const std::string prefix = "invalid args `" + arg.key + "` for command `" + row.name + "`: ";
      json missing = valid_args(row);
      missing.erase(arg.key);
      const auto without = dispatch(row.name, missing);
      const bool optional = arg.kind.starts_with("optional-");
      // An optional argument may be missing and the call still succeeds; a required one must make
      // it fail.
      EXPECT_EQ(without->has_value(), optional);
      if (!optional) {
        EXPECT_EQ(without->error().message, prefix + "command " + row.name + " missing required key " + arg.key);
      }
      // Kind "any" has no wrong type, so schema gets only the check for a missing key.
      if (const auto bad = bad_value(arg.kind)) {
        json mistyped = valid_args(row);
        mistyped[arg.key] = bad->value;
        const auto refused = dispatch(row.name, mistyped);
        ASSERT_FALSE(refused->has_value());
        EXPECT_EQ(refused->error().message, prefix + bad->reason);
      }
    }
  }
}

TEST_F(DispatcherTest, FirstUnreadableArgumentInReadingOrderWins) {
  register_echo_handlers();
  // The row reads store, noteId, json, from. Here noteId is missing, json has the wrong type and
  // from is missing too, and only noteId, the first of the three, is reported.
  const auto reply = dispatch("canvas_file_write", {{"store", "s"}, {"json", 1}});
  EXPECT_EQ(reply->error().message,
            "invalid args `noteId` for command `canvas_file_write`: command canvas_file_write missing required key "
            "noteId");
}

// The echo handlers add no defaults, so the 15 for hybrid_search is filled in before the handler
// runs, for an absent limit and for null alike. The limit of ai_related_notes has no default and
// arrives empty. Arguments that are not an object read as if each key were missing, and a null
// schema counts as missing while false is a value.
TEST_F(DispatcherTest, NamedEdgeCasesOfArgumentReading) {
  register_echo_handlers();
  const struct {
    const char* name;
    const char* command;
    json args;
    const char* answer;  // the echo, or the rejection text
  } cases[] = {
      {"search limit absent", "hybrid_search", {{"query", "q"}}, R"({"mainThread":true,"limit":15})"},
      {"search limit null", "hybrid_search", {{"query", "q"}, {"limit", nullptr}}, R"({"mainThread":true,"limit":15})"},
      {"search limit given", "hybrid_search", {{"query", "q"}, {"limit", 3}}, R"({"mainThread":true,"limit":3})"},
      {"search limit -1",
       "hybrid_search",
       {{"query", "q"}, {"limit", -1}},
       "invalid args `limit` for command `hybrid_search`: invalid value: integer `-1`, expected a non-negative "
       "integer"},
      {"related notes keep their absent limit",
       "ai_related_notes",
       {{"noteId", "n"}},
       R"({"mainThread":false,"limit":null})"},
      {"updatedAt negative",
       "queue_note_indexing",
       {{"noteId", "n"}, {"title", ""}, {"content", ""}, {"updatedAt", -3}},
       R"({"mainThread":true,"updatedAt":-3})"},
      {"updatedAt fraction",
       "queue_note_indexing",
       {{"noteId", "n"}, {"title", ""}, {"content", ""}, {"updatedAt", 1.5}},
       "invalid args `updatedAt` for command `queue_note_indexing`: invalid type: floating point `1.5`, expected a "
       "signed 64-bit integer"},
      {"audit tail without limit", "cloud_ai_audit_tail", json::object(),
       "invalid args `limit` for command `cloud_ai_audit_tail`: command cloud_ai_audit_tail missing required key "
       "limit"},
      {"arguments not an object", "cloud_ai_audit_tail", json::array(),
       "invalid args `limit` for command `cloud_ai_audit_tail`: command cloud_ai_audit_tail missing required key "
       "limit"},
      {"schema null is as good as absent",
       "ai_pedel_interpret",
       {{"system", "s"}, {"request", "r"}, {"schema", nullptr}},
       "invalid args `schema` for command `ai_pedel_interpret`: command ai_pedel_interpret missing required key "
       "schema"},
      {"schema false is a value",
       "ai_pedel_interpret",
       {{"system", "s"}, {"request", "r"}, {"schema", false}},
       R"({"mainThread":false})"},
      {"backup without vault", "backup_latest", json::object(), R"({"mainThread":true})"},
      {"crash reports given a text",
       "set_crash_reports",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `set_crash_reports`: invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = dispatch(c.command, c.args);
    ASSERT_TRUE(reply.has_value());
    // One column holds both outcomes, so a call that succeeds where a refusal is expected fails on
    // the text.
    EXPECT_EQ(reply->has_value() ? reply->value() : reply->error().message, c.answer);
  }
}

TEST_F(DispatcherTest, OnlyExactRegisteredNamesAreHandled) {
  register_echo_handlers();
  // Near misses by case or a trailing blank, an empty name and a foreign one must go unhandled,
  // which is an empty optional and not an error reply.
  for (const char* name : {"Set_language", "SET_LANGUAGE", "set_language ", "", "plugin:event|listen"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dispatch(name, json::object()).has_value());
  }
  // A row in the command table is not enough: without a registered handler the same name gets no
  // reply.
  Dispatcher empty(app_);
  EXPECT_FALSE(dispatch_and_wait([&](host::CommandRequest& r) { return empty.dispatch_command(r); }, "set_language",
                                 {{"language", "da"}})
                   .has_value());
}

TEST_F(DispatcherTest, HandlerFailuresAndFaultsBecomeRejections) {
  // An error that a handler returns reaches the caller word for word, with no command name added.
  dispatcher_.register_handler("crypto_lock", [](CommandArgs&, const host::AppHandle&) -> CommandResult {
    return Error{"Krypteringen er låst."};
  });
  // The byte 0xFF never occurs in UTF-8. The JSON value can be built with it, but turning the
  // answer into text fails, after the handler has already returned.
  dispatcher_.register_handler(
      "docling_cancel", [](CommandArgs&, const host::AppHandle&) -> CommandResult { return ordered_json("\xff"); });
  // Asks for an argument that its row does not have. As semantic_status is an "A" command, this
  // fault arises on an async thread and must still come back as a reply.
  dispatcher_.register_handler("semantic_status", [](CommandArgs& args, const host::AppHandle&) -> CommandResult {
    return ordered_json(args.text("nothing"));
  });
  EXPECT_EQ(dispatch("crypto_lock", json::object())->error().message, "Krypteringen er låst.");
  // Looks for a part only, because the rest of the message is the JSON library's wording.
  EXPECT_NE(dispatch("docling_cancel", json::object())->error().message.find("invalid UTF-8 byte"), std::string::npos);
  EXPECT_EQ(dispatch("semantic_status", json::object())->error().message,
            "command semantic_status failed: no argument nothing");
}

// Registers `handler` for every command of the table but `left_out`, with the readers its records need.
void register_all_but(Dispatcher& dispatcher, std::string_view left_out, const CommandHandler& handler) {
  // Walks the dispatcher's own table and not kRows, so that exactly one row is left without a
  // handler even if the two tables differ.
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == left_out) continue;
    RecordReaders readers;
    for (const ArgSpec& arg : spec.args) {
      if (arg.kind == ArgKind::kRecord) readers.emplace(arg.key, kAnyRecord);
    }
    dispatcher.register_handler(spec.name, handler, readers);
  }
}

// Registers for `name` a handler that is handed a State and answers null.
template <class State>
void register_taking(Dispatcher& dispatcher, std::string_view name) {
  // The State given here is what registration compares with the row. In the cases below they
  // disagree, so the handler itself is never called.
  dispatcher.register_handler<State>(
      name, [](CommandArgs&, State&, const host::AppHandle&) -> CommandResult { return ordered_json(nullptr); });
}

// Each case must throw std::logic_error with the exact text. A handler that does not fit its row
// is refused when it is registered, while a row without a handler is found only by
// check_every_command_handled, which has to come after the registrations.
TEST_F(DispatcherTest, RegistrationFaultsEndStartUpNamingTheCommand) {
  const CommandHandler answer_null = [](CommandArgs&, const host::AppHandle&) -> CommandResult {
    return ordered_json(nullptr);
  };
  const struct {
    const char* name;
    std::function<void(Dispatcher&)> start;
    const char* message;
  } cases[] = {
      {"a handler without a row", [&](Dispatcher& d) { d.register_handler("crypto_forget", answer_null); },
       "no command crypto_forget in the command table"},
      {"a row without a handler",
       [&](Dispatcher& d) {
         register_all_but(d, "backup_scrub", answer_null);
         d.check_every_command_handled();
       },
       "command backup_scrub of the command table has no handler"},
      {"a handler of another state than its row names",
       [](Dispatcher& d) { register_taking<crypto::CryptoState>(d, "hybrid_search"); },
       "the handler of command hybrid_search takes state CryptoState, but its row names SemanticHandle"},
      {"a handler of a state on a row without one",
       [](Dispatcher& d) { register_taking<semantic::SemanticHandle>(d, "backup_latest"); },
       "the handler of command backup_latest takes state SemanticHandle, but its row names none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no handler registered by an earlier one is left over.
    Dispatcher dispatcher(app_);
    try {
      c.start(dispatcher);
      // Reached only when nothing was thrown. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "start-up went on";
    } catch (const std::logic_error& error) {
      // Compares the characters; both sides are C strings, for which EXPECT_EQ would compare the
      // pointers.
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Runs the real handler. "da" selects Danish, while "Da" is answered with null like any success
// and yet ends in English, so the code is matched by exact case and an unmatched one is not
// refused. That order also leaves English set at the end.
TEST_F(DispatcherTest, SetLanguageSwitchesTheMessageLanguage) {
  register_shell_commands(dispatcher_);
  EXPECT_EQ(dispatch("set_language", {{"language", "da"}})->value(), "null");
  EXPECT_EQ(message_language(), MessageLanguage::kDanish);
  EXPECT_EQ(dispatch("set_language", {{"language", "Da"}})->value(), "null");
  EXPECT_EQ(message_language(), MessageLanguage::kEnglish);
}

}  // namespace
}  // namespace cairn::app
