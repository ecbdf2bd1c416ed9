// The crash-report filter, the user-path scrubbing and the opt-out marker with its command.

#include "app/crash_reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell_commands.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace cairn::app {
namespace {

using crash::CrashEvent;
using crash::CrashException;

// Puts the switch back for the tests that follow in the same process.
class SwitchRestorer {
 public:
  // Stores a fixed true, not the value found at construction, so true is the state that later
  // tests start from. As a destructor it also runs when a fatal assertion returns early from a
  // test.
  ~SwitchRestorer() { crash_reports_enabled.store(true); }
};

// The name runs from the end of a marker to the next separator, quote or white space, and the
// search goes on from there. In "/home/alice/home/bob" the slash that ends "alice" also opens the
// next marker, so both names go. In "/Users/home/bob" the word "home" is itself the name and its
// leading slash belongs to the first marker, so "/bob" stays.
TEST(ScrubUserPaths, ReplacesTheUserNameAfterEachMarker) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The rows with characters beyond ASCII work in pairs: the no-break space, the ideographic space
  // and the next line take several bytes in UTF-8 and must end a name, while the letters U+00E5
  // and U+00F8, also of several bytes, must not. A check byte by byte would fail one side or the
  // other.
  const Case cases[] = {
      {"windows path keeps the separator after the name", R"(C:\Users\alice\Documents\plan.md)",
       R"(C:\Users\~\Documents\plan.md)"},
      {"a home and a mac path in one text", "see /home/alice/notes and /Users/bob/Library",
       "see /home/~/notes and /Users/~/Library"},
      {"a text that ends with the marker", "cwd was /home/", "cwd was /home/~"},
      {"markers in another letter case stay", R"(/HOME/alice/x /Home/alice c:\users\alice\x /users/bob)",
       R"(/HOME/alice/x /Home/alice c:\users\alice\x /users/bob)"},
      {"a blank ends the name", "/home/alice x", "/home/~ x"},
      {"a double quote ends the name", R"(open "/home/alice" failed)", R"(open "/home/~" failed)"},
      {"an apostrophe ends the name", "open '/Users/bob' failed", "open '/Users/~' failed"},
      {"a backslash ends the name", R"(/home/alice\x)", R"(/home/~\x)"},
      {"a tab ends the name", "/home/alice\tx", "/home/~\tx"},
      {"a no-break space ends the name", "/home/alice\u00a0x", "/home/~\u00a0x"},
      {"an ideographic space ends the name", "/home/\u00e5se\u3000x", "/home/~\u3000x"},
      {"a next line ends the name", "/home/alice\u0085x", "/home/~\u0085x"},
      {"letters beyond ASCII belong to the name", "/home/j\u00f8rgen/x", "/home/~/x"},
      {"an empty name still gets the tilde", "/home//x", "/home/~/x"},
      {"a marker right after a name", "/home/alice/home/bob", "/home/~/home/~"},
      {"a marker inside what follows a name", "/Users/home/bob", "/Users/~/bob"},
      {"a trailing windows marker", R"(C:\Users\)", R"(C:\Users\~)"},
      {"no marker", "no paths here", "no paths here"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    // The same expectation runs for each row, so the trace is what tells a failure's row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrub_user_paths(c.text), c.expected);
  }
}

// The value stays optional so that a test can give an absent value as well as an empty one; the
// two share a key but are not the same after filtering.
CrashEvent exception_event(std::string type, std::optional<std::string> value) {
  CrashEvent event;
  event.exceptions.push_back(CrashException{.type = std::move(type), .value = std::move(value)});
  return event;
}

// Adds no exception, so the filter has to take the event's key from the message.
CrashEvent message_event(std::string message) {
  CrashEvent event;
  event.message = std::move(message);
  return event;
}

// Each row feeds its events in order to one record of seen events. The key is the first
// exception's type, a colon and its value: "a:b" with "c" and "a" with "b:c" both give "a:b:c", so
// the second is dropped, while "a: b" with "c" gives "a: b:c" and passes.
TEST(FilterCrashEvent, DropsRepeatsAndEverythingPastTheTenthDistinctEvent) {
  struct Case {
    const char* name;
    std::vector<CrashEvent> events;
    std::vector<bool> sent;
  };
  // The letters a to k make eleven distinct keys, one more than the limit, so only k is refused.
  std::vector<CrashEvent> eleven;
  for (char letter = 'a'; letter <= 'k'; ++letter) eleven.push_back(message_event(std::string(1, letter)));
  // Twelve events: a passes, the second a is dropped, b to j take places two to ten, and k is the
  // eleventh distinct key. If the repeat took a place, j would already be refused.
  std::vector<CrashEvent> repeat_then_ten = {message_event("a"), message_event("a")};
  for (char letter = 'b'; letter <= 'k'; ++letter) repeat_then_ten.push_back(message_event(std::string(1, letter)));
  const Case cases[] = {
      {"the same type and value twice",
       {exception_event("std::runtime_error", "disk full"), exception_event("std::runtime_error", "disk full")},
       {true, false}},
      {"the same type with another value",
       {exception_event("std::runtime_error", "a"), exception_event("std::runtime_error", "b")},
       {true, true}},
      {"type and value are joined by a bare colon",
       {exception_event("a:b", "c"), exception_event("a", "b:c"), exception_event("a: b", "c")},
       {true, false, true}},
      {"an absent value counts as empty, like a message of the same text",
       {exception_event("E", std::nullopt), exception_event("E", ""), message_event("E:")},
       {true, false, false}},
      {"only the first exception names the event",
       {[] {
          // Both events of this row start with the same A and 1 and differ only in their second
          // exception, so the drop of the second event shows that later exceptions do not enter
          // the key.
          auto event = exception_event("A", "1");
          event.exceptions.push_back({.type = "B", .value = "2"});
          return event;
        }(),
        [] {
          auto event = exception_event("A", "1");
          event.exceptions.push_back({.type = "C", .value = "3"});
          return event;
        }()},
       {true, false}},
      {"a message names an event without exception",
       {message_event("boom"), message_event("boom"), message_event("Boom")},
       {true, false, true}},
      {"neither exception nor message: the empty key, once",
       {CrashEvent{}, CrashEvent{}, message_event("")},
       {true, false, false}},
      {"the key is taken before scrubbing",
       {exception_event("E", "/home/alice/x"), exception_event("E", "/home/bob/x")},
       {true, true}},
      {"eleven distinct events", eleven, {true, true, true, true, true, true, true, true, true, true, false}},
      {"a repeat takes no place among the ten",
       repeat_then_ten,
       {true, false, true, true, true, true, true, true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, or the keys and the places used by one row would count against the
    // next.
    SeenCrashEvents seen;
    std::vector<bool> sent;
    // Each call may add to `seen`, so the answers depend on the order of the events.
    for (const auto& event : c.events) sent.push_back(filter_crash_event(event, seen).has_value());
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(FilterCrashEvent, RemovesMachineAndUserAndScrubsOnlyMessageValuesAndModulePaths) {
  // Fills the fields with distinct values and puts the user's name both where it must be scrubbed
  // and where it must stay, so that a filter that does too much fails as well as one that does too
  // little.
  CrashEvent event{
      .event_id = "0123456789abcdef0123456789abcdef",
      .timestamp_s = 1700000000,
      .message = "loading /home/alice/notes failed",
      .exceptions = {{.type = "std::runtime_error /home/alice",
                      .value = R"(could not open C:\Users\alice\x.md)",
                      .mechanism = "terminate",
                      .stack = {{.instruction_address = 0x1234,
                                 .module = "/home/alice/bin/cairn-note",
                                 .module_offset = 0x34,
                                 .function = "open /home/alice"}}},
                     {.type = "std::bad_alloc", .value = std::nullopt, .mechanism = "terminate"}},
      .server_name = "alices-laptop",
      .user = json{{"username", "alice"}},
      .contexts = {{"os", {{"name", "Linux"}}}},
      .tags = {{"thread", "/home/alice"}},
      .release = "cairn-note@0.40.3",
      .environment = "beta",
  };
  SeenCrashEvents seen;
  const auto sent = filter_crash_event(event, seen);
  // Fatal, because the lines below read through the optional, which is undefined when it is empty.
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->server_name, std::nullopt);
  EXPECT_EQ(sent->user, std::nullopt);
  EXPECT_EQ(sent->message, "loading /home/~/notes failed");
  // Also fatal, since indexing past the end of a shorter vector would be undefined.
  ASSERT_EQ(sent->exceptions.size(), 2u);
  EXPECT_EQ(sent->exceptions[0].value, R"(could not open C:\Users\~\x.md)");
  // An absent value must stay absent; scrubbing may not turn it into an empty string.
  EXPECT_EQ(sent->exceptions[1].value, std::nullopt);
  ASSERT_EQ(sent->exceptions[0].stack.size(), 1u);
  EXPECT_EQ(sent->exceptions[0].stack[0].module, "/home/~/bin/cairn-note");
  // Everything else stays as the client made it.
  EXPECT_EQ(sent->exceptions[0].type, "std::runtime_error /home/alice");
  EXPECT_EQ(sent->exceptions[0].stack[0].function, "open /home/alice");
  EXPECT_EQ(sent->exceptions[0].stack[0].module_offset, 0x34u);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(sent->tags, (json{{"thread", "/home/alice"}}));
  EXPECT_EQ(sent->contexts, (json{{"os", {{"name", "Linux"}}}}));
  EXPECT_EQ(sent->event_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(sent->timestamp_s, 1700000000);
  EXPECT_EQ(sent->release, "cairn-note@0.40.3");
  EXPECT_EQ(sent->environment, "beta");
}

// The same message is sent twice with one record. Had the first call, made while reports are off,
// noted the key, the second would be dropped as a repeat.
TEST(FilterCrashEvent, DropsEverythingWhileReportsAreOffWithoutUsingAPlace) {
  SwitchRestorer restore;
  SeenCrashEvents seen;
  crash_reports_enabled.store(false);
  EXPECT_FALSE(filter_crash_event(message_event("boom"), seen).has_value());
  crash_reports_enabled.store(true);
  EXPECT_TRUE(filter_crash_event(message_event("boom"), seen).has_value());
}

// Keeps the configuration folder below a temporary folder, so these tests write no marker into the
// real home folder. Nothing below "home" exists until a test or the code under test creates it.
class CrashReportsMarker : public ::testing::Test {
 protected:
  // Takes a Result so that a test can hand over an error in place of a path and play a platform
  // that cannot name its configuration folder.
  host::AppHandle app_with_config(Result<std::filesystem::path> config) {
    return host::AppHandle(nullptr, platform::AppFolders{.data = temp_ / "data", .config = std::move(config)},
                           [](std::string_view, const ordered_json&) {});
  }

  // GoogleTest builds a new fixture for each test, so the switch goes back to true after each one
  // of them.
  SwitchRestorer restore_;
  testing::TempDir temp_;
  // Must stay declared after `temp_` and before `marker_`: members are initialized in the order of
  // declaration, and each of these paths is built from the one before.
  std::filesystem::path config_ = temp_.path() / "home" / ".config" / "app";
  std::filesystem::path marker_ = config_ / "crash-reports-off";
};

// The folder is missing at first, with two parents above it, so the first call has to create the
// whole chain.
TEST_F(CrashReportsMarker, SwitchingOffCreatesTheFolderAndAnEmptyMarkerAndOnRemovesIt) {
  const auto app = app_with_config(config_);
  ASSERT_TRUE(set_crash_reports(app, false).has_value());
  EXPECT_FALSE(crash_reports_enabled.load());
  ASSERT_TRUE(std::filesystem::is_regular_file(marker_));
  EXPECT_EQ(std::filesystem::file_size(marker_), 0u);

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next call, which must empty an existing marker and not merely accept it.
  std::ofstream(marker_) << "left over";
  ASSERT_TRUE(set_crash_reports(app, false).has_value());
  EXPECT_EQ(std::filesystem::file_size(marker_), 0u);

  ASSERT_TRUE(set_crash_reports(app, true).has_value());
  EXPECT_TRUE(crash_reports_enabled.load());
  EXPECT_FALSE(std::filesystem::exists(marker_));
  // Only the marker goes; the folder may hold other settings and stays.
  EXPECT_TRUE(std::filesystem::is_directory(config_));
}

// The switch starts off so that the true seen afterwards must come from the call. The check looks
// at "home", the topmost folder, so that a parent created on the way would show too.
TEST_F(CrashReportsMarker, SwitchingOnWithoutMarkerTouchesNothing) {
  crash_reports_enabled.store(false);
  ASSERT_TRUE(set_crash_reports(app_with_config(config_), true).has_value());
  EXPECT_TRUE(crash_reports_enabled.load());
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "home"));
}

TEST_F(CrashReportsMarker, LoadingReadsAnythingOfTheMarkersName) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool resolvable;
    bool enabled;
  };
  // A file or a directory of the marker's name switches reports off, whatever it holds. A link
  // whose target is missing counts as no marker, and a folder that cannot be resolved leaves
  // reports on.
  const Case cases[] = {
      {"no configuration folder", [] {}, true, true},
      {"no marker", [&] { std::filesystem::create_directories(config_); }, true, true},
      {"an empty marker file", [&] { std::ofstream(marker_).flush(); }, true, false},
      {"a marker with content", [&] { std::ofstream(marker_) << "x"; }, true, false},
      {"a directory of that name", [&] { std::filesystem::create_directories(marker_); }, true, false},
      {"a link to nothing", [&] { std::filesystem::create_symlink(config_ / "gone", marker_); }, true, true},
      {"an unresolvable configuration folder", [] {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away what the row before left; its marker would otherwise decide this row's result.
    std::filesystem::remove_all(temp_.path() / "home");
    // The row is picked by its name, so renaming it in the table alone would have its folder
    // created and the row would no longer test what it says.
    if (std::string_view(c.name) != "no configuration folder") std::filesystem::create_directories(config_);
    c.prepare();
    // Starts from the opposite of the expected value, so that loading must store the switch both
    // ways. With an empty marker it starts true and has to end false.
    crash_reports_enabled.store(!c.enabled);
    load_crash_reports_flag(c.resolvable ? app_with_config(config_) : app_with_config(Error{"no home"}));
    EXPECT_EQ(crash_reports_enabled.load(), c.enabled);
  }
}

// The texts are the platform's or the system's own, with no path: the page shows them, and the
// configuration folder lies in the user's home folder.
TEST_F(CrashReportsMarker, FailuresAnswerWithThePlatformTextAfterTheSwitchChanged) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool resolvable;
    // Serves both as the argument of the call and as the switch expected after the failure.
    bool enabled;
    std::string error;
  };
  const auto file_as_folder = temp_.path() / "file";
  const Case cases[] = {
      {"off without a configuration folder", [] {}, false, false, "no home"},
      {"on without a configuration folder", [] {}, false, true, "no home"},
      {"on while the marker is a directory", [&] { std::filesystem::create_directories(marker_); }, true, true,
       "Is a directory"},
      {"off while the marker is a directory", [&] { std::filesystem::create_directories(marker_); }, true, false,
       "Is a directory"},
      {"off while the folder is a file",
       [&] {
         // Creates only the parents and puts a regular file where the folder itself belongs, so no
         // marker can be created below it.
         std::filesystem::create_directories(config_.parent_path());
         std::ofstream(config_) << "x";
       },
       true, false, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(temp_.path() / "home");
    c.prepare();
    // The opposite of what is asked for, so the last check proves that the switch moved although
    // the marker could not be written or removed.
    crash_reports_enabled.store(!c.enabled);
    const auto app = c.resolvable ? app_with_config(config_) : app_with_config(Error{"no home"});
    const auto result = set_crash_reports(app, c.enabled);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(crash_reports_enabled.load(), c.enabled);
  }
}

// Goes through the dispatcher and the real handler. It covers a success, a refusal while the
// arguments are read, and a failure inside the handler, each with its effect on the switch and the
// marker.
TEST_F(CrashReportsMarker, TheCommandSwitchesAndRefusesATextForTheBoolean) {
  const auto app = app_with_config(config_);
  Dispatcher dispatcher(app);
  register_shell_commands(dispatcher);
  const auto route = [&](host::CommandRequest& request) { return dispatcher.dispatch_command(request); };

  // A command with nothing to return answers with the JSON text null.
  EXPECT_EQ(testing::dispatch_and_wait(route, "set_crash_reports", {{"enabled", false}})->value(), "null");
  EXPECT_FALSE(crash_reports_enabled.load());
  EXPECT_TRUE(std::filesystem::exists(marker_));

  const auto refused = testing::dispatch_and_wait(route, "set_crash_reports", {{"enabled", "true"}});
  ASSERT_FALSE(refused->has_value());
  EXPECT_EQ(
      refused->error().message,
      "invalid args `enabled` for command `set_crash_reports`: invalid type: string \"true\", expected a boolean");
  // The refusal comes before the handler runs, so the switch and the marker stand as the first
  // call left them.
  EXPECT_FALSE(crash_reports_enabled.load());
  EXPECT_TRUE(std::filesystem::exists(marker_));

  // The marker file has to go first, since create_directories cannot turn a file into a folder.
  // Switching on then fails to remove the directory.
  std::filesystem::remove(marker_);
  std::filesystem::create_directories(marker_);
  const auto failed = testing::dispatch_and_wait(route, "set_crash_reports", {{"enabled", true}});
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().message, "Is a directory");
  // Unlike the refused call, this one reached the handler, which sets the switch even though it
  // answers with an error.
  EXPECT_TRUE(crash_reports_enabled.load());
}

}  // namespace
}  // namespace cairn::app
