// RenderedPart: a GMimeObject subclass whose write_to_stream writes text made beforehand.
#include "platform/converter/mapi_to_mime/rendered_part.h"

#include <algorithm>
#include <string>

namespace converter {
namespace {

struct RenderedObject {
  GMimeObject parent;
  std::string* text;   // the part's headers, blank line and content, as written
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
  return g_mime_stream_write(stream, self->text->data() + start, self->text->size() - start);
}

void FinalizeRendered(GObject* object) {
  delete AsRendered(object)->text;
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void InitRenderedClass(gpointer klass, gpointer /*data*/) {
  G_OBJECT_CLASS(klass)->finalize = FinalizeRendered;
  GMIME_OBJECT_CLASS(klass)->write_to_stream = WriteRendered;
}

void InitRendered(GTypeInstance* instance, gpointer /*klass*/) {
  RenderedObject* self = reinterpret_cast<RenderedObject*>(instance);
  self->text = new std::string();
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
guint ContentStart(const std::string& text) {
  size_t blank = std::min(text.find("\n\r\n"), text.find("\n\n"));
  if (blank == std::string::npos)
    return static_cast<guint>(text.size());
  return static_cast<guint>(blank + (text[blank + 1] == '\n' ? 2 : 3));
}

}  // namespace

GPtr<GMimeObject> RenderedPart(GMimeObject* part) {
  GPtr<GMimeObject> rendered(GMIME_OBJECT(g_object_new(RenderedObjectType(), nullptr)));
  RenderedObject* self = AsRendered(rendered.get());
  *self->text = WriteMime(part);
  self->contentStart = ContentStart(*self->text);
  return rendered;
}

}  // namespace converter
