#pragma once

// How one top-level window of the page is made: the configured window "main", and the further windows
// the page opens. Plain data; any thread.

#include <optional>
#include <string>

namespace cairn::shell {

struct WindowConfig {
  std::string label = {};
  std::string title = {};
  // Where in the page the window starts, resolved against the page's address; empty is the page.
  std::string route = {};
  int width = 0;  // inner size in logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // The top-left corner on the screen; used only with both given and the window not centred.
  std::optional<int> x = std::nullopt;
  std::optional<int> y = std::nullopt;
  bool centered = true;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool always_on_top = false;
  bool maximized = false;
};

}  // namespace cairn::shell
