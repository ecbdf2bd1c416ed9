#include "plugins/window_commands.h"

namespace cairn::plugins {
namespace {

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
  gtk_window_move(window, *x / scale, *y / scale);
  return ordered_json(nullptr);
}

Result<ordered_json> start_dragging(GtkWindow* window) {
  GdkDevice* pointer = pointer_of(window);
  if (pointer == nullptr) return Error{"no pointer device"};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return ordered_json(nullptr);
}

}  // namespace

std::optional<Result<ordered_json>> run_window_command(GtkWindow* window, std::string_view command, const json& args) {
  const ordered_json none(nullptr);
  if (command == "close") {
    gtk_window_close(window);
    return none;
  }
  if (command == "destroy") {
    gtk_widget_destroy(GTK_WIDGET(window));
    return none;
  }
  if (command == "minimize") {
    gtk_window_iconify(window);
    return none;
  }
  if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return none;
  }
  if (command == "show") {
    gtk_widget_show(GTK_WIDGET(window));
    return none;
  }
  if (command == "set_focus") {
    gtk_window_present(window);
    return none;
  }
  if (command == "start_dragging") return start_dragging(window);
  if (command == "set_position") return set_position(window, args);
  if (command == "cursor_position") return cursor_position(window);
  return std::nullopt;
}

}  // namespace cairn::plugins
