// The options the page opens a further window with.

#include "shell/window_options.h"

#include <gtest/gtest.h>

namespace cairn::shell {
namespace {

// Supplies the title and size that the options leave out.
const WindowConfig kDefaults{.title = "Kestri", .width = 800, .height = 600};

// The first record sets each checked field to something other than its default, so an option that
// is ignored shows up. The second gives little more than a label and shows what is filled in.
TEST(WindowOptions, GivenOptionsOverrideTheDefaults) {
  const auto window = read_window_options(json::parse(R"({"options":{
      "label":"detached-n1","url":"#/canvas/n1","title":"Tegning","width":640,"height":480,"minWidth":300,
      "minHeight":200,"x":10,"y":20,"resizable":false,"decorations":false,"transparent":true,
      "alwaysOnTop":true,"visible":false,"focus":false,"maximized":true,"parent":"main"}})"),
                                          kDefaults);
  // Has to be an ASSERT: the lines below read the window, which does not exist when the options
  // were refused.
  ASSERT_TRUE(window.has_value()) << window.error().message;
  EXPECT_EQ(window->label, "detached-n1");
  EXPECT_EQ(window->route, "#/canvas/n1");
  EXPECT_EQ(window->title, "Tegning");
  // Compared as one list, so a mix-up such as width stored as height prints all four numbers
  // together.
  EXPECT_EQ(std::vector<int>({window->width, window->height, window->min_width, window->min_height}),
            std::vector<int>({640, 480, 300, 200}));
  EXPECT_EQ(window->x, 10);
  EXPECT_EQ(window->y, 20);
  EXPECT_FALSE(window->centered) << "a position given in full is where the window goes";
  EXPECT_FALSE(window->resizable);
  EXPECT_FALSE(window->decorations);
  EXPECT_TRUE(window->transparent);
  EXPECT_TRUE(window->always_on_top);
  EXPECT_FALSE(window->visible);
  EXPECT_FALSE(window->focused);
  EXPECT_TRUE(window->maximized);

  // Only x is given, so the pair is incomplete: the window is centered and the x of 5 is dropped
  // instead of being kept without a y.
  const auto plain = read_window_options(json::parse(R"({"options":{"label":"detached-n2","x":5}})"), kDefaults);
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->title, "Kestri");
  EXPECT_EQ(plain->route, "");
  EXPECT_EQ(plain->width, 800);
  EXPECT_TRUE(plain->centered) << "half a position places nothing";
  EXPECT_FALSE(plain->x.has_value());
}

// The page sees these texts, so they are compared in full, prefix included. Each row breaks a
// single rule: a missing label, a wrong type, a label outside its length or characters, or a size
// outside 0 to 16384. The 129-letter label is one past the limit of 128.
TEST(WindowOptions, BadOptionsAreRefusedWithTheArgumentTexts) {
  const std::string prefix = "invalid args `options` for command `create_webview_window`: ";
  const struct {
    const char* name;
    // Raw JSON arguments. With "{}" the error names the missing label and not the missing options
    // record.
    std::string args;
    std::string error;
  } cases[] = {
      {"no options", "{}", prefix + "missing field `label`"},
      {"options not a record", R"({"options":"detached-n1"})",
       prefix + "invalid type: string \"detached-n1\", expected struct WebviewWindowOptions"},
      {"empty label", R"({"options":{"label":""}})",
       prefix + "invalid value: the label \"\", expected 1 to 128 ASCII letters, digits and the characters - / : _"},
      {"label with a space", R"({"options":{"label":"detached n1"}})",
       prefix + "invalid value: the label \"detached n1\", expected 1 to 128 ASCII letters, digits and the characters "
                "- / : _"},
      {"label too long", R"({"options":{"label":")" + std::string(129, 'a') + R"("}})",
       prefix + "invalid value: the label \"" + std::string(129, 'a') +
           "\", expected 1 to 128 ASCII letters, digits and the characters - / : _"},
      {"negative width", R"({"options":{"label":"d","width":-1}})",
       prefix + "invalid value: integer `-1`, expected a size from 0 to 16384"},
      {"huge height", R"({"options":{"label":"d","height":100000}})",
       prefix + "invalid value: integer `100000`, expected a size from 0 to 16384"},
      {"title a number", R"({"options":{"label":"d","title":5}})",
       prefix + "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window = read_window_options(json::parse(c.args), kDefaults);
    // The row ends here if the options were accepted, since there would be no error to read.
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error().message, c.error);
  }
}

}  // namespace
}  // namespace cairn::shell
