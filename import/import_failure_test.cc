// The importer's failing steps: each step that fails or throws, a document that can be neither
// filed nor removed, a temporary folder too long for its names, a short read of the temporary
// file. Each failure is reported once, gives back what it took and stores nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "import/import_test_util.h"
#include "platform/nnotes/status.h"

// A short read provoked in the C library: while armed, the next read of more than one byte from
// a stream on one of the importer's temporary files (ZAR*.TMP) delivers one byte less than asked.
// Every other read goes to the C library unchanged.
namespace {
bool ShortReadArmed = false;
std::string ShortReadFile;  // the file of the short read

bool IsTemporaryFile(FILE* stream) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", ::fileno(stream));
  char target[4096];
  ssize_t length = ::readlink(link, target, sizeof(target) - 1);
  if (length <= 0)
    return false;
  std::filesystem::path path(std::string(target, static_cast<size_t>(length)));
  std::string name = path.filename().string();
  ShortReadFile = path.string();
  return name.size() > 7 && name.compare(0, 3, "ZAR") == 0 &&
         name.compare(name.size() - 4, 4, ".TMP") == 0;
}
}  // namespace

extern "C" size_t fread(void* __restrict buffer, size_t size, size_t count,
                        FILE* __restrict stream) {
  using Read = size_t (*)(void*, size_t, size_t, FILE*);
  static Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "fread"));
  if (ShortReadArmed && size * count > 1 && IsTemporaryFile(stream)) {
    ShortReadArmed = false;
    return size == 1 ? real(buffer, 1, count - 1, stream)
                     : real(buffer, 1, size - 1, stream) / size;
  }
  return real(buffer, size, count, stream);
}

namespace importtest {
namespace {

// --- Failing steps --------------------------------------------------------------------------

// Every failing step: its one message and result, everything taken given back, the temporary
// file gone, nothing half-made in the database; and the next import works as usual.
TEST_F(ImportTest, EveryFailingStepIsReportedOnceAndGivesBackWhatItTook) {
  struct Case {
    const char* operation;
    int32_t result;
    const char* message;
    STATUS status;
    int nth = 1;            // the call of the operation that fails
    bool longText = false;  // the message's MIME text is over 8 KB, copied in three pieces
  };
  const STATUS io = nnotes::ErrDatabaseIo;
  const Case cases[] = {
      {"CreateStreamOnHGlobal", E_OUTOFMEMORY, "Failed to create temporary file", 0},
      {"NotesTranslate", 0, "Failed to convert filename into UNICODE", 0},
      {"StgOpenStorage", STG_E_ACCESSDENIED, "Failed to open the MSG file", 0},
      {"OpenIMsgOnIStg", E_FAIL, "Failed to open the MSG file on IMessage", 0},
      {"IConverterSession::MAPIToMIMEStm", E_FAIL, "Failed to convert MAPI message into MIME", 0},
      {"GetTempPathA", 0, "Failed to get temporary folder name", 0},
      {"CreateFileA", 0, "Failed to create temporary filee", 0},
      // A piece of the text lost on its way to the temporary file loses the whole message.
      {"WriteFile", 0, "Failed to convert MAPI message into MIME", 0, 2, true},
      {"IStream::Read", STG_E_READFAULT, "Failed to convert MAPI message into MIME", 0, 2, true},
      {"IStream::Seek", STG_E_INVALIDFUNCTION, "Failed to convert MAPI message into MIME", 0, 1,
       true},
      {"fopen", 0, "Failed to open file", 13184},
      {"NotesCreateNote", io, "Failed to save MIME message", 0},
      {"NotesOpenMimeStream", io, "Failed to save MIME message", 0},
      {"NotesWriteMimeStream", MIME_STREAM_IO_ERROR, "Failed to save MIME message", 0},
      {"NotesItemizeMimeStream", nnotes::ErrMimeMalformed, "Failed to save MIME message", 0},
      {"NotesUpdateNote", io, "Failed to save MIME message", 0},
      // A document saved but not added to the folder is removed again.
      {"NotesCreateIdTable", nnotes::ErrNoMemory, "Failed to add message to current folder", 0},
      {"NotesInsertId", nnotes::ErrNoMemory, "Failed to add message to current folder", 0},
      {"NotesAddToFolder", io, "Failed to add message to current folder", 0},
  };
  std::string minutes = dir_.File("Long minutes.msg");
  ASSERT_TRUE(testhost::WriteMessageFile(PlainMime(10000), minutes));
  ASSERT_GT(testhost::MimeOfMessageFile(minutes).size(), 8192u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const std::string& file = c.longText ? minutes : figures_;
    std::vector<NOTEID> before = Documents();
    std::vector<NOTEID> inboxBefore = Documents(inbox_);
    EXPECT_EQ(Import(file, c.operation, c.nth, c.result), c.status);
    EXPECT_EQ(messages_, Lines{c.message});
    EXPECT_EQ(fault::CallCount(c.operation), c.nth) << "the failure was not met once";
    ExpectNothingHeld(c.operation);
    EXPECT_TRUE(OpensExclusively(file)) << "the message file is still held";

    EXPECT_EQ(NewDocuments(before), std::vector<NOTEID>{});
    EXPECT_EQ(Documents(inbox_), inboxBefore);

    // Nothing of the failure stays with the module.
    ASSERT_EQ(Import(figures_), 0);
    EXPECT_EQ(messages_, Lines{});
    ExpectNothingHeld();
    EXPECT_EQ(Documents(inbox_).size(), inboxBefore.size() + 1);
  }
}

// No C++ exception leaves the importer: a step that throws std::bad_alloc fails the file with
// "Failed to allocate memory", gives back what it took, and the next file imports. One that
// leaves the frame's own work ends the call with ERR_MEMORY, the session torn down.
TEST_F(ImportTest, AnExceptionFailsTheFileAndTheNextOneImports) {
  struct Case {
    const char* operation;
  };
  const Case cases[] = {
      {"StgOpenStorage"},
      {"IConverterSession::MAPIToMIMEStm"},
      {"WriteFile"},
      {"NotesCreateNote"},
      {"NotesWriteMimeStream"},
      {"NotesUpdateNote"},
      // Saved before the exception: removed again, as for a filing that fails.
      {"NotesAddToFolder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::vector<NOTEID> before = Documents();
    std::vector<NOTEID> inboxBefore = Documents(inbox_);
    fault::Reset();
    fault::ThrowOnCall(c.operation, 1);
    size_t shown = host_.Messages().size();
    EXPECT_EQ(ImportView(context_, 0, nullptr, 0, kernel32::DosPath(figures_).c_str()), 0);
    EXPECT_EQ(Lines(host_.Messages().begin() + static_cast<std::ptrdiff_t>(shown),
                    host_.Messages().end()),
              Lines{"Failed to allocate memory"});
    EXPECT_EQ(fault::CallCount(c.operation), 1) << "the exception was not met";
    ExpectNothingHeld(c.operation);
    EXPECT_TRUE(OpensExclusively(figures_)) << "the message file is still held";
    EXPECT_EQ(Documents(inbox_), inboxBefore);
    EXPECT_EQ(NewDocuments(before), std::vector<NOTEID>{});

    ASSERT_EQ(Import(figures_), 0);
    EXPECT_EQ(messages_, Lines{});
    ExpectNothingHeld();
    EXPECT_EQ(Documents(inbox_).size(), inboxBefore.size() + 1);
  }

  for (const char* operation : {"MAPIInitialize", "CoCreateInstance"}) {
    SCOPED_TRACE(operation);
    fault::Reset();
    fault::ThrowOnCall(operation, 1);
    std::vector<NOTEID> before = Documents();
    EXPECT_EQ(ImportView(context_, 0, nullptr, 0, kernel32::DosPath(figures_).c_str()), ERR_MEMORY);
    EXPECT_EQ(fault::CallCount("MAPIUninitialize"), 1);
    EXPECT_EQ(NewDocuments(before), std::vector<NOTEID>{});
  }
}

// A document that can be neither added to the folder nor removed again stays outside every
// folder: the one message says so and under which note ID, so that it can be found and filed.
TEST_F(ImportTest, ADocumentNeitherFiledNorRemovedIsReportedWithItsNoteId) {
  std::vector<NOTEID> before = Documents();
  fault::Reset();
  fault::FailCall("NotesAddToFolder", 1, nnotes::ErrDatabaseFull);
  fault::FailCall("NotesDeleteNote", 1, nnotes::ErrDatabaseFull);
  size_t shown = host_.Messages().size();
  EXPECT_EQ(ImportView(context_, 0, nullptr, 0, kernel32::DosPath(figures_).c_str()), 0);
  ExpectNothingHeld();
  std::vector<NOTEID> added = NewDocuments(before);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(Documents(inbox_), std::vector<NOTEID>{});
  EXPECT_EQ(ItemText(added[0], "Subject"), "Quarterly figures");
  EXPECT_EQ(
      Lines(host_.Messages().begin() + static_cast<std::ptrdiff_t>(shown), host_.Messages().end()),
      Lines{"Failed to add message to current folder; it stays in the database outside "
            "every folder, NoteID: " +
            std::to_string(added[0])});
  // Removed by the host's own call, nothing of it stays.
  EXPECT_EQ(NotesDeleteNote(db_, added[0], 0), 0);
  EXPECT_EQ(NewDocuments(before), std::vector<NOTEID>{});
  EXPECT_EQ(NotesDeleteNote(db_, added[0], 0), nnotes::ErrNoteNotFound);
}

// A temporary folder whose name, or whose file names, do not fit in 260 characters.
TEST_F(ImportTest, ATemporaryFolderTooLongForItsNamesIsReported) {
  struct Case {
    size_t dosLength;  // of the folder, with its closing backslash, as GetTempPathA gives it
    const char* message;
  };
  const Case cases[] = {
      {260, "Failed to get temporary folder name"},
      {259, "Failed to get temporary file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosLength);
    std::string folder = dir_.File("t");
    while (kernel32::DosPath(folder).size() + 1 < c.dosLength - 110)
      folder += "/" + std::string(99, 'd');
    folder += "/" + std::string(c.dosLength - kernel32::DosPath(folder).size() - 2, 'e');
    ASSERT_EQ(kernel32::DosPath(folder).size() + 1, c.dosLength);
    SetTemporaryFolder(folder);
    EXPECT_EQ(Import(figures_), 0);
    EXPECT_EQ(messages_, Lines{c.message});
    ExpectNothingHeld();
    EXPECT_EQ(Documents(), std::vector<NOTEID>{});
  }
}

// A read of the temporary file that delivers less than its size never reaches a note.
TEST_F(ImportTest, AShortReadOfTheTemporaryFileStoresNothing) {
  ShortReadArmed = true;
  EXPECT_EQ(Import(figures_), 0);
  bool provoked = !ShortReadArmed;
  ShortReadArmed = false;
  ASSERT_TRUE(provoked) << "the temporary file was never read";
  // The file was one of the importer's, in the temporary folder.
  EXPECT_EQ(std::filesystem::path(ShortReadFile).parent_path(), std::filesystem::path(tmp_));
  EXPECT_TRUE(std::regex_match(std::filesystem::path(ShortReadFile).filename().string(),
                               std::regex("ZAR[0-9A-F]{12}\\.TMP")))
      << ShortReadFile;
  EXPECT_EQ(messages_, Lines{"Failed to save MIME message"});
  ExpectNothingHeld();
  EXPECT_EQ(fault::CallCount("NotesCreateNote"), 0);
  EXPECT_EQ(Documents(), std::vector<NOTEID>{});
}

}  // namespace
}  // namespace importtest
