// Tests of MIME notes through the Notes library: messages stored and read back exactly, large
// parts left in the database, MIME streams, items read as decoded text, and rich-text memos
// converted to MIME.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/notes_api.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/notes_test_util.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"

namespace {

using namespace std::string_literals;
using nnotes_test::Message;
using nnotes_test::NotesTest;

TEST_F(NotesTest, AStoredMessageReadsBackExactlyWithCrlfLineEndings) {
  NOTEID first = StoreMime(Message);
  NOTEID second = StoreMime(Message);
  // Every stored document's ID is checked to be 2 more than a multiple of 4, and the later store
  // must get the larger ID.
  EXPECT_EQ(first % 4, 2u);
  EXPECT_EQ(second % 4, 2u);
  EXPECT_GT(second, first);

  STATUS end = 0;
  // A chunk of 7 makes the sample message cross dozens of reads, splitting its lines between them.
  // 16192 is larger than the whole message, so one read takes all of it and the next ends the
  // stream.
  for (DWORD chunk : {DWORD{7}, DWORD{16192}}) {
    SCOPED_TRACE(chunk);
    // The sample ends its lines with lone LFs, so what comes back is that text with each line end
    // made CRLF by NormalizeLineEndings.
    EXPECT_EQ(ReadMime(first, chunk, &end), nnotes::NormalizeLineEndings(Message));
    // end keeps the status that stopped ReadMime's read loop, which must be MIME_STREAM_END and no
    // other nonzero status.
    EXPECT_EQ(end, MIME_STREAM_END);
  }

  // A body sent as binary keeps its bytes, lone LFs and all, whether the rest of the message
  // had lone LFs or CRLF line ends already; a whole body as well as a part.
  const std::string blob = "\x78\x9F\x3E\x22\n\0A\nB\rC\r\n\x1A\n\n\x01"s;
  // text is what is stored, and stored is what reading must return byte for byte. In the first
  // case the headers and text part gain CRLFs while the binary part's bytes, embedded NUL and lone
  // CR included, do not. In the second the message already uses CRLF and its whole body is binary,
  // so nothing changes.
  const struct {
    std::string text, stored;
  } binary[] = {
      {"Subject: tnef\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nSee the file.\n"
       "--b\nContent-Type: application/ms-tnef\nContent-Transfer-Encoding: binary\n\n" +
           blob + "\n--b--\n",
       "Subject: tnef\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n"
       "See the file.\r\n--b\r\nContent-Type: application/ms-tnef\r\n"
       "Content-Transfer-Encoding: binary\r\n\r\n" +
           blob + "\r\n--b--\r\n"},
      {"Subject: raw\r\nContent-Transfer-Encoding: binary\r\n\r\n" + blob,
       "Subject: raw\r\nContent-Transfer-Encoding: binary\r\n\r\n" + blob},
  };
  for (const auto& c : binary) {
    // The first 13 bytes, "Subject: tnef" or "Subject: raw" with its CR, name the case in a
    // failure.
    SCOPED_TRACE(c.text.substr(0, 13));
    EXPECT_EQ(ReadMime(StoreMime(c.text), 16192, &end), c.stored);
  }
}

// A note opened with a large MIME part leaves the part's value in the database until the
// MIME is read; its reader, its item's size, and an update of the open note all see the whole
// value.
TEST_F(NotesTest, ALargePartLeftInTheDatabaseReadsAndUpdatesWhole) {
  // Forty thousand lines of about 46 bytes each make the octet-stream part roughly 1.8 MB, above
  // the 1 << 20 bytes checked below. The text already uses CRLF, so it reads back with no
  // normalizing.
  std::string large =
      "From: a@example.org\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b\r\nContent-Type: application/octet-stream\r\n\r\n";
  for (int line = 0; line < 40000; ++line)
    large += "line " + std::to_string(line) + " of a part of more than a megabyte\r\n";
  large += "--b--\r\n";
  NOTEID id = StoreMime(large);
  STATUS end = 0;
  // Round 0 opens the note as stored. Round 1 opens it after round 0 updated the open note while
  // its part was still unloaded, so a rewrite that dropped or cut that value would show in the
  // read and the row count.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as stored" : "after an update of the open note");
    NOTEHANDLE note = 0;
    ASSERT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
    size_t left = 0;
    // NoteOf reaches the open note's items. An item whose unloaded field is set holds a value
    // still in the database, and exactly one item, the large part, must be like that.
    for (const nnotes::Item& item : nnotes::NoteOf(note)->note.items) {
      if (item.unloaded != nullptr) {
        ++left;
        // ValueSize reports the whole stored size although the value is not in memory, so it must
        // exceed 1048576 bytes.
        EXPECT_GT(nnotes::ValueSize(item), uint64_t{1} << 20);
      }
    }
    EXPECT_EQ(left, 1u);
    // The forced update writes the note back while the large value is still only in the database.
    EXPECT_EQ(NotesUpdateNote(note, UPDATE_NOTE_FORCE), 0);
    EXPECT_EQ(NotesCloseNote(note), 0);
    EXPECT_EQ(ReadMime(id, 16192, &end), large);
    EXPECT_EQ(end, MIME_STREAM_END);
    // The part is kept apart from its item's row; an update replaces it, leaving no other.
    EXPECT_EQ(nnotes_test::CountIn(path_, "SELECT count(*) FROM large_values"), 1);
  }
}

// The note takes a written stream's text when it is itemized; a second itemize or a further
// write is refused rather than storing an empty body over the first.
TEST_F(NotesTest, AStreamItemizedOnceRefusesASecondItemizeAndKeepsTheBody) {
  NOTEHANDLE note = 0;
  ASSERT_EQ(NotesCreateNote(db_, &note), 0);
  DHANDLE stream = 0;
  ASSERT_EQ(NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_WRITE, &stream), 0);
  ASSERT_EQ(NotesWriteMimeStream(Message, static_cast<DWORD>(std::strlen(Message)), stream), 0);
  // The first itemize puts the written message into Body.
  EXPECT_EQ(NotesItemizeMimeStream(note, "Body", 4, MIME_STREAM_ITEMIZE_BODY, stream), 0);
  // A second itemize of the same stream must fail with a nonzero status and leave Body as it was.
  EXPECT_NE(NotesItemizeMimeStream(note, "Body", 4, MIME_STREAM_ITEMIZE_BODY, stream), 0);
  // A write after itemizing fails too, yet closing the stream still succeeds.
  EXPECT_NE(NotesWriteMimeStream("x", 1, stream), 0);
  EXPECT_EQ(NotesCloseMimeStream(stream), 0);
  ASSERT_EQ(NotesUpdateNote(note, UPDATE_NOTE_FORCE), 0);
  NOTEID id = 0;
  // As in StoreMime, the ID is read after the update has stored the note.
  NotesGetNoteInfo(note, NOTE_INFO_ID, &id);
  EXPECT_EQ(NotesCloseNote(note), 0);
  STATUS end = 0;
  // The body read back is the message written before the itemize, not an empty one.
  EXPECT_EQ(ReadMime(id, 16192, &end), nnotes::NormalizeLineEndings(Message));
}

TEST_F(NotesTest, ItemsOfAMimeNoteReadAsDecodedText) {
  NOTEID id = StoreMime(Message);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
  NOTEID readId = 0;
  NotesGetNoteInfo(note, NOTE_INFO_ID, &readId);
  EXPECT_EQ(readId, id);
  EXPECT_TRUE(NotesNoteHasMime(note));
  // NotesItemPresent returns 0 for an item the note has and ErrItemNotFound otherwise. A message
  // stored through the stream gains no Form item.
  EXPECT_EQ(NotesItemPresent(note, "Subject", 7, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(NotesItemPresent(note, "Form", 4, nullptr, nullptr, nullptr, nullptr),
            nnotes::ErrItemNotFound);

  char buffer[256];
  // The encoded word in the sample's Subject comes back as UTF-8. A limit of 255 leaves room in
  // the 256-byte buffer.
  WORD length = NotesGetItemText(note, "Subject", buffer, 255);
  EXPECT_STREQ(buffer, "\xC3\x89l\xC3\xA9gant budget");
  // The return value counts the bytes copied, not the NUL.
  EXPECT_EQ(length, std::strlen(buffer));
  // The limit counts the terminating NUL, and a character is never cut in half.
  EXPECT_EQ(NotesGetItemText(note, "Subject", buffer, 4), 3);
  EXPECT_STREQ(buffer, "\xC3\x89l");
  // Limit 2 leaves one byte, less than the first two-byte character, so nothing is copied and the
  // buffer holds only the NUL.
  EXPECT_EQ(NotesGetItemText(note, "Subject", buffer, 2), 0);
  EXPECT_STREQ(buffer, "");
  // The To header is read under the item name SendTo, with its quoted-printable encoded name
  // decoded.
  NotesGetItemText(note, "SendTo", buffer, 255);
  EXPECT_STREQ(buffer,
               "Charles Babbage <charles@example.org>, Mary S\xC3\xB6merville <mary@example.org>");
  NotesGetItemText(note, "$MessageID", buffer, 255);
  EXPECT_STREQ(buffer, "<m1@example.org>");
  // An absent item returns 0 and an empty string rather than leaving the buffer's earlier text.
  EXPECT_EQ(NotesGetItemText(note, "NoSuchItem", buffer, 255), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(NotesCloseNote(note), 0);
}

TEST_F(NotesTest, FieldNamesWithBlanksBeforeTheColonStillNameTheirItems) {
  // Blanks before the colon are dropped when the field names an item, yet kept in the stored text.
  NOTEID id = StoreMime("Subject : Spaced\r\nTo : a@example.org\r\n\r\nbody\r\n");
  NOTEHANDLE note = 0;
  ASSERT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
  char buffer[64];
  NotesGetItemText(note, "Subject", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "Spaced");
  NotesGetItemText(note, "SendTo", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "a@example.org");
  NotesCloseNote(note);
  STATUS end = 0;
  EXPECT_EQ(ReadMime(id, 100, &end), "Subject : Spaced\r\nTo : a@example.org\r\n\r\nbody\r\n");
}

// A header field named like an item the system decides on is kept under a name of its own:
// the document keeps its form, people, date and MIME flags, and the message composes back
// byte for byte. A document stored before that, whose "Form" item is such a field, reads as
// having no form, and still composes the field back.
TEST_F(NotesTest, HeaderFieldsNeverTakeTheItemsTheSystemDecidesOn) {
  // Fields here are named like items the system sets itself: Form twice, Body, SendTo, PostedDate,
  // $MessageID, $NoteHasNativeMIME and $MIMEHeaderEnd. They sit beside the real From, To, Date and
  // Message-ID.
  const std::string text =
      "From: a@example.org\r\nTo: b@example.org\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
      "Message-ID: <real@example.org>\r\nSubject: hijack\r\nForm: Appointment\r\n"
      "form : Task\r\nBody: none\r\nSendTo: spoof@example.org\r\nX-Spoof: 1\r\n"
      "PostedDate: Tue, 2 Jan 2024 10:00:00 +0000\r\n$MessageID: <spoof@example.org>\r\n"
      "$NoteHasNativeMIME: 0\r\n$Folder: 1\r\n$MIMEHeaderEnd: x\r\n\r\nbody\r\n";
  nnotes::Note stored;
  // A Form item set before itemizing must survive the message's own Form field.
  stored.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
  nnotes::ItemizeMessage(text, &stored);
  NOTEID id = 0;
  ASSERT_EQ(nnotes::StoreNewDocument(db_, &stored, 0, &id), 0);
  // An older document: the field took the form's name, and its own item went.
  nnotes::Note older;
  // After itemizing, $Header_Form is renamed Form, so this document's Form item holds the header
  // field.
  nnotes::ItemizeMessage("Subject: old\r\nForm: Appointment\r\n\r\nbody\r\n", &older);
  for (nnotes::Item& item : older.items) {
    if (item.name == "$Header_Form")
      item.name = "Form";
  }
  NOTEID olderId = 0;
  ASSERT_EQ(nnotes::StoreNewDocument(db_, &older, 0, &olderId), 0);

  // Form stays Memo; SendTo, PostedDate and $MessageID come from To, Date and Message-ID. X-Spoof
  // is kept as X_Spoof, and a colliding field sits under $Header_ plus its name.
  const struct {
    const char* item;
    const char* text;
  } items[] = {
      {"Form", "Memo"},
      {"SendTo", "b@example.org"},
      {"PostedDate", "Mon, 1 Jan 2024 10:00:00 +0000"},
      {"$MessageID", "<real@example.org>"},
      {"$NoteHasNativeMIME", "1"},
      {"X_Spoof", "1"},
      {"$Header_Form", "Appointment"},
      {"$Header_SendTo", "spoof@example.org"},
      {"$Header_$Folder", "1"},
  };
  NOTEHANDLE note = 0;
  ASSERT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
  char buffer[256];
  for (const auto& c : items) {
    NotesGetItemText(note, c.item, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.text) << c.item;
  }
  EXPECT_EQ(NotesItemPresent(note, "Body", 4, nullptr, nullptr, nullptr, nullptr), 0);
  WORD type = 0;
  NotesItemPresent(note, "Body", 4, nullptr, &type, nullptr, nullptr);
  // Body is a MIME part, not the Body field's text.
  EXPECT_EQ(type, static_cast<WORD>(nnotes::ItemType::MimePart));
  EXPECT_EQ(NotesItemPresent(note, "$MIMEHeaderEnd", 14, nullptr, nullptr, nullptr, nullptr),
            nnotes::ErrItemNotFound);
  NotesCloseNote(note);
  STATUS end = 0;
  // Composing back yields the original text byte for byte, every colliding field included.
  EXPECT_EQ(ReadMime(id, 100, &end), text);

  ASSERT_EQ(NotesOpenNote(db_, olderId, OPEN_NOTE_AS_MIME, &note), 0);
  // Here the Form item is a header field, so the note reads as having no form.
  EXPECT_EQ(NotesItemPresent(note, "Form", 4, nullptr, nullptr, nullptr, nullptr),
            nnotes::ErrItemNotFound);
  NotesCloseNote(note);
  EXPECT_EQ(ReadMime(olderId, 100, &end), "Subject: old\r\nForm: Appointment\r\n\r\nbody\r\n");
}

// Header bytes outside ASCII become UTF-8 in the charset the message declares, at top level or on
// its first text part.
TEST_F(NotesTest, RawHeaderBytesAreReadInTheCharsetTheMessageDeclares) {
  const struct {
    const char* message;
    const char* subject;
    const char* to;
  } cases[] = {
      // KOI8-R on the top-level Content-Type, under a label iconv does not know.
      {"Subject: \xF0\xD2\xC9\xD7\xC5\xD4\r\nTo: \xE9\xD7\xC1\xCE <i@x>\r\n"
       "Content-Type: text/plain; charset=koi8_r\r\n\r\nbody\r\n",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD <i@x>"},
      // EUC-KR only on the first text part.
      {"Subject: \xC7\xD1\xB1\xDB\r\nTo: k@x\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain; charset=ks_c_5601-1987\r\n\r\nbody\r\n--b--\r\n",
       "\xED\x95\x9C\xEA\xB8\x80", "k@x"},
  };
  for (const auto& c : cases) {
    NOTEHANDLE note = 0;
    ASSERT_EQ(NotesOpenNote(db_, StoreMime(c.message), OPEN_NOTE_AS_MIME, &note), 0);
    char buffer[256];
    // Subject and SendTo are both converted, since the first case has raw bytes in each.
    NotesGetItemText(note, "Subject", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.subject);
    NotesGetItemText(note, "SendTo", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.to);
    NotesCloseNote(note);
  }
}

TEST_F(NotesTest, ARichTextMemoConvertsToMimeInMemoryOnly) {
  nnotes::Note memo;
  memo.items = {
      {"Form", nnotes::ItemType::Text, "Memo"},
      {"From", nnotes::ItemType::Text, "Ada Lovelace <ada@example.org>"},
      {"SendTo", nnotes::ItemType::TextList,
       nnotes::EncodeTextList({"charles@example.org", "Mary <mary@example.org>"})},
      {"Subject", nnotes::ItemType::Text, "Caf\xC3\xA9 plans"},
      {"PostedDate", nnotes::ItemType::Time, nnotes::EncodeTime({1796112000, 60})},
      {"Body", nnotes::ItemType::RichText,
       nnotes::EncodeRichText(nnotes::RichTextFromPlainText("Meet at *noon*.\n\nThanks"))},
      {"$FILE", nnotes::ItemType::Attachment,
       nnotes::EncodeAttachment({"plan.bin", std::string("\x00\x01\x02zz", 5)})},
  };
  NOTEID id = 0;
  ASSERT_EQ(nnotes::StoreNewDocument(db_, &memo, 0, &id), 0);

  NOTEHANDLE note = 0;
  ASSERT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
  // Opening as MIME does not convert a rich-text note: it still reports no MIME.
  EXPECT_FALSE(NotesNoteHasMime(note));
  DHANDLE controls = 0;
  ASSERT_EQ(NotesCreateConversionControls(&controls), 0);
  // Defaults are set before the two setters, which ask for base64 attachments and a body as both
  // plain text and HTML.
  EXPECT_EQ(NotesConversionDefaults(controls), 0);
  EXPECT_EQ(NotesConversionSetterA(controls, CONVERSION_ATTACHMENTS_BASE64), 0);
  EXPECT_EQ(NotesConversionSetterB(controls, CONVERSION_BODY_TEXT_AND_HTML), 0);
  // The conversion works on the open note only; the controls are destroyed once it has run.
  ASSERT_EQ(MIMEConvertCDParts(note, 0, 0, controls), 0);
  EXPECT_TRUE(NotesNoteHasMime(note));
  EXPECT_EQ(NotesDestroyConversionControls(controls), 0);

  DHANDLE stream = 0;
  ASSERT_EQ(NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream), 0);
  std::string mime;
  char buffer[16192];
  DWORD length = 0;
  // The loop ends at the first nonzero status, MIME_STREAM_END when the stream is used up.
  while (NotesReadMimeStream(buffer, &length, sizeof(buffer), stream) == 0) {
    mime.append(buffer, length);
  }
  NotesCloseMimeStream(stream);
  NotesCloseNote(note);

  // GMime must be initialized before its streams and parser are used.
  g_mime_init();
  GMimeStream* text = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(text);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(g_mime_message_get_subject(message), "Caf\xC3\xA9 plans");
  InternetAddressList* to = g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO);
  ASSERT_EQ(internet_address_list_length(to), 2);
  EXPECT_STREQ(internet_address_mailbox_get_addr(
                   INTERNET_ADDRESS_MAILBOX(internet_address_list_get_address(to, 1))),
               "mary@example.org");
  GMimePartIter* parts = g_mime_part_iter_new(GMIME_OBJECT(message));
  bool foundAttachment = false, foundPlain = false, foundHtml = false;
  do {
    GMimeObject* part = g_mime_part_iter_get_current(parts);
    // A text part with no filename is a body. Plain and HTML alike must hold the rich text's
    // words, and the content type picks which flag is set.
    if (GMIME_IS_TEXT_PART(part) && g_mime_part_get_filename(GMIME_PART(part)) == nullptr) {
      char* body = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      std::string content = body != nullptr ? body : "";
      g_free(body);
      EXPECT_NE(content.find("noon"), std::string::npos) << content;
      EXPECT_NE(content.find("Thanks"), std::string::npos) << content;
      bool isHtml =
          g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "html");
      (isHtml ? foundHtml : foundPlain) = true;
    } else if (GMIME_IS_PART(part) && g_mime_part_get_filename(GMIME_PART(part)) != nullptr) {
      EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(part)), "plan.bin");
      GByteArray* bytes = g_byte_array_new();
      GMimeStream* out = g_mime_stream_mem_new_with_byte_array(bytes);
      // With ownership off, unreferencing the stream leaves the byte array for the test to free.
      g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
      // The data wrapper writes decoded content, so the base64 is undone before the 5 bytes are
      // compared.
      g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes->data), bytes->len),
                std::string("\x00\x01\x02zz", 5));
      g_object_unref(out);
      g_byte_array_free(bytes, TRUE);
      foundAttachment = true;
    }
  } while (g_mime_part_iter_next(parts));
  EXPECT_TRUE(foundAttachment);
  EXPECT_TRUE(foundPlain);
  EXPECT_TRUE(foundHtml);
  g_mime_part_iter_free(parts);
  g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(text);

  // The stored memo is unchanged: still rich text, not MIME.
  nnotes::Note stored;
  // ReadNote reads the stored note itself. Body still being RichText shows that the conversion
  // changed only the opened copy.
  ASSERT_EQ(nnotes::ReadNote(db_, id, &stored), 0);
  ASSERT_NE(stored.Find("Body"), nullptr);
  EXPECT_EQ(stored.Find("Body")->type, nnotes::ItemType::RichText);
}

}  // namespace
