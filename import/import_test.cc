// The importer as the Notes client drives it: ImportView on a message file, into the Inbox of a
// real mail database, with Outlook's converter loaded from the build's lib folder. Message files
// are written by the same converter. Each test looks at the host messages, the result, the
// documents of the database and its Inbox, and the temporary folder (TMPDIR points into the
// test's own folder); fault injection drives every failing step.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/com_api.h"
#include "host/file_streams.h"
#include "host/filter_context.h"
#include "host/mapi_api.h"
#include "host/notes_api.h"
#include "import/importer.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/testing/bounded_run.h"
#include "platform/testing/fault.h"
#include "platform/testing/message_files.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"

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

namespace {

using Lines = std::vector<std::string>;

// A message with two addressees, a body and an attachment.
constexpr char FiguresMime[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Cc: Eve Early <eve@example.org>\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "Message-ID: <q4@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "See the sheet.\r\n"
    "--b\r\n"
    "Content-Type: text/csv; name=\"q4.csv\"\r\n"
    "Content-Disposition: attachment; filename=\"q4.csv\"\r\n"
    "\r\n"
    "a,b\r\n1,2\r\n"
    "--b--\r\n";

// A single-part plain message whose body is exactly `bodyBytes` long (at least 3), in lines of
// at most 60 characters.
std::string PlainMime(size_t bodyBytes) {
  std::string text =
      "From: Ada Lovelace <ada@example.org>\r\n"
      "To: Bob Builder <bob@example.org>\r\n"
      "Subject: Long minutes\r\n"
      "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
      "Message-ID: <minutes@example.org>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "\r\n";
  size_t left = bodyBytes;
  for (int line = 0; left > 62; ++line, left -= 60)
    text += "Line " + std::to_string(100000 + line) + " of the minutes, kept as it was said.\r\n";
  text += std::string(left - 2, 'z') + "\r\n";
  return text;
}

std::u16string WidePath(const std::string& posixPath) {
  return utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when nothing holds the message file any more: an exclusive open succeeds.
bool OpensExclusively(const std::string& posixPath) {
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorage(WidePath(posixPath).c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr,
                              0, &storage);
  if (storage != nullptr)
    storage->Release();
  return hr == S_OK;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("TMPDIR"))
      previousTmp_ = previous;
    SetTemporaryFolder(dir_.File("tmp"));
    ASSERT_EQ(nnotes::CreateDatabase(dir_.File("mail.db")), 0);
    ASSERT_EQ(nnotes::OpenDatabase(dir_.File("mail.db"), &db_), 0);
    ASSERT_EQ(nnotes::FindFolder(db_, "Inbox", &inbox_), 0);
    std::memcpy(context_ + FilterContextDatabaseHandle, &db_, sizeof(db_));
    std::memcpy(context_ + FilterContextFolderNoteId, &inbox_, sizeof(inbox_));
    figures_ = dir_.File("Quarterly figures.msg");
    ASSERT_TRUE(testhost::WriteMessageFile(FiguresMime, figures_));
  }
  void TearDown() override {
    EXPECT_EQ(nnotes::CheckDatabase(db_), "ok");
    nnotes::CloseDatabase(db_);
    if (previousTmp_)
      ::setenv("TMPDIR", previousTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // Makes `folder` (created when missing) the temporary folder.
  void SetTemporaryFolder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    tmp_ = folder;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }

  // One ImportView of the file `posixPath`; with `operation`, that operation's nth call fails
  // with `result`. The messages it showed are in messages_.
  STATUS Import(const std::string& posixPath, const std::string& operation = "", int nth = 1,
                int32_t result = E_FAIL) {
    fault::Reset();
    if (!operation.empty())
      fault::FailCall(operation, nth, result);
    size_t before = host_.Messages().size();
    STATUS status = ImportView(context_, 0, nullptr, 0, kernel32::DosPath(posixPath).c_str());
    messages_.assign(host_.Messages().begin() + static_cast<std::ptrdiff_t>(before),
                     host_.Messages().end());
    return status;
  }

  // What the last import left behind that it should have given back: files in the temporary
  // folder, open read streams, open notes and Notes MIME streams. `failed` names an operation
  // that was made to fail, so did not open what it would have.
  void ExpectNothingHeld(const std::string& failed = "") {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, Lines{}) << "files left in the temporary folder";
    EXPECT_EQ(CloseAllFileStreams(), 0) << "read streams left open";
    EXPECT_EQ(fault::CallCount("NotesCloseNote"),
              fault::CallCount("NotesCreateNote") - (failed == "NotesCreateNote" ? 1 : 0));
    EXPECT_EQ(fault::CallCount("NotesCloseMimeStream"),
              fault::CallCount("NotesOpenMimeStream") - (failed == "NotesOpenMimeStream" ? 1 : 0));
  }

  std::vector<NOTEID> Documents(NOTEID folder = 0) const {
    std::vector<NOTEID> ids;
    EXPECT_EQ(nnotes::ListDocuments(db_, folder, &ids), 0);
    return ids;
  }

  // The documents of the database that are not in `before`.
  std::vector<NOTEID> NewDocuments(const std::vector<NOTEID>& before) const {
    std::vector<NOTEID> added;
    for (NOTEID id : Documents()) {
      if (std::find(before.begin(), before.end(), id) == before.end())
        added.push_back(id);
    }
    return added;
  }

  // The note's MIME text as Notes hands it to a reader.
  std::string NoteMime(NOTEID id) const {
    std::string text;
    NOTEHANDLE note = 0;
    if (NotesOpenNote(db_, id, 0, &note) != 0)
      return text;
    DHANDLE stream = 0;
    if (NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_READ, &stream) == 0) {
      char buffer[4096];
      DWORD got = 0;
      while (NotesReadMimeStream(buffer, &got, sizeof(buffer), stream) == 0)
        text.append(buffer, got);
      NotesCloseMimeStream(stream);
    }
    NotesCloseNote(note);
    return text;
  }

  std::string ItemText(NOTEID id, const std::string& name) const {
    nnotes::Note note;
    EXPECT_EQ(nnotes::ReadNote(db_, id, &note), 0);
    const nnotes::Item* item = note.Find(name);
    return item != nullptr ? nnotes::ItemText(*item) : "(no item " + name + ")";
  }

  testhost::CapturingHost host_;
  testhost::TempDir dir_;
  std::optional<std::string> previousTmp_;
  std::string tmp_;
  DBHANDLE db_ = 0;
  NOTEID inbox_ = 0;
  unsigned char context_[64] = {0};
  std::string figures_;
  Lines messages_;
};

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

// --- Files that are not message files -------------------------------------------------------

TEST_F(ImportTest, AFileThatIsNoMessageFileIsReportedAndNothingIsStored) {
  // A compound file holding one stream of its own, and nothing of a message.
  std::string unrelated = dir_.File("unrelated.msg");
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(WidePath(unrelated).c_str(), 0x11002, 0, &storage), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(storage->CreateStream(u"Notes", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
            S_OK);
  ULONG written = 0;
  stream->Write("not a message", 13, &written);
  stream->Release();
  ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
  storage->Release();

  // A compound file with nothing in it, as an export that was interrupted leaves it.
  std::string emptyCompound = dir_.File("interrupted.msg");
  ASSERT_EQ(StgCreateDocfile(WidePath(emptyCompound).c_str(), 0x11002, 0, &storage), S_OK);
  storage->Release();

  struct Case {
    std::string path;
    const char* message;
  };
  std::vector<Case> cases = {
      {dir_.Write("text.msg", "From: ada@example.org\r\n\r\nplain text\r\n"),
       "Failed to open the MSG file"},
      {dir_.Write("empty.msg", ""), "Failed to open the MSG file"},
      {dir_.File("missing.msg"), "Failed to open the MSG file"},
      {dir_.File(""), "Failed to open the MSG file"},  // a folder
      {unrelated, "Failed to open the MSG file on IMessage"},
      {emptyCompound, "Failed to open the MSG file on IMessage"},
  };
  // Message files cut short, as a copy that stopped leaves them: one written here, and one
  // from another writer, which puts its directory near the start of the file.
  std::string other =
      ZARVO_SHARED_DIR "/corpus/msg/email-outlook-message-perl/plain_jpeg_attached.msg";
  bool haveOther = std::filesystem::is_regular_file(other);
  for (const std::string& whole : haveOther ? Lines{figures_, other} : Lines{figures_}) {
    std::string content = testhost::ReadWholeFile(whole);
    ASSERT_GT(content.size(), 8192u);
    std::string name = std::filesystem::path(whole).stem().string();
    for (size_t size : {size_t{512}, size_t{2560}, size_t{4096}, content.size() / 2}) {
      cases.push_back(
          {dir_.Write(name + " cut to " + std::to_string(size) + ".msg", content.substr(0, size)),
           "Failed to open the MSG file"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Import(c.path), 0);
    EXPECT_EQ(messages_, Lines{c.message});
    ExpectNothingHeld();
    EXPECT_EQ(fault::CallCount("GetTempPathA"), 0);
    EXPECT_EQ(fault::CallCount("NotesCreateNote"), 0);
    EXPECT_EQ(Documents(), std::vector<NOTEID>{});
  }
  EXPECT_TRUE(OpensExclusively(unrelated));
  if (!haveOther)
    GTEST_SKIP() << other << " is absent: a message file of another writer was not cut";
}

// The importer opens the file for itself alone: another holder keeps it out.
TEST_F(ImportTest, AMessageFileAnotherProcessHoldsIsNotOpened) {
  int fd = ::open(figures_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Import(figures_), 0);
  EXPECT_EQ(messages_, Lines{"Failed to open the MSG file"});
  ExpectNothingHeld();
  EXPECT_EQ(Documents(), std::vector<NOTEID>{});
  ::close(fd);

  // Once the other holder has let go, the same file imports.
  EXPECT_EQ(Import(figures_), 0);
  EXPECT_EQ(messages_, Lines{});
  EXPECT_EQ(Documents(inbox_).size(), 1u);
}

// The importer opens the path it is given itself: a FIFO that no one writes, or a device
// without end, is refused as no message file at once, never waited on or read forever.
TEST_F(ImportTest, AFifoOrADeviceIsNoMessageFileAndIsNeverWaitedOn) {
  std::string fifo = dir_.File("fifo.msg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    std::string shown;
    ASSERT_TRUE(testhost::RunWithin(
        30,
        [&] {
          Import(path);
          std::string joined;
          for (const std::string& message : messages_)
            joined += message + "|";
          return joined + std::to_string(Documents().size());
        },
        &shown))
        << "the import did not return";
    EXPECT_EQ(shown, "Failed to open the MSG file|0");
  }
}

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
