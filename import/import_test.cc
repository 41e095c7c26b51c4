// The importer as the Notes client drives it: a message file becomes one new document in the
// current folder, its text whole whatever its length, through the importer's operations in
// their order. Files that are no message files, and failing steps, have tests of their own
// (import_refusal_test.cc, import_failure_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "import/import_test_util.h"

namespace importtest {
namespace {

// --- Success --------------------------------------------------------------------------------

TEST_F(ImportTest, AMessageFileBecomesOneNewDocumentInTheCurrentFolder) {
  std::vector<NOTEID> before = Documents();
  ASSERT_EQ(Import(figures_), 0);
  EXPECT_EQ(messages_, Lines{});
  ExpectNothingHeld();
  EXPECT_EQ(fault::CallCount("NotesCreateNote"), 1);
  EXPECT_TRUE(OpensExclusively(figures_)) << "the message file is still held";

  std::vector<NOTEID> added = NewDocuments(before);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(Documents(inbox_), added);

  // The note holds the message the file holds: what the converter makes of the file, byte for
  // byte but for the boundaries that each conversion chooses afresh.
  std::string file = testhost::MimeOfMessageFile(figures_);
  std::string note = NoteMime(added[0]);
  for (const char* part : {"Subject: Quarterly figures", "ada@example.org", "bob@example.org",
                           "eve@example.org", "q4.csv", "See the sheet."}) {
    EXPECT_TRUE(Contains(file, part)) << part << "\n" << file;
  }
  EXPECT_EQ(testhost::WithStableBoundaries(note), testhost::WithStableBoundaries(file));
  EXPECT_EQ(ItemText(added[0], "Subject"), "Quarterly figures");
}

TEST_F(ImportTest, EachImportAddsItsOwnDocument) {
  std::string path = dir_.File("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.msg");
  std::filesystem::copy_file(figures_, path);
  ASSERT_EQ(Import(figures_), 0);
  ASSERT_EQ(Import(path), 0);
  EXPECT_EQ(messages_, Lines{});
  ExpectNothingHeld();
  EXPECT_EQ(Documents(inbox_).size(), 2u);
  EXPECT_EQ(Documents().size(), 2u);
}

// The text reaches the temporary file in pieces of 4096 bytes, and the note whole.
TEST_F(ImportTest, TextsOfOneOrMorePiecesArriveWhole) {
  struct Case {
    size_t size;
    int pieces;
  };
  const Case cases[] = {{4095, 1}, {4096, 1}, {4097, 2}, {8192, 2}, {10000, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The converter adds its own header fields: adjust the body until the text has the size.
    std::string path = dir_.File("long" + std::to_string(c.size) + ".msg");
    std::string file;
    for (size_t body = c.size - 300, attempt = 0; attempt < 8 && file.size() != c.size; ++attempt) {
      std::filesystem::remove(path);
      ASSERT_TRUE(testhost::WriteMessageFile(PlainMime(body), path));
      file = testhost::MimeOfMessageFile(path);
      if (file.empty())
        break;
      body += c.size - file.size();
    }
    ASSERT_EQ(file.size(), c.size);

    std::vector<NOTEID> before = Documents();
    ASSERT_EQ(Import(path), 0);
    EXPECT_EQ(messages_, Lines{});
    EXPECT_EQ(fault::CallCount("WriteFile"), c.pieces);
    ExpectNothingHeld();
    std::vector<NOTEID> added = NewDocuments(before);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(NoteMime(added[0]), file);
  }
}

// The operations of one import in their order, what it gives back included: the write handle
// closed right after the copy, the temporary file deleted before the note is closed. The
// converter's and the stand-ins' own calls inside an operation are left out.
TEST_F(ImportTest, AnImportCallsItsOperationsInOrder) {
  const Lines own = {"CreateStreamOnHGlobal",
                     "NotesTranslate",
                     "StgOpenStorage",
                     "OpenIMsgOnIStg",
                     "IConverterSession::MAPIToMIMEStm",
                     "IStream::Commit",
                     "GetTempPathA",
                     "CreateFileA",
                     "IStream::Seek",
                     "IStream::Read",
                     "WriteFile",
                     "CloseHandle",
                     "fopen",
                     "NotesCreateNote",
                     "NotesOpenMimeStream",
                     "NotesWriteMimeStream",
                     "NotesItemizeMimeStream",
                     "NotesCloseMimeStream",
                     "NotesUpdateNote",
                     "NotesCreateIdTable",
                     "NotesGetNoteInfo",
                     "NotesInsertId",
                     "NotesAddToFolder",
                     "DeleteFileA",
                     "NotesCloseNote"};
  fault::Reset();
  fault::StartRecording();
  ASSERT_EQ(ImportView(context_, 0, nullptr, 0, kernel32::DosPath(figures_).c_str()), 0);
  fault::StopRecording();
  Lines calls;
  for (const std::string& call : fault::Calls()) {
    if (std::find(own.begin(), own.end(), call) != own.end())
      calls.push_back(call);
  }
  Lines expected = own;
  // The text is one piece: one read delivers it, the next delivers nothing.
  expected.insert(std::find(expected.begin(), expected.end(), "CloseHandle"), "IStream::Read");
  EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace importtest
