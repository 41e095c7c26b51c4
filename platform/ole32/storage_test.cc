// Compound files through IStorage and IStream, as the filters and the message layer use them:
// creating, committing and reopening, element rules, sharing locks, reverting, and what the
// storage objects do when their file is gone.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/com_api.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace {

// Root mode for new files: transacted, read-write, and replacing any file already at the path. It
// names no sharing mode.
constexpr DWORD Transacted = STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE;  // 0x11002
// Elements are opened share-exclusive. The element-mode checks further down show that a stream
// created without that flag is refused with STG_E_INVALIDFLAG.
constexpr DWORD Element = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// Read-only counterpart for tests that only inspect an element. A read-only root refuses Element
// but accepts this mode.
constexpr DWORD ReadElement = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Class identifiers written with SetClass and compared after Stat. The two differ so a test can
// tell a root's class from a child's.
constexpr CLSID MessageClass = {
    0x00020D0B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr CLSID OtherClass = {
    0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// Deterministic bytes, each (i*131 + seed*17 + i/512) mod 251. With seed 1, byte 0 is 17, byte 1
// is 148, and byte 512 is (67072+17+1) mod 251 = 73. Bytes i and i+512 always differ by 56 mod
// 251, so a block read from the wrong 512-byte offset never matches.
std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) % 251);
  return data;
}

// Creates or replaces the stream through STGM_CREATE and writes all of data in one call. An ASSERT
// here leaves only this helper, so the calling test records the failure and keeps running.
void PutStream(IStorage* storage, const std::u16string& name, const std::string& data) {
  IStream* stream = nullptr;
  ASSERT_EQ(storage->CreateStream(name.c_str(), Element | STGM_CREATE, 0, 0, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written), S_OK);
  EXPECT_EQ(written, data.size());
  stream->Release();
}

// The whole content of a stream element, or "<HRESULT>" when it cannot be opened.
std::string GetStream(IStorage* storage, const std::u16string& name) {
  IStream* stream = nullptr;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, ReadElement, 0, &stream);
  // Returning the code as text lets one EXPECT_EQ compare either content or an expected failure,
  // as the checks after an invalid name or a replace do.
  if (hr != S_OK)
    return "<" + std::to_string(hr) + ">";
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The buffer is sized from Stat, so one Read must return exactly cbSize bytes. A short read
  // fails the EXPECT below instead of truncating quietly.
  std::string data(stat.cbSize.QuadPart, '\0');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(&data[0], static_cast<ULONG>(data.size()), &read), S_OK);
  EXPECT_EQ(read, data.size());
  stream->Release();
  return data;
}

// A new sub-storage, or an existing one opened for reading.
IStorage* SubStorage(IStorage* parent, const std::u16string& name, bool create) {
  IStorage* storage = nullptr;
  // Creating gives a read-write element. Opening uses ReadElement, so a storage got with
  // create=false refuses changes.
  HRESULT hr = create
                   ? parent->CreateStorage(name.c_str(), Element, 0, 0, &storage)
                   : parent->OpenStorage(name.c_str(), nullptr, ReadElement, nullptr, 0, &storage);
  // The pointer starts null, so a failed call that leaves it untouched yields null, and the EXPECT
  // records the failure.
  EXPECT_EQ(hr, S_OK);
  return storage;
}

// The elements' names and types ("s:" stream, "d:" storage) as the enumerator gives them.
std::vector<std::string> Elements(IStorage* storage) {
  std::vector<std::string> names;
  IEnumSTATSTG* elements = nullptr;
  EXPECT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
  if (elements == nullptr)
    return names;
  STATSTG stat;
  // Next is asked for one element at a time, which is why a null fetched pointer is allowed. Each
  // name the enumerator allocated is freed with CoTaskMemFree.
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    names.push_back((stat.type == STGTY_STREAM ? "s:" : "d:") + utf::Utf16ToUtf8(stat.pwcsName));
    CoTaskMemFree(stat.pwcsName);
  }
  elements->Release();
  // Sorting makes the result independent of the enumerator's order, with "d:" entries ahead of
  // "s:" entries.
  std::sort(names.begin(), names.end());
  return names;
}

class StorageTest : public ::testing::Test {
 protected:
  // Injected faults are cleared before and after each test, so a FailCall set in one test never
  // reaches another.
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }

  // Files are named to the API by the DOS form of their path in the temporary folder, converted to
  // UTF-16 as the Stg functions take it.
  std::u16string Dos(const std::string& name) const {
    return utf::Utf8ToUtf16(kernel32::DosPath(dir_.File(name)));
  }
  HRESULT Create(const std::string& name, DWORD mode, IStorage** storage) const {
    return StgCreateDocfile(Dos(name).c_str(), mode, 0, storage);
  }
  HRESULT Open(const std::string& name, DWORD mode, IStorage** storage) const {
    return StgOpenStorage(Dos(name).c_str(), nullptr, mode, nullptr, 0, storage);
  }
  // The file's tree as it is on disk now.
  ole32::StorageNode OnDisk(const std::string& name) const {
    // Tests read this beside a still-open storage to show what has, and has not, reached the file
    // yet.
    ole32::StorageNode root;
    EXPECT_EQ(ole32::ReadCompoundFile(dir_.File(name), &root), S_OK);
    return root;
  }
  // The filter keeps a name whose first character is not a dot, or whose second is neither the end
  // nor a dot. So "." and ".." are dropped, ".tmp" is kept, and "..x" is dropped as well.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> entries;
    DIR* folder = opendir(dir_.Path().c_str());
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.'))
        entries.push_back(entry->d_name);
    }
    closedir(folder);
    return entries;
  }

  // Each test gets its own fixture and so its own temporary folder, which lets file names such as
  // "m.msg" repeat across tests.
  testhost::TempDir dir_;
};

TEST_F(StorageTest, CommittedFileReopensWithEverythingInIt) {
  const std::u16string unicodeName = u"Привет ünï 日本 𝄞";  // 16 units, one surrogate pair
  // Sizes sit on both sides of 64 and of 4096, include one above 65535, and include an empty
  // stream.
  const size_t sizes[] = {0, 1, 63, 64, 4095, 4096, 4097, 70000};
  IStorage* root = nullptr;
  ASSERT_EQ(Create("m.msg", Transacted, &root), S_OK);
  ASSERT_EQ(root->SetClass(MessageClass), S_OK);
  for (size_t size : sizes)
    PutStream(root, u"size " + utf::Utf8ToUtf16(std::to_string(size)), Pattern(size, 1));
  IStorage* attach = SubStorage(root, u"__attach_version1.0_#00000000", true);
  ASSERT_NE(attach, nullptr);
  IStorage* inner = SubStorage(attach, u"__substg1.0_3701000D", true);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->SetClass(OtherClass), S_OK);
  PutStream(inner, unicodeName, "inner");
  PutStream(attach, u"empty", "");
  inner->Release();
  attach->Release();
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // A count of 0 shows the root held no other references once its children were released.
  EXPECT_EQ(root->Release(), 0u);

  ASSERT_EQ(Open("m.msg", STGM_SHARE_EXCLUSIVE | STGM_READ, &root), S_OK);
  STATSTG stat;
  ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.clsid, MessageClass);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STORAGE));
  // With STATFLAG_DEFAULT the root reports the path it was opened by, in the DOS form Dos gives.
  EXPECT_EQ(std::u16string(stat.pwcsName), Dos("m.msg"));
  CoTaskMemFree(stat.pwcsName);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(GetStream(root, u"size " + utf::Utf8ToUtf16(std::to_string(size))), Pattern(size, 1));
  }
  attach = SubStorage(root, u"__ATTACH_version1.0_#00000000", false);  // any case finds it
  ASSERT_NE(attach, nullptr);
  // The empty stream is still listed after the round trip.
  EXPECT_EQ(Elements(attach), (std::vector<std::string>{"d:__substg1.0_3701000D", "s:empty"}));
  // Lower-case hex digits find the element stored with "0D".
  inner = SubStorage(attach, u"__substg1.0_3701000d", false);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->Stat(&stat, STATFLAG_NONAME), S_OK);
  // STATFLAG_NONAME must leave pwcsName null, so nothing needs freeing here.
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.clsid, OtherClass);
  EXPECT_EQ(GetStream(inner, unicodeName), "inner");
  // Upper-cased Cyrillic and accented Latin letters find the same stream, and the surrogate pair
  // passes unchanged.
  EXPECT_EQ(GetStream(inner, u"ПРИВЕТ ÜNÏ 日本 𝄞"), "inner");
  inner->Release();
  attach->Release();
  EXPECT_EQ(root->Release(), 0u);
}

TEST_F(StorageTest, TenMegabyteStreamWritesAndReadsInReasonableTime) {
  // 10 << 20 is 10,485,760 bytes. The timed span covers create, write, commit and release, then
  // open, read and release, with 20 seconds allowed in total.
  const std::string big = Pattern(10 << 20, 7);
  auto start = std::chrono::steady_clock::now();
  IStorage* root = nullptr;
  ASSERT_EQ(Create("big.msg", Transacted, &root), S_OK);
  PutStream(root, u"big", big);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();
  auto written = std::chrono::steady_clock::now();
  // STGM_SHARE_EXCLUSIVE alone carries no access bits, so this opens for reading.
  ASSERT_EQ(Open("big.msg", STGM_SHARE_EXCLUSIVE, &root), S_OK);
  // Comparing into a bool keeps gtest from printing two 10 MB strings if they differ.
  bool same = GetStream(root, u"big") == big;
  root->Release();
  auto read = std::chrono::steady_clock::now();
  EXPECT_TRUE(same);
  double writeSeconds = std::chrono::duration<double>(written - start).count();
  double readSeconds = std::chrono::duration<double>(read - written).count();
  std::printf("10 MB stream: create+write+commit %.3f s, open+read %.3f s\n", writeSeconds,
              readSeconds);
  EXPECT_LT(writeSeconds + readSeconds, 20.0);
}

TEST_F(StorageTest, ElementNamesFollowWindowsRules) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("n.msg", Transacted, &root), S_OK);
  IStream* stream = nullptr;
  const std::u16string longest(31, u'x');
  struct Case {
    std::u16string name;
    HRESULT expected;
  };
  // Names hold at most 31 UTF-16 units. 31 x's pass and 32 fail. 29 x's plus a surrogate pair make
  // 31 units and pass, while 30 plus the pair make 32 and fail. Empty names, '/', '\\', ':', '!'
  // and a lone high surrogate are refused, and a leading control character is accepted.
  const Case cases[] = {
      {longest, S_OK},
      {longest + u"y", STG_E_INVALIDNAME},
      {std::u16string(29, u'x') + u"𝄞", S_OK},  // 31 units
      {std::u16string(30, u'x') + u"𝄞", STG_E_INVALIDNAME},
      {u"", STG_E_INVALIDNAME},
      {u"a/b", STG_E_INVALIDNAME},
      {u"a\\b", STG_E_INVALIDNAME},
      {u"a:b", STG_E_INVALIDNAME},
      {u"a!b", STG_E_INVALIDNAME},
      {std::u16string(u"a") + char16_t(0xD800), STG_E_INVALIDNAME},
      {u"\x05SummaryInformation", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::Utf16ToUtf8(c.name));
    EXPECT_EQ(root->CreateStream(c.name.c_str(), Element, 0, 0, &stream), c.expected);
    if (stream != nullptr)
      stream->Release();
  }

  // One name, whatever its case: no second element, and the one there is found.
  PutStream(root, u"Subject", "hello");
  // A second stream differing only in case is refused when STGM_CREATE is not given.
  EXPECT_EQ(root->CreateStream(u"SUBJECT", Element, 0, 0, &stream), STG_E_FILEALREADYEXISTS);
  // A null output pointer gives STG_E_INVALIDPOINTER even though the name also clashes.
  EXPECT_EQ(root->CreateStorage(u"subject", Element, 0, 0, nullptr), STG_E_INVALIDPOINTER);
  IStorage* storage = nullptr;
  // A storage cannot take a stream's name either.
  EXPECT_EQ(root->CreateStorage(u"subject", Element, 0, 0, &storage), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(GetStream(root, u"sUbJeCt"), "hello");
  // Opening by an over-long name reports an invalid name, not a missing element.
  EXPECT_EQ(GetStream(root, longest + u"y"), "<" + std::to_string(STG_E_INVALIDNAME) + ">");
  // STGM_CREATE replaces the element, a stream by a storage too.
  ASSERT_EQ(root->CreateStorage(u"SUBJECT", Element | STGM_CREATE, 0, 0, &storage), S_OK);
  storage->Release();
  // The stream was replaced, so GetStream now reports it as not found.
  EXPECT_EQ(GetStream(root, u"Subject"), "<" + std::to_string(STG_E_FILENOTFOUND) + ">");
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();
  ole32::StorageNode disk = OnDisk("n.msg");
  ASSERT_NE(disk.Child(u"subject"), nullptr);
  // The element keeps the spelling of the call that created it, "SUBJECT", not that of the stream
  // it replaced.
  EXPECT_EQ(disk.Child(u"subject")->name, u"SUBJECT");
  EXPECT_FALSE(disk.Child(u"subject")->isStream);
  // The 31-unit stream from the table survived the commit.
  EXPECT_NE(disk.Child(longest), nullptr);
}

TEST_F(StorageTest, ElementNamesCompareAsWindowsUpperCasesThem) {
  struct Case {
    std::u16string a, b;
    bool same;
  };
  // Each pair is compared in both orders. The expectations follow single-unit upper-casing. Final
  // sigma and sigma both become Σ, and accented and Cyrillic letters match their capitals. ß does
  // not expand to SS, × and ÷ stay distinct, a prefix never matches a longer name, and two empty
  // names are equal.
  const Case cases[] = {
      {u"abc", u"ABC", true}, {u"äöüÿ", u"ÄÖÜŸ", true}, {u"łőž", u"ŁŐŽ", true},
      {u"σς", u"ΣΣ", true},   {u"άώ", u"ΆΏ", true},     {u"жёђ", u"ЖЁЂ", true},
      {u"ß", u"SS", false},   {u"a", u"b", false},      {u"abc", u"abcd", false},
      {u"𝄞a", u"𝄞A", true},   {u"×", u"÷", false},      {u"", u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::Utf16ToUtf8(c.a) + " / " + utf::Utf16ToUtf8(c.b));
    EXPECT_EQ(ole32::SameElementName(c.a, c.b), c.same);
    // Checking the reversed pair shows the comparison is symmetric.
    EXPECT_EQ(ole32::SameElementName(c.b, c.a), c.same);
  }
}

TEST_F(StorageTest, CreateWritesAnEmptyFileAtOnceAndCommitReplacesItWhole) {
  // An existing file that is not a compound file is replaced when the storage is created.
  dir_.Write("c.msg", "old content that is not a compound file");
  IStorage* root = nullptr;
  ASSERT_EQ(Create("c.msg", Transacted, &root), S_OK);
  EXPECT_TRUE(OnDisk("c.msg").children.empty());  // a crash now leaves a valid empty file

  PutStream(root, u"first", "1");
  EXPECT_TRUE(OnDisk("c.msg").children.empty());  // nothing reaches the disk before Commit
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  EXPECT_NE(OnDisk("c.msg").Child(u"first"), nullptr);

  PutStream(root, u"second", "2");
  EXPECT_EQ(root->Release(), 0u);  // transacted: what was not committed is dropped
  ole32::StorageNode disk = OnDisk("c.msg");
  // Only "first" is on disk, because "second" was never committed.
  EXPECT_EQ(disk.children.size(), 1u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"c.msg"});  // no temporary left

  // Without STGM_CREATE an existing file is refused, and the output pointer is set to null.
  EXPECT_EQ(Create("c.msg", STGM_TRANSACTED | STGM_READWRITE, &root), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root, nullptr);
  // The refused create left the committed file as it was.
  EXPECT_EQ(OnDisk("c.msg").children.size(), 1u);
}

// Without STGM_CREATE the name is taken once: of callers racing for it one creates the file
// and the others fail, never replacing it.
TEST_F(StorageTest, WithoutStgmCreateOfCallersRacingForANameExactlyOneCreatesIt) {
  // Two threads race for each of 100 names. Each name must be created exactly once and the other
  // attempt refused. Any other error counts as neither outcome, so it shows up as a missing
  // creation or refusal.
  constexpr int Names = 100;
  constexpr DWORD FailIfThere = STGM_TRANSACTED | STGM_READWRITE;
  // One zero-initialized counter per name, incremented by whichever thread wins it.
  std::atomic<int> created[Names] = {};
  std::atomic<int> refused{0};
  auto race = [&]() {
    for (int i = 0; i < Names; ++i) {
      IStorage* root = nullptr;
      HRESULT hr = Create("race" + std::to_string(i) + ".msg", FailIfThere, &root);
      // A loser may find the file already there or still locked. Either code counts as a refusal.
      if (hr == S_OK) {
        ++created[i];
        root->Release();
      } else if (hr == STG_E_FILEALREADYEXISTS || hr == STG_E_SHAREVIOLATION) {
        ++refused;
      }
    }
  };
  std::thread first(race), second(race);
  first.join();
  second.join();
  for (int i = 0; i < Names; ++i)
    EXPECT_EQ(created[i].load(), 1) << i;
  // There are 200 attempts in all: 100 creations and 100 refusals.
  EXPECT_EQ(refused.load(), Names);
}

// Locks are advisory here, so another program can remove or replace a file a storage holds;
// the storage's commit then fails and leaves the path as the other program left it.
TEST_F(StorageTest, ACommitReplacesOnlyTheFileItsStorageHolds) {
  // Each pass takes the path away from the open storage before it commits: once by unlinking the
  // file, once by renaming another file over it.
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "replaced");
    std::string name = removed ? "gone.msg" : "swapped.msg";
    IStorage* root = nullptr;
    ASSERT_EQ(Create(name, STGM_TRANSACTED | STGM_READWRITE, &root), S_OK);
    PutStream(root, u"mine", "mine");
    if (removed) {
      ASSERT_EQ(unlink(dir_.File(name).c_str()), 0);
    } else {
      dir_.Write("theirs.tmp", "another program's file");
      ASSERT_EQ(rename(dir_.File("theirs.tmp").c_str(), dir_.File(name).c_str()), 0);
    }
    // The commit reports STG_E_ACCESSDENIED and writes nothing to the path.
    EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->Release(), 0u);
    if (removed) {
      EXPECT_EQ(access(dir_.File(name).c_str(), F_OK), -1);
    } else {
      EXPECT_EQ(testhost::ReadWholeFile(dir_.File(name)), "another program's file");
    }
  }
  std::vector<std::string> entries = FolderEntries();
  // gone.msg was removed and swapped.msg holds the other program's file. No other name remains, so
  // neither failed commit left a temporary file.
  EXPECT_EQ(entries, std::vector<std::string>{"swapped.msg"});  // no temporary left
}

TEST_F(StorageTest, DirectModeWritesAtReleaseAsWell) {
  IStorage* root = nullptr;
  // Without STGM_TRANSACTED the root is in direct mode, opened share-exclusive.
  ASSERT_EQ(Create("d.msg", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
  PutStream(root, u"kept", "direct");
  EXPECT_EQ(root->Revert(), S_OK);  // nothing to undo in direct mode
  // Release with no Commit still writes the stream into the file.
  EXPECT_EQ(root->Release(), 0u);
  ole32::StorageNode disk = OnDisk("d.msg");
  ASSERT_NE(disk.Child(u"kept"), nullptr);
  EXPECT_EQ(disk.Child(u"kept")->data, "direct");
}

TEST_F(StorageTest, PathsThatCannotBeUsedGiveStorageErrors) {
  dir_.Write("text.msg", "Subject: not a compound file\r\n\r\nbody\r\n");
  dir_.Write("empty.msg", "");
  mkdir(dir_.File("folder.msg").c_str(), 0755);
  // A path on drive C: is reported as not found.
  std::u16string otherDrive = u"C:\\x.msg";
  IStorage* storage = nullptr;
  EXPECT_EQ(StgCreateDocfile(otherDrive.c_str(), Transacted, 0, &storage), STG_E_PATHNOTFOUND);
  // A null path gives an invalid name, and a null output pointer gives an invalid pointer.
  EXPECT_EQ(StgCreateDocfile(nullptr, Transacted, 0, &storage), STG_E_INVALIDNAME);
  EXPECT_EQ(StgCreateDocfile(Dos("x.msg").c_str(), Transacted, 0, nullptr), STG_E_INVALIDPOINTER);
  struct Case {
    const char* name;
    bool create;
    DWORD mode;
    HRESULT expected;
  };
  // Create fails on a missing folder, a '<' in the name, a folder at the path, or read-only
  // access. Open fails on a missing file or folder, a text file, an empty file, a folder, or
  // STGM_CREATE. Each failure has the code listed.
  const Case cases[] = {
      {"missing/x.msg", true, Transacted, STG_E_PATHNOTFOUND},
      {"a<b.msg", true, Transacted, STG_E_INVALIDNAME},
      {"folder.msg", true, Transacted, STG_E_ACCESSDENIED},
      {"x.msg", true, STGM_CREATE | STGM_READ, STG_E_INVALIDFLAG},
      {"missing.msg", false, STGM_SHARE_EXCLUSIVE, STG_E_FILENOTFOUND},
      {"missing/x.msg", false, STGM_SHARE_EXCLUSIVE, STG_E_PATHNOTFOUND},
      {"text.msg", false, STGM_SHARE_EXCLUSIVE, STG_E_INVALIDHEADER},
      {"empty.msg", false, STGM_SHARE_EXCLUSIVE, STG_E_INVALIDHEADER},
      {"folder.msg", false, STGM_SHARE_EXCLUSIVE, STG_E_ACCESSDENIED},
      {"text.msg", false, STGM_SHARE_EXCLUSIVE | STGM_CREATE, STG_E_INVALIDFLAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call starts with a non-null pointer, so the check below proves that a failing call sets
    // the output to null rather than leaving it.
    storage = reinterpret_cast<IStorage*>(this);
    HRESULT hr = c.create ? Create(c.name, c.mode, &storage) : Open(c.name, c.mode, &storage);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(storage, nullptr);
  }
  // The refused open with STGM_CREATE did not overwrite the text file.
  EXPECT_EQ(testhost::ReadWholeFile(dir_.File("text.msg")).substr(0, 8), "Subject:");
  // No refused create, the null-output one included, left x.msg behind.
  EXPECT_EQ(access(dir_.File("x.msg").c_str(), F_OK), -1);
}

TEST_F(StorageTest, AnOpenFileIsLockedAgainstOthers) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("l.msg", Transacted, &root), S_OK);
  IStorage* other = nullptr;
  // flock locks belong to an open file, so a second open in this process is another holder.
  EXPECT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE, &other), STG_E_SHAREVIOLATION);
  PutStream(root, u"a", "a");
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // The committed file is a new file: it was locked before it took the name.
  EXPECT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE, &other), STG_E_SHAREVIOLATION);
  // A create over the locked file is refused as well.
  EXPECT_EQ(Create("l.msg", Transacted, &other), STG_E_SHAREVIOLATION);
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(OnDisk("l.msg").children.size(), 1u);  // the refused create changed nothing

  // Readers that do not deny reading share the file; a writer then waits for them.
  IStorage* reader1 = nullptr;
  IStorage* reader2 = nullptr;
  ASSERT_EQ(Open("l.msg", STGM_SHARE_DENY_WRITE, &reader1), S_OK);
  ASSERT_EQ(Open("l.msg", STGM_SHARE_DENY_NONE, &reader2), S_OK);
  // The exclusive writer gets STG_E_SHAREVIOLATION while both readers are open.
  EXPECT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &other), STG_E_SHAREVIOLATION);
  reader1->Release();
  reader2->Release();

  // Another process's lock, as a second open file description.
  int fd = open(dir_.File("l.msg").c_str(), O_RDONLY);
  // This blocking LOCK_EX returns because every storage on the file has been released.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE, &other), STG_E_SHAREVIOLATION);
  // Closing the descriptor drops its flock, so the next exclusive open succeeds.
  close(fd);
  ASSERT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE, &other), S_OK);
  other->Release();
}

TEST_F(StorageTest, ReadOnlyStorageRefusesChanges) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("r.msg", Transacted, &root), S_OK);
  PutStream(root, u"s", "data");
  // The sub-storage is released at once. It only needs to exist so that opening it read-write can
  // be refused later.
  SubStorage(root, u"d", true)->Release();
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();

  ASSERT_EQ(Open("r.msg", STGM_SHARE_EXCLUSIVE | STGM_READ, &root), S_OK);
  IStream* stream = nullptr;
  IStorage* storage = nullptr;
  // Every change through a read-only root is refused with STG_E_ACCESSDENIED, including opening an
  // element read-write.
  EXPECT_EQ(root->CreateStream(u"new", Element, 0, 0, &stream), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStream(u"s", nullptr, Element, 0, &stream), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStorage(u"d", nullptr, Element, nullptr, 0, &storage), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"s"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->RenameElement(u"s", u"t"), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->SetClass(OtherClass), STG_E_ACCESSDENIED);
  // The same stream opens with ReadElement, but it still refuses writes and size changes.
  ASSERT_EQ(root->OpenStream(u"s", nullptr, ReadElement, 0, &stream), S_OK);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{0}), STG_E_ACCESSDENIED);
  stream->Release();
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);  // nothing to write
  root->Release();
  // The file still holds the content committed before the read-only open.
  EXPECT_EQ(OnDisk("r.msg").Child(u"s")->data, "data");
}

TEST_F(StorageTest, ElementsCanBeListedRenamedAndDestroyed) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("e.msg", Transacted, &root), S_OK);
  PutStream(root, u"one", "1");
  PutStream(root, u"two", "22");
  IStorage* sub = SubStorage(root, u"sub", true);
  ASSERT_EQ(sub->SetClass(OtherClass), S_OK);
  sub->Release();

  IEnumSTATSTG* elements = nullptr;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG stats[4];
  ULONG fetched = 0;
  // The first element listed is "one"; the third, checked below, is "sub".
  EXPECT_EQ(elements->Next(1, stats, &fetched), S_OK);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(std::u16string(stats[0].pwcsName), u"one");
  EXPECT_EQ(stats[0].cbSize.QuadPart, 1u);
  CoTaskMemFree(stats[0].pwcsName);
  IEnumSTATSTG* clone = nullptr;
  // The clone starts where the original stands, just after "one".
  ASSERT_EQ(elements->Clone(&clone), S_OK);
  // Asking for four with two left returns those two and S_FALSE.
  EXPECT_EQ(elements->Next(4, stats, &fetched), S_FALSE);  // fewer than asked
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(stats[1].pwcsName), u"sub");
  EXPECT_EQ(stats[1].type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(stats[1].clsid, OtherClass);
  for (ULONG i = 0; i < fetched; ++i)
    CoTaskMemFree(stats[i].pwcsName);
  // With a count above one, a null fetched pointer is refused.
  EXPECT_EQ(elements->Next(2, stats, nullptr), STG_E_INVALIDPOINTER);
  // Two elements remain from the clone's position. Skip(1) succeeds and Skip(5) runs out with
  // S_FALSE. After Reset, Skip(3) covers exactly the three elements.
  EXPECT_EQ(clone->Skip(1), S_OK);
  EXPECT_EQ(clone->Skip(5), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Skip(3), S_OK);
  clone->Release();
  elements->Release();

  // Renaming onto another element's name in a different case is refused. Renaming an element onto
  // its own name in a different case is allowed.
  EXPECT_EQ(root->RenameElement(u"one", u"TWO"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root->RenameElement(u"one", u"a:b"), STG_E_INVALIDNAME);
  EXPECT_EQ(root->RenameElement(u"none", u"x"), STG_E_FILENOTFOUND);
  EXPECT_EQ(root->RenameElement(u"one", u"ONE"), S_OK);  // only the case changes
  EXPECT_EQ(root->RenameElement(u"two", u"three"), S_OK);
  // Destroy finds "sub" by its upper-case spelling, and the second destroy finds nothing.
  EXPECT_EQ(root->DestroyElement(u"SUB"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"sub"), STG_E_FILENOTFOUND);
  EXPECT_EQ(Elements(root), (std::vector<std::string>{"s:ONE", "s:three"}));
  EXPECT_EQ(GetStream(root, u"three"), "22");

  // Modes Windows refuses for elements.
  IStream* stream = nullptr;
  // The refused requests: a mode without share-exclusive, a transacted stream, STGM_CREATE on an
  // open, a non-null reserved pointer, a storage open on a stream's name, and a Stat flag that is
  // neither STATFLAG_DEFAULT nor STATFLAG_NONAME.
  EXPECT_EQ(root->CreateStream(u"x", STGM_READWRITE, 0, 0, &stream), STG_E_INVALIDFLAG);
  EXPECT_EQ(root->CreateStream(u"x", Element | STGM_TRANSACTED, 0, 0, &stream),
            STG_E_INVALIDFUNCTION);
  EXPECT_EQ(root->OpenStream(u"ONE", nullptr, Element | STGM_CREATE, 0, &stream),
            STG_E_INVALIDFLAG);
  // The second argument is reserved and must be null.
  EXPECT_EQ(root->OpenStream(u"ONE", &stream, Element, 0, &stream), STG_E_INVALIDPARAMETER);
  IStorage* storage = nullptr;
  // Lookup is by type as well as name, so opening the stream "ONE" as a storage finds nothing.
  EXPECT_EQ(root->OpenStorage(u"ONE", nullptr, Element, nullptr, 0, &storage), STG_E_FILENOTFOUND);
  EXPECT_EQ(root->Stat(stats, 2), STG_E_INVALIDFLAG);
  root->Release();
}

TEST_F(StorageTest, RevertGoesBackToTheLastCommit) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("v.msg", Transacted, &root), S_OK);
  PutStream(root, u"kept", "k");
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  PutStream(root, u"dropped", "d");
  IStream* open = nullptr;
  ASSERT_EQ(root->OpenStream(u"kept", nullptr, Element, 0, &open), S_OK);
  ASSERT_EQ(root->Revert(), S_OK);
  // Revert drops the uncommitted "dropped" and keeps the committed "kept".
  EXPECT_EQ(Elements(root), std::vector<std::string>{"s:kept"});
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);  // opened before the revert
  open->Release();
  // A fresh open after Revert sees the committed content.
  EXPECT_EQ(GetStream(root, u"kept"), "k");
  root->Release();
}

TEST_F(StorageTest, ElementsOutliveTheirRootSafely) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("o.msg", Transacted, &root), S_OK);
  IStorage* sub = SubStorage(root, u"sub", true);
  PutStream(sub, u"s", "data");
  IStream* stream = nullptr;
  // This stream stays open past the root's release.
  ASSERT_EQ(sub->OpenStream(u"s", nullptr, Element, 0, &stream), S_OK);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // The root's count reaches 0 even though sub and stream still hold references to its elements.
  EXPECT_EQ(root->Release(), 0u);

  // The root's release closed the file: its lock is gone, its elements are reverted.
  IStorage* again = nullptr;
  ASSERT_EQ(Open("o.msg", STGM_SHARE_EXCLUSIVE, &again), S_OK);
  again->Release();
  char byte;
  // Reading from an element of the closed root gives STG_E_REVERTED.
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), STG_E_REVERTED);
  // Releasing a reverted element still drops its count to 0.
  EXPECT_EQ(stream->Release(), 0u);
  // Creating under a reverted storage fails and sets the output to null.
  EXPECT_EQ(sub->CreateStream(u"t", Element, 0, 0, &stream), STG_E_REVERTED);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(sub->Release(), 0u);
}

TEST_F(StorageTest, TreeOfStorageIsTheLiveTree) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("t.msg", Transacted, &root), S_OK);
  IStorage* sub = SubStorage(root, u"sub", true);
  // TreeOfStorage hands out the shared node tree behind a storage, not a copy.
  std::shared_ptr<ole32::StorageNode> tree = ole32::TreeOfStorage(root);
  ASSERT_NE(tree, nullptr);
  // A sub-storage maps to the same node as its parent's child, and a null storage maps to null.
  EXPECT_EQ(ole32::TreeOfStorage(sub), tree->Child(u"sub"));
  EXPECT_EQ(ole32::TreeOfStorage(nullptr), nullptr);
  // A stream added straight to the node is seen through the IStorage and reaches the file at
  // commit.
  tree->Child(u"sub")->AddStream(u"__properties_version1.0", std::string(32, '\0'));
  EXPECT_EQ(GetStream(sub, u"__properties_version1.0").size(), 32u);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  sub->Release();
  root->Release();
  EXPECT_NE(OnDisk("t.msg").Child(u"sub")->Child(u"__properties_version1.0"), nullptr);
}

TEST_F(StorageTest, CopyToAndMoveElementToReachAnyStorage) {
  IStorage* source = nullptr;
  IStorage* target = nullptr;
  ASSERT_EQ(Create("from.msg", Transacted, &source), S_OK);
  ASSERT_EQ(Create("to.msg", Transacted, &target), S_OK);
  ASSERT_EQ(source->SetClass(MessageClass), S_OK);
  PutStream(source, u"s", "stream");
  PutStream(source, u"skip", "not copied");
  IStorage* sub = SubStorage(source, u"sub", true);
  PutStream(sub, u"inner", "in");
  // The exclude list ends with nullptr. Its names match case-insensitively, so "SKIP" keeps "skip"
  // out of the copy.
  OLECHAR skip[] = u"SKIP";
  OLECHAR* exclude[] = {skip, nullptr};
  ASSERT_EQ(source->CopyTo(0, nullptr, exclude, target), S_OK);
  EXPECT_EQ(Elements(target), (std::vector<std::string>{"d:sub", "s:s"}));
  STATSTG stat;
  ASSERT_EQ(target->Stat(&stat, STATFLAG_NONAME), S_OK);
  // CopyTo carries the source's class over as well.
  EXPECT_EQ(stat.clsid, MessageClass);

  // Copying a storage into its own child copies what was there before the copy began.
  ASSERT_EQ(source->CopyTo(1, &IID_IStream, nullptr, sub), S_OK);
  EXPECT_EQ(Elements(sub), (std::vector<std::string>{"d:sub", "s:inner"}));
  sub->Release();

  // Flag 0 is STGMOVE_MOVE, so "s" leaves the source.
  ASSERT_EQ(source->MoveElementTo(u"s", target, u"moved", 0), S_OK);
  // Flag 1 is STGMOVE_COPY within the same storage, so "skip" stays and "copy" is added.
  ASSERT_EQ(source->MoveElementTo(u"skip", source, u"copy", 1), S_OK);
  EXPECT_EQ(Elements(source), (std::vector<std::string>{"d:sub", "s:copy", "s:skip"}));
  EXPECT_EQ(GetStream(target, u"moved"), "stream");
  // Moving a missing element gives STG_E_FILENOTFOUND.
  EXPECT_EQ(source->MoveElementTo(u"nothing", target, u"x", 0), STG_E_FILENOTFOUND);
  source->Release();
  target->Release();
}

TEST_F(StorageTest, FailsWhereATestSaysSo) {
  // The non-null start shows that the failing create sets root to null.
  IStorage* root = reinterpret_cast<IStorage*>(this);
  // FailCall makes the named entry point return the given HRESULT. The refused create leaves no
  // file behind.
  fault::FailCall("StgCreateDocfile", 1, STG_E_MEDIUMFULL);
  EXPECT_EQ(Create("f.msg", Transacted, &root), STG_E_MEDIUMFULL);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(access(dir_.File("f.msg").c_str(), F_OK), -1);

  ASSERT_EQ(Create("f.msg", Transacted, &root), S_OK);
  PutStream(root, u"a", "a");
  fault::FailCall("IStorage::Commit", 1, STG_E_WRITEFAULT);
  // The injected commit failure leaves the file as created, still empty. The next commit then
  // succeeds with the same content.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_WRITEFAULT);
  EXPECT_TRUE(OnDisk("f.msg").children.empty());
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();

  fault::FailCall("StgOpenStorage", 1, STG_E_SHAREVIOLATION);
  EXPECT_EQ(Open("f.msg", STGM_SHARE_EXCLUSIVE, &root), STG_E_SHAREVIOLATION);
  EXPECT_EQ(root, nullptr);
  // Both commits are counted, the injected failure included.
  EXPECT_EQ(fault::CallCount("IStorage::Commit"), 2);
}

}  // namespace
