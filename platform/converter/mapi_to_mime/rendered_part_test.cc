// A part kept as its text writes exactly what GMime writes for the part itself, in a multipart
// and alone, headers and all or content only.
#include "platform/converter/mapi_to_mime/rendered_part.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/converter/mime/mime_parts.h"

namespace {

using converter::GPtr;

enum class Written { Whole, ContentOnly, InMultipart };

// Writes `object` with CRLF line ends into a GMime memory stream and returns a copy of the bytes.
// The boundary is fixed so that two multiparts built around different objects can be compared byte
// for byte.
std::string Write(GMimeObject* object, Written how) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  if (how == Written::InMultipart) {
    GPtr<GMimeMultipart> multipart(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_boundary(multipart.get(), "b0undary");
    // The same object is added twice, so each multipart writes it twice in one pass, and both
    // copies must match the direct part's.
    g_mime_multipart_add(multipart.get(), object);
    g_mime_multipart_add(multipart.get(), object);
    g_mime_object_write_to_stream(GMIME_OBJECT(multipart.get()), options, stream.get());
  } else if (how == Written::Whole) {
    g_mime_object_write_to_stream(object, options, stream.get());
  } else {
    g_mime_object_write_content_to_stream(object, options, stream.get());
  }
  g_mime_format_options_free(options);
  // The byte array belongs to the memory stream, so it is copied into the string before the GPtr
  // unrefs the stream on return.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

TEST(RenderedPart, WritesWhatThePartWrites) {
  // GMime must be set up before any part is built.
  converter::InitGMime();
  struct Case {
    const char* what;
    GPtr<GMimePart> part;
  };
  Case cases[] = {
      {"a file", converter::NewDataPart("application/pdf", std::string(3000, '\x01'), "attachment",
                                        "report.pdf", "")},
      {"an image cited by its Content-ID",
       converter::NewDataPart("image/png", "\x89PNG\r\n", "inline", "logo.png", "logo@x")},
      {"a name that is not ASCII", converter::NewDataPart("", "text\r\nlines\r\n", "attachment",
                                                          "r\xC3\xA9sum\xC3\xA9.txt", "")},
      {"no content", converter::NewDataPart("text/plain", "", "attachment", "empty.txt", "")},
      {"text without a line end", converter::NewTextPart("plain", "no newline at the end", 0)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    GMimeObject* direct = GMIME_OBJECT(c.part.get());
    // One rendered copy per case serves all three ways of writing, so writing it one way must not
    // change what a later way writes.
    GPtr<GMimeObject> rendered = converter::RenderedPart(direct);
    for (Written how : {Written::Whole, Written::ContentOnly, Written::InMultipart}) {
      std::string expected = Write(direct, how);
      // Keeps the comparison from passing on empty output: a whole part, or one inside a
      // multipart, must carry at least one Content- header. Content alone has no headers, so it is
      // exempt.
      EXPECT_TRUE(how == Written::ContentOnly || expected.find("Content-") != std::string::npos);
      EXPECT_EQ(Write(rendered.get(), how), expected);
    }
  }
}

}  // namespace
