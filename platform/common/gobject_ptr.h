// Ownership of GLib objects (GMime's, libgsf's): a unique_ptr that drops its one reference
// when it goes. Every GObject the stand-ins hold is held through one of these, so no path
// unrefs by hand.
#ifndef ZARVO_PLATFORM_COMMON_GOBJECT_PTR_H_
#define ZARVO_PLATFORM_COMMON_GOBJECT_PTR_H_

#include <glib-object.h>

#include <memory>

namespace glib {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr)
      g_object_unref(object);
  }
};

// Holds one reference to a GObject (a GMimePart*, a GsfInput*, ...).
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Frees memory that GLib allocated (g_strdup, g_utf8_casefold, ...).
struct GFree {
  void operator()(void* block) const { g_free(block); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace glib

#endif  // ZARVO_PLATFORM_COMMON_GOBJECT_PTR_H_
