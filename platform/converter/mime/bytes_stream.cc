// The GObject class behind the streams of bytes_stream.h: a GMimeStream whose reads copy out
// of shared bytes, bounded as every GMime stream is by bound_start and bound_end (-1: the
// end), and whose writes, when it has a target, go to that IStream or list of pieces.
#include "platform/converter/mime/bytes_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace converter {
namespace {

struct BytesStream {
  GMimeStream parent;
  buffer::SharedBytes* bytes;        // owned; null once finalized
  IStream* target;                   // referenced, or null
  HRESULT failure;                   // of the first write `target` refused, else S_OK
  std::vector<std::string>* pieces;  // not owned, or null
};

struct BytesStreamClass {
  GMimeStreamClass parent;
};

GType BytesStreamType();
GMimeStreamClass* ParentClass = nullptr;

BytesStream* Self(GMimeStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, BytesStreamType(), BytesStream);
}

gint64 BoundEnd(GMimeStream* stream) {
  return stream->bound_end != -1 ? stream->bound_end
                                 : static_cast<gint64>(Self(stream)->bytes->size());
}

ssize_t Read(GMimeStream* stream, char* buffer, size_t length) {
  gint64 available = BoundEnd(stream) - stream->position;
  if (available <= 0 || length == 0)
    return 0;
  size_t count = std::min<size_t>(length, static_cast<size_t>(available));
  std::memcpy(buffer, Self(stream)->bytes->data() + stream->position, count);
  stream->position += static_cast<gint64>(count);
  return static_cast<ssize_t>(count);
}

// Appends to the last piece while it has room, then to new ones of PieceSize. The first
// piece grows as a string does, so that a short text takes no more than it needs; the next
// ones, of a long text, are given their whole size at once.
void AppendToPieces(std::vector<std::string>* pieces, const char* buffer, size_t length) {
  while (length > 0) {
    if (pieces->empty() || pieces->back().size() >= PieceSize) {
      bool first = pieces->empty();
      pieces->emplace_back();
      if (!first)
        pieces->back().reserve(PieceSize);
    }
    size_t take = std::min(length, PieceSize - pieces->back().size());
    pieces->back().append(buffer, take);
    buffer += take;
    length -= take;
  }
}

ssize_t Write(GMimeStream* stream, const char* buffer, size_t length) {
  if (Self(stream)->pieces != nullptr) {
    AppendToPieces(Self(stream)->pieces, buffer, length);
    stream->position += static_cast<gint64>(length);
    return static_cast<ssize_t>(length);
  }
  IStream* target = Self(stream)->target;
  if (target == nullptr)
    return -1;
  size_t done = 0;
  while (done < length) {
    ULONG piece = static_cast<ULONG>(std::min<size_t>(length - done, 1u << 30));
    ULONG written = 0;
    HRESULT hr = target->Write(buffer + done, piece, &written);
    if (SUCCEEDED(hr) && written != piece)
      hr = STG_E_MEDIUMFULL;
    if (FAILED(hr)) {
      Self(stream)->failure = hr;
      return -1;
    }
    done += piece;
  }
  stream->position += static_cast<gint64>(length);
  return static_cast<ssize_t>(length);
}

int Flush(GMimeStream*) {
  return 0;
}

int Close(GMimeStream*) {
  return 0;
}

gboolean Eos(GMimeStream* stream) {
  return stream->position >= BoundEnd(stream);
}

int Reset(GMimeStream* stream) {
  stream->position = stream->bound_start;
  return 0;
}

// Seeks as GMime's memory stream does: a target outside the bounds is clamped to them.
gint64 Seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
  gint64 end = BoundEnd(stream);
  gint64 target = whence == GMIME_STREAM_SEEK_SET   ? offset
                  : whence == GMIME_STREAM_SEEK_END ? end + offset
                                                    : stream->position + offset;
  stream->position = std::clamp(target, stream->bound_start, std::max(end, stream->bound_start));
  return stream->position;
}

gint64 Tell(GMimeStream* stream) {
  return stream->position;
}

gint64 Length(GMimeStream* stream) {
  return BoundEnd(stream) - stream->bound_start;
}

GMimeStream* Substream(GMimeStream* stream, gint64 start, gint64 end) {
  auto* sub = static_cast<GMimeStream*>(g_object_new(BytesStreamType(), nullptr));
  *Self(sub)->bytes = *Self(stream)->bytes;
  g_mime_stream_construct(sub, start, end);
  return sub;
}

void Finalize(GObject* object) {
  BytesStream* self = Self(GMIME_STREAM(object));
  delete self->bytes;
  self->bytes = nullptr;
  if (self->target != nullptr)
    self->target->Release();
  self->target = nullptr;
  G_OBJECT_CLASS(ParentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
  ParentClass = static_cast<GMimeStreamClass*>(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  auto* stream = static_cast<GMimeStreamClass*>(klass);
  stream->read = Read;
  stream->write = Write;
  stream->flush = Flush;
  stream->close = Close;
  stream->eos = Eos;
  stream->reset = Reset;
  stream->seek = Seek;
  stream->tell = Tell;
  stream->length = Length;
  stream->substream = Substream;
}

void InstanceInit(GTypeInstance* instance, gpointer) {
  reinterpret_cast<BytesStream*>(instance)->bytes = new buffer::SharedBytes();
  reinterpret_cast<BytesStream*>(instance)->target = nullptr;
  reinterpret_cast<BytesStream*>(instance)->failure = S_OK;
  reinterpret_cast<BytesStream*>(instance)->pieces = nullptr;
}

// Each copy of this code (the converter library, and a test that links the converter's code
// as well as loading the library) registers a type of its own: GLib refuses a second type of
// the same name, and a copy must not run another copy's functions.
GType BytesStreamType() {
  static GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(BytesStreamClass);
    info.class_init = ClassInit;
    info.instance_size = sizeof(BytesStream);
    info.instance_init = InstanceInit;
    char name[64];
    std::snprintf(name, sizeof(name), "ZarvoBytesStream%p", reinterpret_cast<void*>(&ClassInit));
    return g_type_register_static(GMIME_TYPE_STREAM, name, &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GMimeStream* NewBytesStream(buffer::SharedBytes bytes) {
  auto* stream = static_cast<GMimeStream*>(g_object_new(BytesStreamType(), nullptr));
  *Self(stream)->bytes = std::move(bytes);
  g_mime_stream_construct(stream, 0, -1);
  return stream;
}

GMimeStream* NewIStreamWriter(IStream* target) {
  auto* stream = static_cast<GMimeStream*>(g_object_new(BytesStreamType(), nullptr));
  target->AddRef();
  Self(stream)->target = target;
  g_mime_stream_construct(stream, 0, -1);
  return stream;
}

HRESULT IStreamWriterFailure(GMimeStream* writer) {
  return Self(writer)->failure;
}

GMimeStream* NewPiecesWriter(std::vector<std::string>* pieces) {
  auto* stream = static_cast<GMimeStream*>(g_object_new(BytesStreamType(), nullptr));
  Self(stream)->pieces = pieces;
  g_mime_stream_construct(stream, 0, -1);
  return stream;
}

}  // namespace converter
