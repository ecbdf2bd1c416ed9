// Shortcuts as texts: the label the plugin's messages use, and the accelerators the page registers.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

#include "plugins/global_shortcut.h"

// Xlib's headers define macros such as None and Status, so they come after everything of ours.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace cairn::plugins {
namespace {

// One spelling of a key and the X keysym it stands for; several spellings may share a keysym, as
// "Esc" and "Escape" do.
struct NamedKey {
  std::string_view name;  // compared without regard to letter case
  std::uint32_t keysym;
};

// The keys that are written by name. Letters and digits are written as themselves ("K", "7"), or as
// "KeyK" and "Digit7"; function keys as "F1" to "F24".
constexpr std::array<NamedKey, 40> kNamedKeys = {{
    {"Space", XK_space},
    {"Tab", XK_Tab},
    {"Enter", XK_Return},
    {"Return", XK_Return},
    {"Escape", XK_Escape},
    {"Esc", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Del", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"Up", XK_Up},
    {"ArrowUp", XK_Up},
    {"Down", XK_Down},
    {"ArrowDown", XK_Down},
    {"Left", XK_Left},
    {"ArrowLeft", XK_Left},
    {"Right", XK_Right},
    {"ArrowRight", XK_Right},
    {"Minus", XK_minus},
    {"-", XK_minus},
    {"Equal", XK_equal},
    {"=", XK_equal},
    {"Comma", XK_comma},
    {",", XK_comma},
    {"Period", XK_period},
    {".", XK_period},
    {"Slash", XK_slash},
    {"/", XK_slash},
    {"Semicolon", XK_semicolon},
    {";", XK_semicolon},
    {"Quote", XK_apostrophe},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backslash", XK_backslash},
    {"Backquote", XK_grave},
    {"PrintScreen", XK_Print},
}};

// The sizes are compared first, so std::equal never reads past the end of b. The casts are needed
// because tolower is undefined for a negative char.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_one_of(std::string_view token, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return same_text(token, name); });
}

// True when `token` names a modifier; sets it in `modifiers`.
bool take_modifier(std::string_view token, ShortcutModifiers& modifiers) {
  // The page is written for desktops where "Command" is the platform key; here that is Control.
  if (is_one_of(token, {"Control", "Ctrl", "CommandOrControl", "CmdOrCtrl", "CommandOrCtrl", "CmdOrControl"})) {
    modifiers.control = true;
  } else if (is_one_of(token, {"Alt", "Option"})) {
    modifiers.alt = true;
  } else if (is_one_of(token, {"Shift"})) {
    modifiers.shift = true;
  } else if (is_one_of(token, {"Super", "Meta", "Command", "Cmd"})) {
    // "Command" and "Cmd" on their own mean Super; just the combined spellings such as "CmdOrCtrl"
    // mean Control.
    modifiers.super = true;
  } else {
    // Leaves the modifiers as they were, so parse_shortcut can go on to try the token as a key.
    return false;
  }
  return true;
}

// Tries the forms by length and then the table. A lone "F" is taken as the letter before the
// function key test, which needs at least two characters.
std::optional<std::uint32_t> key_of(std::string_view token) {
  if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0])) != 0) {
    // X keysyms for ASCII letters and digits equal their character codes, so "K" and "k" both give
    // 0x6b. Lower case is used so that one key has one value; Shift is carried by the modifiers.
    return static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(token[0])));
  }
  if (token.size() == 4 && same_text(token.substr(0, 3), "Key") && std::isalpha(static_cast<unsigned char>(token[3]))) {
    return static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(token[3])));
  }
  if (token.size() == 6 && same_text(token.substr(0, 5), "Digit") &&
      std::isdigit(static_cast<unsigned char>(token[5]))) {
    return static_cast<std::uint32_t>(token[5]);
  }
  // At most two characters follow the "F", so stoi below cannot overflow.
  if (token.size() >= 2 && token.size() <= 3 && (token[0] == 'F' || token[0] == 'f')) {
    const std::string_view digits = token.substr(1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      const int number = std::stoi(std::string(digits));
      // The function keysyms are consecutive: "F5" gives XK_F1 + 4. "F0" and "F25" fall through to
      // the table, which has no such name, and end as no key.
      if (number >= 1 && number <= 24) return static_cast<std::uint32_t>(XK_F1 + number - 1);
    }
  }
  for (const NamedKey& named : kNamedKeys) {
    if (same_text(token, named.name)) return named.keysym;
  }
  return std::nullopt;
}

// Gives a view into the same text; a text of nothing but white space becomes empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

}  // namespace

// The modifiers come in a fixed order, whatever order the page wrote them in: "shift+ctrl+k" is
// labelled "Control+Shift+K".
std::string shortcut_label(const Shortcut& shortcut) {
  std::string label;
  if (shortcut.modifiers.control) label += "Control+";
  if (shortcut.modifiers.alt) label += "Alt+";
  if (shortcut.modifiers.shift) label += "Shift+";
  if (shortcut.modifiers.super) label += "Super+";
  const char* name = XKeysymToString(shortcut.key);
  if (name == nullptr) {
    // Room for "0x", the eight hex digits of a 32-bit value and the closing NUL, 11 bytes in all.
    char code[16];
    std::snprintf(code, sizeof(code), "0x%x", static_cast<unsigned int>(shortcut.key));
    return label + code;
  }
  // Copied before the change below, because the string belongs to Xlib and must not be altered.
  std::string key(name);
  // Raises single letters, so "k" shows as "K"; longer names such as "minus" keep Xlib's spelling.
  if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return label + key;
}

// Takes the tokens between "+" signs in turn. "Ctrl+Shift+K" sets two modifiers and then the key
// 0x6b. The key need not come last, and a repeated modifier changes nothing.
Result<Shortcut> parse_shortcut(std::string_view text) {
  const auto refused = [text](const std::string& reason) {
    return Error{"the shortcut \"" + std::string(text) + "\" cannot be read: " + reason};
  };
  Shortcut shortcut;
  std::optional<std::uint32_t> key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = text.find('+', start);
    // When no further "+" is found, the count is npos and substr takes the rest of the text.
    const std::string_view token = trimmed(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
    // Also catches an empty text and a "+" at either end, so "Ctrl++" is refused; the plus sign
    // cannot be written as a key.
    if (token.empty()) return refused("an empty part between the \"+\" signs");
    if (!take_modifier(token, shortcut.modifiers)) {
      const auto named = key_of(token);
      if (!named.has_value()) return refused("\"" + std::string(token) + "\" is no key or modifier");
      // Refuses a second key even when it equals the first, as in "A+A".
      if (key.has_value()) return refused("it names more than one key");
      key = named;
    }
    // Tested after the token is handled, so that the last one, which has no "+" behind it, is not
    // lost.
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", do not make a shortcut.
  if (!key.has_value()) return refused("it names no key");
  shortcut.key = *key;
  return shortcut;
}

}  // namespace cairn::plugins
