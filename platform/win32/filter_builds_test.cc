// The two builds of the filters side by side in one process: the native libraries
// (libzarvoexport.so, libzarvoimport.so) and the shipped Windows DLLs run on the emulator,
// over the same mail database and message files, must agree on everything the platform
// sees: the whole sequence of stand-in calls, the log lines, host messages and message
// boxes, the results, and the files and documents they make, with failures injected at a
// few steps of each. Also: a stub with no bridge stops the run loudly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/filter_context.h"
#include "host/mapi_api.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/rich_text.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"
#include "platform/win32/com_proxy.h"
#include "platform/win32/filter_dll.h"
#include "platform/win32/guest.h"
#include "platform/win32/win32_state.h"

namespace {

typedef STATUS(ZSTDCALL* NativeEntry)(const void*, DWORD, HMODULE, DWORD, const char*);

// One filter in both builds, loaded once for all the tests of FilterBuildsTest (the DLL's
// runtime start-up is no part of what is compared).
struct Filter {
  NativeEntry native = nullptr;
  std::unique_ptr<win32::FilterDll> dll;
  std::string entry;
};

std::map<std::string, Filter>& LoadedFilters() {
  static std::map<std::string, Filter> filters;
  return filters;
}

Filter& Loaded(const std::string& name, const std::string& entry) {
  Filter& filter = LoadedFilters()[name];
  if (filter.native == nullptr) {
    std::string folder = ole32::PlatformLibraryFolder();
    void* handle = dlopen((folder + "/lib" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr)
      filter.native = reinterpret_cast<NativeEntry>(dlsym(handle, entry.c_str()));
    std::string error;
    filter.dll = win32::FilterDll::Load(folder + "/" + name + ".dll", &error);
    EXPECT_TRUE(filter.dll != nullptr) << error;
    filter.entry = entry;
  }
  return filter;
}

// A boundary that GMime makes afresh for each message it writes.
const std::regex FreshBoundary("=-[A-Za-z0-9+/]{20}");

// Everything one run shows.
struct Outcome {
  STATUS status = 0;
  std::vector<std::string> calls, log, messages, boxes;
  std::map<std::string, std::string> files;     // export: name -> bytes
  std::vector<std::vector<std::string>> notes;  // import: the items of each new document
};

struct Fault {
  const char* operation;  // "" for none
  int nth;
  int32_t result;
};

class FilterBuildsTest : public ::testing::Test {
 protected:
  // The DLLs unloaded and the guest machine reset, so that no other test depends on them.
  static void TearDownTestSuite() {
    LoadedFilters().clear();
    win32::ResetModuleState();
  }
  void SetUp() override {
    ASSERT_EQ(nnotes::CreateDatabase(dir_.File("mail.db")), 0);
    ASSERT_EQ(nnotes::OpenDatabase(dir_.File("mail.db"), &db_), 0);
    ASSERT_EQ(nnotes::FindFolder(db_, "Inbox", &inbox_), 0);
  }
  void TearDown() override { nnotes::CloseDatabase(db_); }

  NOTEID Store(nnotes::Note* note) {
    NOTEID id = 0;
    EXPECT_EQ(nnotes::StoreNewDocument(db_, note, 0, &id), 0);
    return id;
  }
  NOTEID AddMime(const std::string& subject, const std::string& form, const std::string& body) {
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, form});
    nnotes::ItemizeMessage(
        "From: Ada Lovelace <ada@example.org>\r\nTo: Bob <bob@example.org>\r\n"
        "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
            body + "\r\n",
        &note);
    note.items.push_back({"Subject", nnotes::ItemType::Text, subject});
    return Store(&note);
  }
  // A memo written in the client: rich text and an attachment, converted by MIMEConvertCDParts.
  NOTEID AddMemo(const std::string& subject) {
    nnotes::RichText text = nnotes::RichTextFromPlainText("Minutes.\n\nSee *below*.");
    nnotes::RichParagraph paragraph;
    paragraph.attachmentName = "figures.csv";
    text.paragraphs.push_back(paragraph);
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
    note.items.push_back({"From", nnotes::ItemType::Text, "Carol <carol@example.org>"});
    note.items.push_back({"SendTo", nnotes::ItemType::TextList,
                          nnotes::EncodeTextList({"Dan Drum <dan@example.org>"})});
    note.items.push_back({"Subject", nnotes::ItemType::Text, subject});
    // Its own Message-ID: one made afresh would differ between the two runs, and so would
    // the keys MAPI derives from it.
    note.items.push_back({"$MessageID", nnotes::ItemType::Text, "<" + subject + "@example.org>"});
    note.items.push_back(
        {"PostedDate", nnotes::ItemType::Time, nnotes::EncodeTime({1796112000, 60})});
    note.items.push_back({"Body", nnotes::ItemType::RichText, nnotes::EncodeRichText(text)});
    note.items.push_back({"$FILE", nnotes::ItemType::Attachment,
                          nnotes::EncodeAttachment({"figures.csv", "q1,q2\n1,2\n"})});
    return Store(&note);
  }

  // One run of `filter` in one build with `fault` armed. An export writes into a fresh
  // folder "out" and takes its files; an import stores into Inbox and takes the new notes.
  Outcome RunFilter(Filter& filter, bool windows, const Fault& fault, const std::string& target,
                    const std::vector<NOTEID>& selection = {}) {
    Outcome run;
    std::filesystem::remove_all(dir_.File("out"));
    std::filesystem::create_directory(dir_.File("out"));
    std::vector<NOTEID> before;
    nnotes::ListDocuments(db_, inbox_, &before);
    DHANDLE table = 0;
    if (!selection.empty()) {
      nnotes::CreateIdTable(&table);
      nnotes::InsertIds(table, selection);
    }
    BYTE context[64] = {0};
    std::memcpy(context + FilterContextDatabaseHandle, &db_, 4);
    std::memcpy(context + FilterContextFolderNoteId, &inbox_, 4);
    std::memcpy(context + FilterContextSelectionTable, &table, 4);
    {
      testhost::CapturingHost host;
      nnotes::ClearRecentLog();
      if (*fault.operation != '\0')
        fault::FailCall(fault.operation, fault.nth, fault.result);
      fault::StartRecording();
      std::string dos = kernel32::DosPath(target);
      run.status = windows ? filter.dll->CallEntry(filter.entry, context, sizeof(context), 0,
                                                   kernel32::ProcessModule(), 0, dos.c_str())
                           : filter.native(context, 0, kernel32::ProcessModule(), 0, dos.c_str());
      run.calls = fault::Calls();
      run.log = host.LogTexts();
      run.messages = host.Messages();
      run.boxes = host.MessageBoxes();
    }
    if (table != 0)
      nnotes::FreeIdTable(table);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("out")))
      run.files[entry.path().filename()] = testhost::ReadWholeFile(entry.path());
    std::vector<NOTEID> after;
    nnotes::ListDocuments(db_, inbox_, &after);
    for (NOTEID id : after) {
      if (std::find(before.begin(), before.end(), id) != before.end())
        continue;
      nnotes::Note note;
      nnotes::ReadNote(db_, id, &note);
      std::vector<std::string> items;
      for (const nnotes::Item& item : note.items)
        items.push_back(item.name + "=" +
                        std::regex_replace(nnotes::ItemText(item, &note), FreshBoundary, "=-X"));
      run.notes.push_back(items);
    }
    EXPECT_EQ(win32::LiveProxies(), 0u) << "the guest kept COM proxies it should have released";
    return run;
  }

  // A file's bytes with the boundaries the platform makes fresh for each message (16 hex
  // digits, in 8-bit or UTF-16 text) blanked out.
  static std::string WithoutFreshNames(std::string bytes) {
    for (int width : {1, 2}) {
      for (size_t i = 0; i + 16 * width <= bytes.size(); ++i) {
        size_t hex = 0;
        while (i + (hex + 1) * width <= bytes.size() &&
               std::isxdigit(static_cast<unsigned char>(bytes[i + hex * width])) &&
               (width == 1 || bytes[i + hex * width + 1] == 0)) {
          ++hex;
        }
        if (hex >= 16) {
          for (size_t k = 0; k < hex; ++k)
            bytes[i + k * width] = 'X';
        }
        i += hex > 0 ? hex * width - 1 : 0;
      }
    }
    return bytes;
  }

  void ExpectSame(const Outcome& native, const Outcome& windows) {
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(windows.calls, native.calls);
    EXPECT_EQ(windows.log, native.log);
    EXPECT_EQ(windows.messages, native.messages);
    EXPECT_EQ(windows.boxes, native.boxes);
    EXPECT_EQ(windows.notes, native.notes);
    ASSERT_EQ(windows.files.size(), native.files.size());
    for (const auto& [name, bytes] : native.files) {
      auto found = windows.files.find(name);
      ASSERT_TRUE(found != windows.files.end()) << name;
      EXPECT_EQ(found->second.size(), bytes.size()) << name;
      EXPECT_TRUE(WithoutFreshNames(found->second) == WithoutFreshNames(bytes))
          << name << " differs";
    }
  }

  testhost::TempDir dir_;
  DBHANDLE db_ = 0;
  NOTEID inbox_ = 0;
};

TEST_F(FilterBuildsTest, ExportAgreesWithAndWithoutFailures) {
  Filter& filter = Loaded("zarvoexport", "ExportView");
  ASSERT_TRUE(filter.native != nullptr && filter.dll != nullptr);
  std::vector<NOTEID> ids = {AddMime("Lunch on Thursday", "Memo", "Numbers attached."),
                             AddMime("Привет всем", "Reply", "Ünïcödé body"),
                             AddMemo("Budget 2.0 - final"),
                             AddMime("Calendar entry", "Appointment", "not mail")};
  const Fault faults[] = {
      {"", 0, 0},
      {"NotesOpenNote", 2, 0x0107},
      {"NotesOpenMimeStream", 1, 0x0222},
      {"MIMEConvertCDParts", 1, 0x0223},
      {"CreateStreamOnHGlobal", 1, E_OUTOFMEMORY},
      {"StgCreateDocfile", 2, STG_E_ACCESSDENIED},
      {"IConverterSession::MIMEToMAPI", 1, E_FAIL},
      {"IStorage::Commit", 3, STG_E_MEDIUMFULL},
      {"CoCreateInstance", 1, REGDB_E_CLASSNOTREG},  // the converter-missing message box
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(std::string("fault: ") + fault.operation + " #" + std::to_string(fault.nth));
    std::string target = dir_.File("out") + "/export.msg";
    Outcome native = RunFilter(filter, false, fault, target, ids);
    Outcome windows = RunFilter(filter, true, fault, target, ids);
    ExpectSame(native, windows);
    if (*fault.operation == '\0') {
      EXPECT_EQ(native.files.size(), 3u);
    }
    if (std::string(fault.operation) == "CoCreateInstance") {
      EXPECT_EQ(native.boxes.size(), 1u);
    }
  }
}

TEST_F(FilterBuildsTest, ImportAgreesWithAndWithoutFailures) {
  Filter& exporter = Loaded("zarvoexport", "ExportView");
  Filter& importer = Loaded("zarvoimport", "ImportView");
  ASSERT_TRUE(importer.native != nullptr && importer.dll != nullptr);
  // The message files to import: what the native exporter makes of a MIME mail and a memo.
  std::vector<NOTEID> ids = {AddMime("Quarterly figures", "Memo", "See the numbers."),
                             AddMemo("Minutes")};
  Outcome exported = RunFilter(exporter, false, {"", 0, 0}, dir_.File("out") + "/x.msg", ids);
  ASSERT_EQ(exported.files.size(), 2u);
  std::vector<std::string> files;
  for (const auto& [name, bytes] : exported.files)
    files.push_back(dir_.Write(name, bytes));
  const Fault faults[] = {
      {"", 0, 0},
      {"StgOpenStorage", 1, STG_E_FILENOTFOUND},
      {"OpenIMsgOnIStg", 1, MAPI_E_CALL_FAILED},
      {"IConverterSession::MAPIToMIMEStm", 1, E_FAIL},
      {"NotesCreateNote", 1, 0x0105},
      {"NotesItemizeMimeStream", 1, 0x0224},
      {"NotesUpdateNote", 1, 0x0106},
      // Saved, not filed: the document is deleted again (NotesDeleteNote).
      {"NotesAddToFolder", 1, 0x0112},
      {"CoCreateInstance", 1, REGDB_E_CLASSNOTREG},
  };
  for (const std::string& file : files) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(file + ", fault: " + fault.operation + " #" + std::to_string(fault.nth));
      Outcome native = RunFilter(importer, false, fault, file);
      Outcome windows = RunFilter(importer, true, fault, file);
      ExpectSame(native, windows);
      if (*fault.operation == '\0') {
        EXPECT_EQ(native.notes.size(), 1u);
      }
    }
  }
}

TEST(GuestTest, AStubWithNoBridgeStopsTheRunNamingIt) {
  win32::Guest* guest = win32::Guest::Instance();
  ASSERT_NE(guest, nullptr);
  uint32_t stub = guest->AddStub("EXAMPLE.dll!Missing", nullptr, 0);
  testing::internal::CaptureStderr();
  bool ok = true;
  guest->Call(stub, {1, 2}, &ok);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_NE(said.find("EXAMPLE.dll!Missing has no bridge"), std::string::npos) << said;
  // A reset leaves the failed machine behind: the next one is fresh, without its stubs.
  win32::ResetModuleState();
  win32::Guest* fresh = win32::Guest::Instance();
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(fresh->Failed());
  EXPECT_EQ(fresh->StubName(stub), "");
  EXPECT_EQ(win32::LiveProxies(), 0u);
}

}  // namespace
