/*
 * Serves the page's clipboard commands by name on GTK's clipboard. The three reads are
 * asynchronous: each moves the call's respond function into a heap object, hands that to GTK as
 * the request's data, and answers from GTK's callback. Writing an image decodes the base64 text,
 * lets GdkPixbuf parse the bytes, and answers before the command returns. Images travel as base64
 * text in both directions, as PNG when read.
 */
#include "plugins/plugin_clipboard.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "platform/glib_owner.h"
#include "plugins/handler_table.h"
#include "plugins/plugin_args.h"

namespace cairn::plugins {
namespace {

using Respond = std::function<void(Result<ordered_json>)>;

GtkClipboard* clipboard_of(GtkWindow* window) {
  // Without a window there is no display to ask, so the default display's clipboard serves.
  if (window == nullptr) return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  return gtk_clipboard_get_for_display(gtk_widget_get_display(GTK_WIDGET(window)), GDK_SELECTION_CLIPBOARD);
}

// GTK calls each request's callback exactly once, with nothing when the clipboard's owner had
// nothing to give; the answer travels with the request.
gpointer hold(Respond respond) { return new Respond(std::move(respond)); }

// Takes back the ownership that hold gave up to GTK. Each callback calls it exactly once and
// first, so the function is freed on every way out; a second take of the same pointer would free
// it twice.
std::unique_ptr<Respond> take(gpointer data) { return std::unique_ptr<Respond>(static_cast<Respond*>(data)); }

Result<ordered_json> png_base64(GdkPixbuf* image) {
  gchar* raw_png = nullptr;
  gsize size = 0;
  GError* raw_error = nullptr;
  const bool written = gdk_pixbuf_save_to_buffer(image, &raw_png, &size, "png", &raw_error, nullptr);
  // GLib hands over both the buffer and the error, so they are owned from here on, before the
  // first return.
  const platform::GCharsPtr png(raw_png);
  const platform::GErrorPtr error(raw_error);
  if (!written) return Error{std::string("could not write the clipboard's image as PNG: ") + error->message};
  ordered_json encoded = encode_base64({reinterpret_cast<const unsigned char*>(png.get()), size});
  return encoded;
}

Result<ordered_json> write_image(GtkClipboard* clipboard, const std::string& bytes) {
  const platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* raw_error = nullptr;
  // Closing is part of the check: a picture cut short can pass the write and fail only when the
  // loader is told that no more bytes come. The && also keeps an error that is already set from
  // being passed to a second GLib call.
  const bool read =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw_error) &&
      gdk_pixbuf_loader_close(loader.get(), &raw_error);
  const platform::GErrorPtr error(raw_error);
  if (!read) {
    if (error == nullptr) gdk_pixbuf_loader_close(loader.get(), nullptr);
    return Error{std::string("could not read the image: ") + (error != nullptr ? error->message : "unknown format")};
  }
  // The loader owns this picture and the clipboard takes its own reference, so it outlives the
  // loader's release at the end of the function.
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (image == nullptr) return Error{"could not read the image: it holds no picture"};
  gtk_clipboard_set_image(clipboard, image);
  // Lets a clipboard manager keep the image once the application has ended.
  gtk_clipboard_store(clipboard);
  return ordered_json(nullptr);
}

}  // namespace

Result<std::string> decode_base64_text(std::string_view text) {
  if (text.starts_with("data:")) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || !text.substr(0, comma).ends_with(";base64")) {
      return Error{"not valid base64: the data address does not say base64"};
    }
    // Drops the header with its comma. In "data:image/png;base64,QUJD" the comma is at 21, so 22
    // characters go and "QUJD" remains, with position 0 at "Q".
    text.remove_prefix(comma + 1);
  }
  // Checked first, so a cut text is named as such whatever its last group holds.
  if (text.size() % 4 != 0) return Error{"not valid base64: its length is not a multiple of 4"};
  auto read = read_base64_bytes(text);
  if (const auto* defect = std::get_if<Base64Defect>(&read)) {
    switch (defect->kind) {
      case Base64Defect::Kind::kInvalidSymbol:
      case Base64Defect::Kind::kInvalidLastSymbol:
        return Error{"not valid base64: unexpected character at position " + std::to_string(defect->offset)};
      case Base64Defect::Kind::kInvalidLength:
      case Base64Defect::Kind::kInvalidPadding:
        break;
    }
    return Error{"not valid base64: its length is not a multiple of 4"};
  }
  const auto& bytes = std::get<std::vector<unsigned char>>(read);
  return std::string(bytes.begin(), bytes.end());
}

namespace {

// respond is moved out of the call because the answer may come after the caller's PluginCall has
// gone. The callback captures nothing, as GTK takes a plain function pointer; its state comes
// through data.
void read_text(GtkClipboard* clipboard, PluginCall& call) {
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto respond = take(data);
        if (text == nullptr) return (*respond)(Error{"the clipboard holds no text"});
        (*respond)(ordered_json(std::string(text)));
      },
      hold(std::move(call.respond)));
}

void has_image(GtkClipboard* clipboard, PluginCall& call) {
  gtk_clipboard_request_targets(
      clipboard,
      [](GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
        auto respond = take(data);
        (*respond)(ordered_json(targets != nullptr && gtk_targets_include_image(targets, count, FALSE)));
      },
      hold(std::move(call.respond)));
}

void read_image_base64(GtkClipboard* clipboard, PluginCall& call) {
  gtk_clipboard_request_image(
      clipboard,
      [](GtkClipboard*, GdkPixbuf* image, gpointer data) {
        auto respond = take(data);
        if (image == nullptr) return (*respond)(Error{"the clipboard holds no image"});
        (*respond)(png_base64(image));
      },
      hold(std::move(call.respond)));
}

void write_image_base64(GtkClipboard* clipboard, PluginCall& call) {
  const PluginArgs args(call.command, call.args);
  auto text = args.required("base64Image", read_string);
  // This error already names the key and the command; the decoder's error below does not, so only
  // that one is wrapped.
  if (!text.has_value()) return call.respond(text.error());
  auto bytes = decode_base64_text(*text);
  if (!bytes.has_value()) return call.respond(args.error("base64Image", bytes.error()));
  call.respond(write_image(clipboard, *bytes));
}

}  // namespace

bool serve_clipboard_command(PluginCall& call) {
  // Each answers the call itself: the reads once the clipboard's owner has answered.
  using ClipboardCommand = void (*)(GtkClipboard*, PluginCall&);
  static const HandlerTable<ClipboardCommand> commands = {
      {"has_image", has_image},
      {"read_image_base64", read_image_base64},
      {"read_text", read_text},
      {"write_image_base64", write_image_base64},
  };
  const ClipboardCommand* command = commands.find(call.command);
  // Nothing has been moved out of the call yet, so the host can still answer it.
  if (command == nullptr) return false;
  (*command)(clipboard_of(call.window), call);
  return true;
}

}  // namespace cairn::plugins
