/*
 * Finds a window command by name in a static table and applies it to the given GtkWindow.
 * Positions are exchanged with the page in device pixels while GTK works in logical units, so the
 * scale factor is applied on the way out and divided away on the way in.
 */
#include "plugins/window_commands.h"

#include "plugins/handler_table.h"

namespace cairn::plugins {
namespace {

// The device belongs to GDK and must not be unreferenced by the caller; null when the display has
// no seat or the seat no pointer.
GdkDevice* pointer_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

Result<ordered_json> cursor_position(GtkWindow* window) {
  GdkDevice* pointer = pointer_of(window);
  if (pointer == nullptr) return Error{"no pointer device"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // At scale 2, a pointer at logical (100, 50) is reported as (200, 100).
  return ordered_json{{"x", x * scale}, {"y", y * scale}};
}

Result<ordered_json> set_position(GtkWindow* window, const json& args) {
  static constexpr std::string_view kFields[] = {"x", "y"};
  auto record = RecordReader::open(args, "Position", kFields);
  if (!record.has_value()) return record.error();
  auto x = record->required("x", read_i32);
  if (!x.has_value()) return with_cause("invalid `x`", x.error());
  auto y = record->required("y", read_i32);
  if (!y.has_value()) return with_cause("invalid `y`", y.error());
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // Both fields have been read by now, so a bad `y` leaves the window where it was. Integer
  // division drops the remainder: at scale 2, x = 301 moves to logical 150.
  gtk_window_move(window, *x / scale, *y / scale);
  return ordered_json(nullptr);
}

Result<ordered_json> start_dragging(GtkWindow* window) {
  GdkDevice* pointer = pointer_of(window);
  if (pointer == nullptr) return Error{"no pointer device"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Takes logical root coordinates, so x and y stay unscaled here. Button 1 is the one whose
  // release ends the drag; the null answer means the drag was requested, not that it is over.
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return ordered_json(nullptr);
}

// A command that only acts on the window, and answers null.
template <auto act>
Result<ordered_json> acts(GtkWindow* window, const json&) {
  act(window);
  return ordered_json(nullptr);
}

}  // namespace

std::optional<Result<ordered_json>> run_window_command(GtkWindow* window, std::string_view command, const json& args) {
  using WindowCommand = Result<ordered_json> (*)(GtkWindow*, const json&);
  // "close" goes through the window's delete-event, which a handler can refuse; "destroy" does not
  // ask.
  static const HandlerTable<WindowCommand> commands = {
      {"close", acts<gtk_window_close>},
      {"cursor_position", [](GtkWindow* window, const json&) { return cursor_position(window); }},
      {"destroy", acts<[](GtkWindow* window) { gtk_widget_destroy(GTK_WIDGET(window)); }>},
      {"minimize", acts<gtk_window_iconify>},
      {"set_focus", acts<gtk_window_present>},
      {"set_position", set_position},
      {"show", acts<[](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); }>},
      {"start_dragging", [](GtkWindow* window, const json&) { return start_dragging(window); }},
      {"toggle_maximize", acts<[](GtkWindow* window) {
         if (gtk_window_is_maximized(window)) {
           gtk_window_unmaximize(window);
         } else {
           gtk_window_maximize(window);
         }
       }>},
  };
  const WindowCommand* run = commands.find(command);
  if (run == nullptr) return std::nullopt;
  return (*run)(window, args);
}

}  // namespace cairn::plugins
