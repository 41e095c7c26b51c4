// Ownership of GLib objects (GMime's, GLib's own): a unique_ptr that drops its one reference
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

// Holds a GLib value that is not a GObject, freed by its own function:
//   GFreedPtr<GChecksum, g_checksum_free> md5(g_checksum_new(G_CHECKSUM_MD5));
template <typename T, void (*Free)(T*)>
struct FreeWith {
  void operator()(T* value) const {
    if (value != nullptr)
      Free(value);
  }
};
template <typename T, void (*Free)(T*)>
using GFreedPtr = std::unique_ptr<T, FreeWith<T, Free>>;
using GDateTimePtr = GFreedPtr<GDateTime, g_date_time_unref>;
using GChecksumPtr = GFreedPtr<GChecksum, g_checksum_free>;

// Frees memory that GLib allocated (g_strdup, g_utf8_casefold, ...).
struct GFree {
  void operator()(void* block) const { g_free(block); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

}  // namespace glib

#endif  // ZARVO_PLATFORM_COMMON_GOBJECT_PTR_H_
