// Holders that both filters use for what they open: a COM interface pointer, a note handle
// and a Notes MIME stream, each given back when its holder goes out of scope (an exception
// that leaves the scope included). Declaring holders in an order
// fixes the order of release on every way out (the last declared goes first).
#ifndef ZARVO_HOST_HOLDERS_H_
#define ZARVO_HOST_HOLDERS_H_

#include "host/com_api.h"
#include "host/notes_api.h"

// A COM interface pointer, released by Release when the holder goes.
template <typename Interface>
class HeldInterface {
 public:
  HeldInterface() = default;
  HeldInterface(const HeldInterface&) = delete;
  HeldInterface& operator=(const HeldInterface&) = delete;
  ~HeldInterface() {
    if (object_ != nullptr)
      object_->Release();
  }

  // Where a creating call puts the new pointer. REQUIRES: nothing is held yet.
  Interface** Receive() { return &object_; }
  // Drops what a failed creating call may have left behind: it is not the caller's to release.
  void Forget() { object_ = nullptr; }
  // Releases the object now, when what follows no longer needs it.
  void Reset() {
    if (object_ != nullptr)
      object_->Release();
    object_ = nullptr;
  }
  Interface* operator->() const { return object_; }
  Interface* get() const { return object_; }

 private:
  Interface* object_ = nullptr;
};

// A note handle, closed by NotesCloseNote when the holder goes unless Release() handed it
// over first (a caller that must see the close's status closes it by hand).
class HeldNote {
 public:
  HeldNote() = default;
  explicit HeldNote(NOTEHANDLE handle) : handle_(handle) {}
  HeldNote(const HeldNote&) = delete;
  HeldNote& operator=(const HeldNote&) = delete;
  ~HeldNote() {
    if (handle_ != 0)
      NotesCloseNote(handle_);
  }

  // Where a creating call puts the handle. REQUIRES: no note is held yet.
  NOTEHANDLE* Receive() { return &handle_; }
  void Forget() { handle_ = 0; }
  NOTEHANDLE get() const { return handle_; }
  // Hands the note over; the holder no longer closes it.
  NOTEHANDLE Release() {
    NOTEHANDLE handle = handle_;
    handle_ = 0;
    return handle;
  }

 private:
  NOTEHANDLE handle_ = 0;
};

// A Notes MIME stream, closed by NotesCloseMimeStream when the holder goes, or by Close()
// earlier.
class HeldMimeStream {
 public:
  explicit HeldMimeStream(DHANDLE stream) : stream_(stream) {}
  HeldMimeStream(const HeldMimeStream&) = delete;
  HeldMimeStream& operator=(const HeldMimeStream&) = delete;
  ~HeldMimeStream() { Close(); }

  DHANDLE get() const { return stream_; }
  void Close() {
    if (stream_ != 0)
      NotesCloseMimeStream(stream_);
    stream_ = 0;
  }

 private:
  DHANDLE stream_ = 0;
};

#endif  // ZARVO_HOST_HOLDERS_H_
