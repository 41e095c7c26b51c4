// A winmail.dat (TNEF) in received mail, unpacked into the message file: its attachments,
// body, properties and attached messages, and damaged streams kept whole as a file. The
// streams are made here by a small TNEF writer, so each test shows exactly what it holds.
#include <glib.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/converter/mapi/ole_attachment.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"
#include "platform/converter/tnef/tnef_test_writer.h"

namespace {

using namespace m2mtest;
using namespace mapi32;
using namespace tneftest;

const std::string Rtf =
    "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0 Arial;}}\r\n"
    "\\pard Hello from {\\b TNEF}.\\par\r\n}";
// PR_RTF_COMPRESSED in its uncompressed form.
const std::string RtfCompressed =
    Le(Rtf.size() + 12, 4) + Le(Rtf.size(), 4) + "MELA" + Le(0, 4) + Rtf;
// Longer than libytnef reads (100 bytes of UTF-16), with a character beyond the BMP.
const std::string Subject =
    "Plans \xE2\x98\x83 \xF0\x9F\x98\x80 for the quarter, the year and the decade after";
const std::string PdfBytes("%PDF-1.4\0\x01\x02\xFF binary\r\n", 22);
const std::string PngBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

std::string Winmail() {
  return TnefWriter()
      .Message(AttVersion, Le(0x00010000, 4))
      .Message(AttMessageClass, std::string("IPM.Microsoft Mail.Note\0", 24))
      .Message(AttSubject, std::string("old subject\0", 12))
      .Message(AttPriority, Le(2, 2))
      .Message(AttMapiProps, PropWriter()
                                 .Unicode(0x0037, Subject)
                                 .Add(Le(PROP_TAG(PT_CURRENCY, 0x6602), 4) + Le(12345678, 8))
                                 .Long(0x0017, 2)
                                 .Long(0x0036, 3)
                                 .Binary(0x1009, RtfCompressed)
                                 .Keywords({"Red", "Blue"})
                                 .NamedLong(0x8580, 77)
                                 .Done())
      .Attachment("QUARTE~1.PDF", PdfBytes,
                  PropWriter()
                      .Long(0x3705, 1)
                      .Unicode(0x3707, "Quarterly report.pdf")
                      .Unicode(0x370E, "application/pdf"))
      .Attachment("image.png", PngBytes, PropWriter().Long(0x3705, 1).Unicode(0x3712, "img1@x"))
      .Done();
}

std::string Base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// Mail with `tnef` as a part of `type`, after a text part `text` ("" for none) and before a
// plain attachment.
std::string MailWith(const std::string& tnef, const std::string& text,
                     const std::string& type = "application/ms-tnef") {
  std::string mail =
      "From: Ada <ada@example.org>\nTo: bob@example.org\nSubject: MIME subject\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";
  if (!text.empty())
    mail += "--b\nContent-Type: text/plain; charset=utf-8\n\n" + text + "\n";
  mail += "--b\nContent-Type: " + type +
          "; name=winmail.dat\nContent-Transfer-Encoding: base64\n"
          "Content-Disposition: attachment; filename=winmail.dat\n\n" +
          Base64(tnef) +
          "\n--b\nContent-Type: text/plain; name=notes.txt\n"
          "Content-Disposition: attachment; filename=notes.txt\n\nkeep me\n--b--\n";
  return mail;
}

class TnefTest : public MimeToMapiTest {
 protected:
  // The files tnef(1) extracts from `stream`, by name; *accepted says it read the stream
  // through without an error.
  std::map<std::string, std::string> TnefFiles(const std::string& stream, bool* accepted) {
    const std::string name = "tnef" + std::to_string(++extracted_);
    const std::string input = dir_.Write(name + ".dat", stream);
    const std::string out = dir_.File(name);
    *accepted = RunCommand("mkdir '" + out + "' && tnef -C '" + out + "' -f '" + input +
                           "' >/dev/null 2>&1 && echo read") == "read\n";
    std::map<std::string, std::string> files;
    GDir* folder = g_dir_open(out.c_str(), 0, nullptr);
    for (const char* entry = nullptr; folder != nullptr && (entry = g_dir_read_name(folder));)
      files[entry] = testhost::ReadWholeFile(out + "/" + entry);
    if (folder != nullptr)
      g_dir_close(folder);
    return files;
  }

  // The last converted file opened as a message, its storage held in *storage; the message is
  // to be released before the storage.
  com::ComPtr<IMessage> OpenLast(com::ComPtr<IStorage>* storage) {
    EXPECT_EQ(StgOpenStorage(DosOf(path_).c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0,
                             storage->put()),
              S_OK);
    com::ComPtr<IMessage> message;
    EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage->get(), nullptr, 0, 0,
                             message.put()),
              S_OK);
    return message;
  }

  // The last converted file written back as MIME.
  std::string BackToMime() {
    com::ComPtr<IStorage> storage;
    com::ComPtr<IMessage> message = OpenLast(&storage);
    std::string mime;
    EXPECT_EQ(converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &mime), S_OK);
    return mime;
  }

  // The value of a named property of the last converted file, read through IMessage.
  std::vector<std::string> Named(const GUID& guid, const char16_t* name, LONG lid, ULONG type) {
    com::ComPtr<IStorage> storage;
    com::ComPtr<IMessage> message = OpenLast(&storage);
    std::u16string text = name != nullptr ? name : u"";
    GUID copy = guid;
    MAPINAMEID id{};
    id.lpguid = &copy;
    id.ulKind = name != nullptr ? MNID_STRING : MNID_ID;
    if (name != nullptr)
      id.Kind.lpwstrName = reinterpret_cast<WCHAR*>(&text[0]);
    else
      id.Kind.lID = lid;
    MAPINAMEID* ids[] = {&id};
    SPropTagArray* tags = nullptr;
    std::vector<std::string> out;
    if (message->GetIDsFromNames(1, ids, 0, &tags) == S_OK) {
      tags->aulPropTag[0] = CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
      ULONG count = 0;
      SPropValue* values = nullptr;
      EXPECT_EQ(message->GetProps(tags, MAPI_UNICODE, &count, &values), S_OK);
      if (PROP_TYPE(values[0].ulPropTag) == (MV_FLAG | PT_UNICODE)) {
        for (ULONG i = 0; i < values[0].Value.MVszW.cValues; ++i)
          out.push_back(utf::Utf16ToUtf8(values[0].Value.MVszW.lppszW[i]));
      } else if (PROP_TYPE(values[0].ulPropTag) == PT_LONG) {
        out.push_back(std::to_string(values[0].Value.l));
      }
      MAPIFreeBuffer(values);
      MAPIFreeBuffer(tags);
    }
    return out;
  }

 private:
  int extracted_ = 0;
};

TEST_F(TnefTest, AttachmentsBodyAndPropertiesComeOutOfTheStream) {
  Converted mail = Convert(MailWith(Winmail(), ""));
  ASSERT_EQ(mail.attachments.size(), 3u);
  const Props& pdf = mail.attachments[0].props;
  EXPECT_EQ(Str(pdf, PR_ATTACH_LONG_FILENAME), "Quarterly report.pdf");
  EXPECT_EQ(Str(pdf, PR_ATTACH_FILENAME), "QUARTE~1.PDF");
  EXPECT_EQ(Str(pdf, PR_ATTACH_EXTENSION), ".pdf");
  EXPECT_EQ(Str(pdf, PR_ATTACH_MIME_TAG), "application/pdf");
  EXPECT_EQ(Str(pdf, PR_ATTACH_DATA_BIN), PdfBytes);
  EXPECT_EQ(Num(pdf, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_BY_VALUE));
  const Props& png = mail.attachments[1].props;
  EXPECT_EQ(Str(png, PR_ATTACH_LONG_FILENAME), "image.png");
  EXPECT_EQ(Str(png, PR_ATTACH_CONTENT_ID), "img1@x");
  EXPECT_EQ(Str(png, PR_ATTACH_DATA_BIN), PngBytes);
  EXPECT_EQ(Str(mail.attachments[2].props, PR_ATTACH_LONG_FILENAME), "notes.txt");

  // The MAPI properties win over the attributes and the MIME headers.
  EXPECT_EQ(Str(mail.props, PR_SUBJECT), Subject);
  EXPECT_EQ(Num(mail.props, PR_IMPORTANCE), 2);
  EXPECT_EQ(Num(mail.props, PR_SENSITIVITY), 3);
  EXPECT_EQ(Str(mail.props, PR_MESSAGE_CLASS), "IPM.Note");
  EXPECT_EQ(Str(mail.props, PR_SENDER_SMTP_ADDRESS), "ada@example.org");
  EXPECT_EQ(Str(mail.props, PR_RTF_COMPRESSED), RtfCompressed);
  EXPECT_EQ(Num(mail.props, PR_RTF_IN_SYNC), 1);
  EXPECT_EQ(Str(mail.props, PR_BODY), "Hello from TNEF.\r\n");
  EXPECT_EQ(mail.recipients.size(), 1u);

  const GUID publicStrings = {
      0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  const GUID common = {
      0x00062008, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  EXPECT_EQ(Named(publicStrings, u"Keywords", 0, MV_FLAG | PT_UNICODE),
            (std::vector<std::string>{"Red", "Blue"}));
  EXPECT_EQ(Named(common, nullptr, 0x8580, PT_LONG), std::vector<std::string>{"77"});
}

// However it is labelled, a TNEF part is unpacked; a MIME body of its own is the body.
TEST_F(TnefTest, AMimeBodyWinsAndEveryLabelIsUnpacked) {
  const struct {
    const char* name;
    std::string text;
    std::string type;
  } cases[] = {{"ms-tnef with a MIME body", "Text of MIME.", "application/ms-tnef"},
               {"vnd.ms-tnef", "", "application/vnd.ms-tnef"},
               {"octet-stream named winmail.dat", "", "application/octet-stream"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted mail = Convert(MailWith(Winmail(), c.text, c.type));
    ASSERT_EQ(mail.attachments.size(), 3u);
    EXPECT_EQ(Str(mail.attachments[0].props, PR_ATTACH_DATA_BIN), PdfBytes);
    EXPECT_EQ(Num(mail.props, PR_IMPORTANCE), 2);
    if (!c.text.empty()) {
      EXPECT_EQ(Str(mail.props, PR_BODY), c.text);
      EXPECT_FALSE(Has(mail.props, PR_RTF_COMPRESSED));
    } else {
      EXPECT_EQ(Str(mail.props, PR_RTF_COMPRESSED), RtfCompressed);
    }
  }
}

TEST_F(TnefTest, AttachedMessagesAreEmbedded) {
  std::string inner =
      TnefWriter()
          .Message(AttMapiProps,
                   PropWriter().Unicode(0x0037, "Inner mail").Unicode(0x1000, "Inner text").Done())
          .Attachment("a.txt", "inner bytes", PropWriter())
          .Done();
  const std::string iidMessage("\x07\x03\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46",
                               16);
  std::string outer = TnefWriter()
                          .Message(AttSubject, std::string("Outer\0", 6))
                          .Attachment("", "",
                                      PropWriter()
                                          .Long(0x3705, ATTACH_EMBEDDED_MSG)
                                          .Unicode(0x3001, "Inner mail")
                                          .Binary(0x3701, iidMessage + inner, PT_OBJECT))
                          .Done();
  Converted mail = Convert(MailWith(outer, ""));
  ASSERT_EQ(mail.attachments.size(), 2u);
  EXPECT_EQ(Str(mail.props, PR_SUBJECT), "Outer");
  const Attachment& attached = mail.attachments[0];
  EXPECT_EQ(Num(attached.props, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_EMBEDDED_MSG));
  EXPECT_EQ(Str(attached.props, PR_DISPLAY_NAME_ATTACH), "Inner mail");
  ASSERT_TRUE(attached.embedded);
  EXPECT_EQ(Str(attached.embedded->props, PR_SUBJECT), "Inner mail");
  EXPECT_EQ(Str(attached.embedded->props, PR_BODY), "Inner text");
  ASSERT_EQ(attached.embedded->attachments.size(), 1u);
  EXPECT_EQ(Str(attached.embedded->attachments[0].props, PR_ATTACH_DATA_BIN), "inner bytes");
}

// A stream of more attachments than mail services allow in one message (a bank's 329
// statements) is unpacked as any other: only past 16,384 is it kept whole.
TEST_F(TnefTest, HundredsOfAttachmentsAreUnpacked) {
  TnefWriter writer;
  writer.Message(AttVersion, Le(0x00010000, 4));
  for (int i = 0; i < 329; ++i) {
    std::string name = "statement " + std::to_string(i) + ".pdf";
    writer.Attachment(name, PdfBytes, PropWriter().Long(0x3705, 1).Unicode(0x3707, name));
  }
  Converted mail = Convert(MailWith(writer.Done(), "Body text."));
  ASSERT_EQ(mail.attachments.size(), 330u);  // and notes.txt after them
  EXPECT_EQ(Str(mail.attachments[0].props, PR_ATTACH_LONG_FILENAME), "statement 0.pdf");
  EXPECT_EQ(Str(mail.attachments[328].props, PR_ATTACH_LONG_FILENAME), "statement 328.pdf");
  EXPECT_EQ(Str(mail.attachments[328].props, PR_ATTACH_DATA_BIN), PdfBytes);
  EXPECT_EQ(Str(mail.attachments[329].props, PR_ATTACH_LONG_FILENAME), "notes.txt");

  // Past 16,384 (libytnef's time grows with the square of them) the stream stays one file.
  TnefWriter many;
  many.Message(AttVersion, Le(0x00010000, 4));
  for (int i = 0; i < 16385; ++i)
    many.Attachment("s.pdf", "x", PropWriter().Long(0x3705, 1));
  std::string tnef = many.Done();
  Converted kept = Convert(MailWith(tnef, "Body text."));
  ASSERT_EQ(kept.attachments.size(), 2u);
  EXPECT_EQ(Str(kept.attachments[0].props, PR_ATTACH_LONG_FILENAME), "winmail.dat");
  EXPECT_EQ(Str(kept.attachments[0].props, PR_ATTACH_DATA_BIN), tnef);
}

// A damaged stream stays the file it came as, and the rest of the mail is all there.
TEST_F(TnefTest, ADamagedStreamIsKeptWhole) {
  const std::string good = Winmail();
  std::string badChecksum = good;
  badChecksum[good.size() - 1] ^= 0x01;
  std::string lyingLength = good;
  lyingLength[6 + 5] = '\x7F';  // the first attribute's length, far past the end
  std::string shortLength = good;
  shortLength[6 + 5] = '\x02';  // shorter than its data: the next header is misread
  const struct {
    const char* name;
    std::string tnef;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 40)},
      {"cut inside a header", good.substr(0, 6 + 5)},
      {"bad checksum", badChecksum},
      {"length past the end", lyingLength},
      {"length short of the data", shortLength},
      {"property list cut short",
       TnefWriter().Message(AttMapiProps, PropWriter().Long(0x0017, 2).Done().substr(0, 9)).Done()},
      {"property count beyond the list",
       TnefWriter().Message(AttMapiProps, Le(5000, 4) + Le(PROP_TAG(PT_LONG, 0x17), 4)).Done()},
      {"multi-valued count out of range",
       TnefWriter()
           .Message(
               AttMapiProps,
               PropWriter().Add(Le(PROP_TAG(MV_FLAG | PT_LONG, 0x6600), 4) + Le(5000, 4)).Done())
           .Done()},
      {"unknown property type",
       TnefWriter().Message(AttMapiProps, PropWriter().Add(Le(0x00990099, 4)).Done()).Done()},
      {"short date", TnefWriter().Message(0x00038005, "\x01\x02").Done()},
      {"attachment attribute before any attachment", TnefWriter().Attr(2, AttData, "x").Done()},
      {"an attribute's worth of bytes after the last", good + "garbage!"},
      {"an attribute cut short in its first bytes", good + std::string("\x02\x10\x80", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted mail = Convert(MailWith(c.tnef, "Body text."));
    ASSERT_EQ(mail.attachments.size(), 2u);
    EXPECT_EQ(Str(mail.attachments[0].props, PR_ATTACH_LONG_FILENAME), "winmail.dat");
    EXPECT_EQ(Str(mail.attachments[0].props, PR_ATTACH_DATA_BIN), c.tnef);
    EXPECT_EQ(Str(mail.attachments[1].props, PR_ATTACH_LONG_FILENAME), "notes.txt");
    EXPECT_EQ(Str(mail.props, PR_SUBJECT), "MIME subject");
    EXPECT_EQ(Str(mail.props, PR_BODY), "Body text.");
    EXPECT_EQ(Num(mail.props, PR_IMPORTANCE), 1);
  }
}

}  // namespace

namespace {

// What follows the last attribute without being one is left unread, as tnef(1) leaves it:
// the CRLF or LF a mail transport added, fewer bytes than an attribute's header, and NUL
// padding of any length.
TEST_F(TnefTest, CruftAfterTheLastAttributeIsLeftUnread) {
  const struct {
    const char* name;
    std::string cruft;
  } cases[] = {{"CRLF", "\r\n"},
               {"LF", "\n"},
               {"three NUL bytes", std::string(3, '\0')},
               {"seven bytes of text", "garbage"},
               {"NUL padding longer than a header", std::string(40, '\0')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted mail = Convert(MailWith(Winmail() + c.cruft, ""));
    ASSERT_EQ(mail.attachments.size(), 3u);
    EXPECT_EQ(Str(mail.attachments[0].props, PR_ATTACH_LONG_FILENAME), "Quarterly report.pdf");
    EXPECT_EQ(Str(mail.attachments[0].props, PR_ATTACH_DATA_BIN), PdfBytes);
    EXPECT_EQ(Str(mail.attachments[1].props, PR_ATTACH_DATA_BIN), PngBytes);
    EXPECT_EQ(Str(mail.props, PR_SUBJECT), Subject);
    EXPECT_EQ(Str(mail.props, PR_RTF_COMPRESSED), RtfCompressed);
  }
}

const std::string PackagedPdf = ObjectStorage(
    {{u"\u0001Ole10Native", OlePackage("report.pdf", "C:\\Users\\ada\\report.pdf", PdfBytes)},
     {u"\u0001CompObj", "package class"}});
const std::string Worksheet =
    ObjectStorage({{u"Workbook", "cells"}, {u"\u0001CompObj", "worksheet class"}});
const std::string CutPackage = ObjectStorage(
    {{u"\u0001Ole10Native", OlePackage("report.pdf", "C:\\report.pdf", PdfBytes).substr(0, 30)}});

// A stream of one OLE object, titled `title`, whose storage `storage` is its data and, when
// `asProperty`, its PR_ATTACH_DATA_OBJ as well, as Outlook writes both.
std::string OleStream(const std::string& title, const std::string& storage, bool asProperty) {
  PropWriter props;
  props.Long(0x3705, ATTACH_OLE).Unicode(0x3001, title).Unicode(0x370E, "application/x-oleobject");
  if (asProperty)
    props.Binary(0x3701, IidStorage() + storage, PT_OBJECT);
  return TnefWriter()
      .Message(AttSubject, std::string("With an object\0", 15))
      .OleObject(title, storage, props)
      .Done();
}

// An OLE object becomes the file it stands for, as Outlook saves one: the file packaged in it,
// or else its storage, byte for byte, as a compound file of its own.
TEST_F(TnefTest, OleObjectsBecomeTheFilesTheyHold) {
  const struct {
    const char* name;
    std::string tnef;
    std::string fileName;
    std::string data;
  } cases[] = {
      {"a package as the object's data", OleStream("Package", PackagedPdf, false), "report.pdf",
       PdfBytes},
      {"a package in PR_ATTACH_DATA_OBJ", OleStream("Package", PackagedPdf, true), "report.pdf",
       PdfBytes},
      {"an application's document", OleStream("Worksheet", Worksheet, true), "Worksheet.bin",
       Worksheet},
      {"a package cut short", OleStream("Package", CutPackage, false), "Package.bin", CutPackage},
      {"data that is no storage", OleStream("Picture", "no compound file", false), "Picture",
       "no compound file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted mail = Convert(MailWith(c.tnef, "Body text."));
    ASSERT_EQ(mail.attachments.size(), 2u);
    EXPECT_EQ(Str(mail.props, PR_SUBJECT), "With an object");
    const Props& object = mail.attachments[0].props;
    EXPECT_EQ(Num(object, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_BY_VALUE));
    EXPECT_EQ(Str(object, PR_ATTACH_LONG_FILENAME), c.fileName);
    EXPECT_EQ(Str(object, PR_DISPLAY_NAME_ATTACH), c.fileName);
    EXPECT_EQ(Str(object, PR_ATTACH_DATA_BIN), c.data);
    EXPECT_EQ(Num(object, PR_ATTACH_SIZE), static_cast<LONG>(c.data.size()));
    EXPECT_EQ(Str(mail.attachments[1].props, PR_ATTACH_LONG_FILENAME), "notes.txt");
  }
  Converted sheet = Convert(MailWith(OleStream("Worksheet", Worksheet, true), ""));
  EXPECT_EQ(Str(sheet.attachments[0].props, PR_ATTACH_MIME_TAG), "application/octet-stream");
}

// The file name of the first message/rfc822 part of `mime`; "<none>" when there is none.
std::string AttachedMessageName(const std::string& mime) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::string name = "<none>";
  GMimePartIter* iter = message != nullptr ? g_mime_part_iter_new(GMIME_OBJECT(message)) : nullptr;
  for (bool more = iter != nullptr && g_mime_part_iter_is_valid(iter); more;
       more = g_mime_part_iter_next(iter)) {
    GMimeObject* part = g_mime_part_iter_get_current(iter);
    if (GMIME_IS_MESSAGE_PART(part)) {
      const char* file = g_mime_object_get_content_disposition_parameter(part, "filename");
      name = file != nullptr ? file : "<no file name>";
      break;
    }
  }
  if (iter != nullptr)
    g_mime_part_iter_free(iter);
  if (message != nullptr)
    g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return name;
}

// An attached message keeps its file name there and back: in the message file, in the MIME
// written from it (where its shown name, the subject, took its place), and in the message
// file made from that MIME (where it was dropped).
TEST_F(TnefTest, AnAttachedMessageKeepsItsFileName) {
  Converted mail = Convert(MailWith(WithAttachedItem(), ""));
  ASSERT_EQ(mail.attachments.size(), 2u);
  const Props& item = mail.attachments[0].props;
  EXPECT_EQ(Num(item, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_EMBEDDED_MSG));
  EXPECT_EQ(Str(item, PR_ATTACH_LONG_FILENAME), "Embedded MSG.msg");
  EXPECT_EQ(Str(item, PR_DISPLAY_NAME_ATTACH), "Embedded MSG");

  std::string mime = BackToMime();
  EXPECT_EQ(AttachedMessageName(mime), "Embedded MSG.msg");
  Converted again = Convert(mime);
  ASSERT_EQ(again.attachments.size(), 2u);
  const Props& back = again.attachments[0].props;
  EXPECT_EQ(Num(back, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_EMBEDDED_MSG));
  EXPECT_EQ(Str(back, PR_ATTACH_LONG_FILENAME), "Embedded MSG.msg");
  EXPECT_EQ(Str(back, PR_ATTACH_EXTENSION), ".msg");
  EXPECT_EQ(Str(back, PR_DISPLAY_NAME_ATTACH), "Inner mail");
  ASSERT_TRUE(again.attachments[0].embedded);
  EXPECT_EQ(Str(again.attachments[0].embedded->props, PR_SUBJECT), "Inner mail");
  EXPECT_EQ(AttachedMessageName(BackToMime()), "Embedded MSG.msg");
}

// tnef(1), the reference reader of TNEF, finds the same files in the same streams: each
// attachment's name and bytes, an OLE object's storage read as Outlook reads one; and it too
// refuses a stream with an attribute's worth of bytes after the last.
TEST_F(TnefTest, TnefOneFindsTheSameFiles) {
  if (!Available("command -v tnef"))
    GTEST_SKIP() << "tnef is not installed (scripts/install-deps.sh installs it)";
  const struct {
    const char* name;
    std::string tnef;
  } cases[] = {
      {"attachments and properties", Winmail()},
      {"a CRLF after the last attribute", Winmail() + "\r\n"},
      {"seven bytes after the last attribute", Winmail() + "garbage"},
      {"a packaged file", OleStream("Package", PackagedPdf, true)},
      {"a packaged file as data alone", OleStream("Package", PackagedPdf, false)},
      {"an application's document", OleStream("Worksheet", Worksheet, true)},
      {"an attached Outlook item", WithAttachedItem()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool accepted = false;
    std::map<std::string, std::string> theirs = TnefFiles(c.tnef, &accepted);
    ASSERT_TRUE(accepted);
    // tnef(1) writes an object as it comes: its storage, after the IID of IStorage when it is
    // PR_ATTACH_DATA_OBJ; an attached message as its IID and TNEF stream.
    const std::string message = "<an attached message>";
    std::map<std::string, std::string> read;
    for (const auto& file : theirs) {
      if (file.second.compare(0, 16, IidMessage()) == 0) {
        read[file.first] = message;
        continue;
      }
      std::string storage =
          file.second.compare(0, 16, IidStorage()) == 0 ? file.second.substr(16) : file.second;
      if (storage.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") != 0) {
        read[file.first] = file.second;
        continue;
      }
      converter::OleFile object;
      converter::OleObjectFile(storage, file.first, 1252, &object);
      read[object.fileName] = object.data;
    }
    Converted mail = Convert(MailWith(c.tnef, "Body text."));
    std::map<std::string, std::string> ours;
    for (size_t i = 0; i + 1 < mail.attachments.size(); ++i) {  // notes.txt is the MIME's own
      const Props& props = mail.attachments[i].props;
      ours[Str(props, PR_ATTACH_LONG_FILENAME)] =
          mail.attachments[i].embedded ? message : Str(props, PR_ATTACH_DATA_BIN);
    }
    EXPECT_EQ(ours, read);
    EXPECT_FALSE(read.empty());
  }

  bool accepted = true;
  std::string refused = Winmail() + "garbage!";
  TnefFiles(refused, &accepted);
  EXPECT_FALSE(accepted);
  Converted kept = Convert(MailWith(refused, "Body text."));
  EXPECT_EQ(Str(kept.attachments[0].props, PR_ATTACH_DATA_BIN), refused);
}

}  // namespace
