#pragma once

// Owners for what GLib hands our code with its ownership: object references, memory from g_malloc,
// byte buffers, errors, hash tables and lists of objects. Each releases its pointer the one way GLib
// asks for, so no early return can leak one. What our code hands on to GTK or WebKitGTK, which take
// it over, is not held by these.
//
// Header only: it is for the libraries that link GLib already (through GTK, WebKitGTK or libsecret).
// An owner is used on the thread that may use the object it holds.

#include <glib-object.h>

#include <memory>

namespace cairn::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// A list whose every element holds an object reference of its own.
struct GObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct GObjectSListFree {
  void operator()(GSList* list) const { g_slist_free_full(list, g_object_unref); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharsPtr = std::unique_ptr<gchar, GFree>;  // a text GLib allocated
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;
using GObjectSListPtr = std::unique_ptr<GSList, GObjectSListFree>;

}  // namespace cairn::platform
