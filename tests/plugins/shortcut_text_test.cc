// Accelerators as the page writes them.

#include <gtest/gtest.h>

#include "plugins/global_shortcut.h"

namespace cairn::plugins {
namespace {

TEST(ShortcutText, AcceleratorsReadInTheirUsualSpellings) {
  const struct {
    const char* text;
    // Modifiers are named in the order Control, Alt, Shift, Super however they were typed:
    // "Shift+Alt+Control+Super+F24" comes back as "Control+Alt+Shift+Super+F24".
    const char* label;  // as the plugin names it
  } cases[] = {
      {"Control+Shift+K", "Control+Shift+K"},
      {"ctrl+shift+k", "Control+Shift+K"},
      {"CommandOrControl+Alt+F7", "Control+Alt+F7"},
      {"CmdOrCtrl + KeyQ", "Control+Q"},
      {"Super+Space", "Super+space"},
      {"Meta+Digit7", "Super+7"},
      {"Option+ArrowUp", "Alt+Up"},
      {"Shift+Alt+Control+Super+F24", "Control+Alt+Shift+Super+F24"},
      {"F12", "F12"},
      {"Ctrl+-", "Control+minus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto shortcut = parse_shortcut(c.text);
    ASSERT_TRUE(shortcut.has_value()) << shortcut.error().message;
    EXPECT_EQ(shortcut_label(*shortcut), c.label);
  }
  // Equality is on the parsed value, so letter case, the order of the modifiers and the spelling
  // of Control make no difference.
  EXPECT_EQ(parse_shortcut("Ctrl+Shift+K").value(), parse_shortcut("Shift+CommandOrControl+k").value());
}

TEST(ShortcutText, TextsThatAreNoShortcutAreRefusedWithTheReason) {
  const struct {
    const char* text;
    // This is just the end of the message; the loop below puts the quoted text in front. A "+"
    // separates parts, so "Control+" has an empty second part and "Control++K" an empty middle
    // one, while "Control+Shift" has sound parts but no key.
    const char* reason;
  } cases[] = {
      {"", "an empty part between the \"+\" signs"},           {"Control+", "an empty part between the \"+\" signs"},
      {"Control++K", "an empty part between the \"+\" signs"}, {"Control+Shift", "it names no key"},
      {"Control+K+L", "it names more than one key"},           {"Control+Hyper+K", "\"Hyper\" is no key or modifier"},
      {"Control+F25", "\"F25\" is no key or modifier"},        {"Control+KeyKK", "\"KeyKK\" is no key or modifier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto shortcut = parse_shortcut(c.text);
    // Stops this test before error() is read from a result that holds a shortcut.
    ASSERT_FALSE(shortcut.has_value());
    EXPECT_EQ(shortcut.error().message, "the shortcut \"" + std::string(c.text) + "\" cannot be read: " + c.reason);
  }
}

}  // namespace
}  // namespace cairn::plugins
