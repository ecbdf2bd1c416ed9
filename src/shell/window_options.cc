/*
 * Turns the JSON arguments of a page's request for a window into a WindowConfig.
 * read_window_options picks out the options record and hands it to read_options, which copies the
 * defaults and overwrites what the page gave, using the small readers for values with limits. A
 * failure comes back as an Error, never as a partly filled config.
 */
#include "shell/window_options.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "plugins/plugin_args.h"

namespace cairn::shell {
namespace {

constexpr std::string_view kCommand = "create_webview_window";
// The message in read_label spells this number out, so the two change together.
constexpr std::size_t kMaxLabelBytes = 128;
// Larger than any screen; a size beyond it is a mistake of the page, not a window to make.
constexpr std::int32_t kMaxWindowSide = 16384;

// Holds the same keys that read_options takes; a new option goes into both, and the array size
// grows with it.
constexpr std::array<std::string_view, 17> kOptionKeys = {
    "label",  "url",       "title",       "width",       "height",      "minWidth", "minHeight", "x",        "y",
    "center", "resizable", "decorations", "transparent", "alwaysOnTop", "visible",  "focus",     "maximized"};

Result<std::int32_t> read_window_side(const json& value) {
  auto side = read_i32(value);
  if (!side.has_value()) return side;
  // Both ends are allowed: 0 and 16384 pass, -1 and 16385 fail.
  if (*side < 0 || *side > kMaxWindowSide) {
    return Error{"invalid value: integer `" + std::to_string(*side) + "`, expected a size from 0 to " +
                 std::to_string(kMaxWindowSide)};
  }
  return side;
}

Result<std::string> read_label(const json& value) {
  auto label = read_string(value);
  if (!label.has_value()) return label;
  if (!is_valid_window_label(*label)) {
    return Error{"invalid value: the label \"" + *label +
                 "\", expected 1 to 128 ASCII letters, digits and the characters - / : _"};
  }
  return label;
}

Result<WindowConfig> read_options(const RecordReader& record, const WindowConfig& defaults) {
  WindowConfig window = defaults;
  // Read first, so a bad label is reported ahead of other bad options.
  auto label = record.required("label", read_label);
  if (!label.has_value()) return label.error();
  window.label = std::move(label).value();
  // Kept apart from the config, because the placement below must tell an option left out from one
  // given.
  std::optional<std::int32_t> x, y;
  std::optional<bool> center;
  // The whole list is evaluated, in the order written, before the loop looks at it; of several bad
  // options the earliest listed is reported.
  for (Result<void> taken : {
           record.optional_into("url", read_string, window.route),
           record.optional_into("title", read_string, window.title),
           record.optional_into("width", read_window_side, window.width),
           record.optional_into("height", read_window_side, window.height),
           record.optional_into("minWidth", read_window_side, window.min_width),
           record.optional_into("minHeight", read_window_side, window.min_height),
           record.optional_into("x", read_i32, x),
           record.optional_into("y", read_i32, y),
           record.optional_into("center", read_bool, center),
           record.optional_into("resizable", read_bool, window.resizable),
           record.optional_into("decorations", read_bool, window.decorations),
           record.optional_into("transparent", read_bool, window.transparent),
           record.optional_into("alwaysOnTop", read_bool, window.always_on_top),
           record.optional_into("visible", read_bool, window.visible),
           record.optional_into("focus", read_bool, window.focused),
           record.optional_into("maximized", read_bool, window.maximized),
       }) {
    if (!taken.has_value()) return taken.error();
  }
  // A position given in full places the window there, unless it is asked to be centred all the same.
  const bool placed = x.has_value() && y.has_value();
  if (placed) {
    window.x = x;
    window.y = y;
  }
  // x 100 and y 50 without center give false; with center true the window is centred and the
  // position goes unused. x alone changes nothing, so the default stands.
  window.centered = center.value_or(placed ? false : window.centered);
  return window;
}

}  // namespace

bool is_valid_window_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    // The cast matters: isalnum on a negative char is undefined.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

Result<WindowConfig> read_window_options(const json& args, const WindowConfig& defaults) {
  const plugins::PluginArgs reader(kCommand, args);
  return reader.record("options", "WebviewWindowOptions", kOptionKeys,
                       [&](const RecordReader& record) { return read_options(record, defaults); });
}

}  // namespace cairn::shell
