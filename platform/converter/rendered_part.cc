// RenderedPart: a GMimeObject subclass whose write_to_stream writes text made beforehand.
#include "platform/converter/rendered_part.h"

namespace converter {
namespace {

struct RenderedObject {
  GMimeObject parent;
  GByteArray* text;    // the part's headers, blank line and content, as written
  guint contentStart;  // where its content begins, for a caller that asks for the content only
};

struct RenderedObjectClass {
  GMimeObjectClass parent;
};

GType RenderedObjectType();

RenderedObject* AsRendered(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, RenderedObjectType(), RenderedObject);
}

ssize_t WriteRendered(GMimeObject* object, GMimeFormatOptions* /*options*/, gboolean contentOnly,
                      GMimeStream* stream) {
  RenderedObject* self = AsRendered(object);
  guint start = contentOnly ? self->contentStart : 0;
  return g_mime_stream_write(stream, reinterpret_cast<const char*>(self->text->data) + start,
                             self->text->len - start);
}

void FinalizeRendered(GObject* object) {
  g_byte_array_unref(AsRendered(object)->text);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void InitRenderedClass(gpointer klass, gpointer /*data*/) {
  G_OBJECT_CLASS(klass)->finalize = FinalizeRendered;
  GMIME_OBJECT_CLASS(klass)->write_to_stream = WriteRendered;
}

void InitRendered(GTypeInstance* instance, gpointer /*klass*/) {
  RenderedObject* self = reinterpret_cast<RenderedObject*>(instance);
  self->text = g_byte_array_new();
  self->contentStart = 0;
}

// The type is registered by name once per process, which may hold this code twice (the
// converter library and a program linked with the converter's code).
GType RenderedObjectType() {
  static const GType type = [] {
    GType registered = g_type_from_name("ZarvoRenderedPart");
    if (registered != 0)
      return registered;
    GTypeInfo info{};
    info.class_size = sizeof(RenderedObjectClass);
    info.class_init = InitRenderedClass;
    info.instance_size = sizeof(RenderedObject);
    info.instance_init = InitRendered;
    return g_type_register_static(GMIME_TYPE_OBJECT, "ZarvoRenderedPart", &info, GTypeFlags{});
  }();
  return type;
}

// Where the content starts in text written with CRLF line ends: after the first empty line.
guint ContentStart(const GByteArray* text) {
  const char* data = reinterpret_cast<const char*>(text->data);
  for (guint i = 0; i + 1 < text->len; ++i) {
    if (data[i] == '\n' && (data[i + 1] == '\n' ||
                            (data[i + 1] == '\r' && i + 2 < text->len && data[i + 2] == '\n'))) {
      return data[i + 1] == '\n' ? i + 2 : i + 3;
    }
  }
  return text->len;
}

}  // namespace

GPtr<GMimeObject> RenderedPart(GMimeObject* part) {
  GPtr<GMimeObject> rendered(GMIME_OBJECT(g_object_new(RenderedObjectType(), nullptr)));
  RenderedObject* self = AsRendered(rendered.get());
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(part, options, stream.get());
  g_mime_format_options_free(options);
  // Kept in a block of its own size: the stream's grows by doubling.
  GByteArray* written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  g_byte_array_unref(self->text);
  self->text = g_byte_array_sized_new(written->len);
  g_byte_array_append(self->text, written->data, written->len);
  self->contentStart = ContentStart(self->text);
  return rendered;
}

}  // namespace converter
