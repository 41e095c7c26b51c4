// Compound files through IStorage as whole files: creating, committing and reopening,
// transacted and direct modes, racing creators, files replaced or removed under a storage,
// paths that cannot be used, sharing locks, and failures a test injects.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ole32/ole32.h"
#include "platform/ole32/storage_test_util.h"

namespace {

using namespace stgtest;

TEST_F(StorageTest, CommittedFileReopensWithEverythingInIt) {
  const std::u16string unicodeName = u"Привет ünï 日本 𝄞";  // 16 units, one surrogate pair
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
  EXPECT_EQ(root->Release(), 0u);

  ASSERT_EQ(Open("m.msg", STGM_SHARE_EXCLUSIVE | STGM_READ, &root), S_OK);
  STATSTG stat;
  ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.clsid, MessageClass);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STORAGE));
  EXPECT_EQ(std::u16string(stat.pwcsName), Dos("m.msg"));
  CoTaskMemFree(stat.pwcsName);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(GetStream(root, u"size " + utf::Utf8ToUtf16(std::to_string(size))), Pattern(size, 1));
  }
  attach = SubStorage(root, u"__ATTACH_version1.0_#00000000", false);  // any case finds it
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(Elements(attach), (std::vector<std::string>{"d:__substg1.0_3701000D", "s:empty"}));
  inner = SubStorage(attach, u"__substg1.0_3701000d", false);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.clsid, OtherClass);
  EXPECT_EQ(GetStream(inner, unicodeName), "inner");
  EXPECT_EQ(GetStream(inner, u"ПРИВЕТ ÜNÏ 日本 𝄞"), "inner");
  inner->Release();
  attach->Release();
  EXPECT_EQ(root->Release(), 0u);
}

// Reasonable: the work grows with the size and no faster. The file goes out in writes of some
// hundred KB and comes back in one read per run of adjacent sectors (and one per sector of
// the allocation table): a writer or reader that went sector by sector would make some
// 20,000 calls, one that went back over the file for each sector many more.
TEST_F(StorageTest, TenMegabyteStreamWritesAndReadsInReasonableTime) {
  const std::string big = Pattern(10 << 20, 7);
  auto start = std::chrono::steady_clock::now();
  IStorage* root = nullptr;
  ASSERT_EQ(Create("big.msg", Transacted, &root), S_OK);
  PutStream(root, u"big", big);
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();
  const int writes = fault::CallCount("pwrite");
  auto written = std::chrono::steady_clock::now();
  ASSERT_EQ(Open("big.msg", STGM_SHARE_EXCLUSIVE, &root), S_OK);
  bool same = GetStream(root, u"big") == big;
  root->Release();
  const int reads = fault::CallCount("pread");
  auto read = std::chrono::steady_clock::now();
  EXPECT_TRUE(same);
  struct stat file {};
  ASSERT_EQ(stat(dir_.File("big.msg").c_str(), &file), 0);
  const auto size = static_cast<size_t>(file.st_size);
  const size_t sectors = size / 512;
  EXPECT_LE(size, big.size() + big.size() / 64);  // the allocation table: 4 bytes a sector
  EXPECT_LE(static_cast<size_t>(writes), big.size() / (256 << 10) + 8);
  EXPECT_LE(static_cast<size_t>(reads), sectors / 128 + 16);
  std::printf("10 MB stream: %d writes, %d reads of a %zu-byte file; %.3f s, %.3f s\n", writes,
              reads, size, std::chrono::duration<double>(written - start).count(),
              std::chrono::duration<double>(read - written).count());
}

TEST_F(StorageTest, CreateWritesAnEmptyFileAtOnceAndCommitReplacesItWhole) {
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
  EXPECT_EQ(disk.children.size(), 1u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"c.msg"});  // no temporary left

  EXPECT_EQ(Create("c.msg", STGM_TRANSACTED | STGM_READWRITE, &root), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(OnDisk("c.msg").children.size(), 1u);
}

// Without STGM_CREATE the name is taken once: of callers racing for it one creates the file
// and the others fail, never replacing it.
TEST_F(StorageTest, WithoutStgmCreateOfCallersRacingForANameExactlyOneCreatesIt) {
  constexpr int Names = 100;
  constexpr DWORD FailIfThere = STGM_TRANSACTED | STGM_READWRITE;
  std::atomic<int> created[Names] = {};
  std::atomic<int> refused{0};
  auto race = [&]() {
    for (int i = 0; i < Names; ++i) {
      IStorage* root = nullptr;
      HRESULT hr = Create("race" + std::to_string(i) + ".msg", FailIfThere, &root);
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
  EXPECT_EQ(refused.load(), Names);
}

// Locks are advisory here, so another program can remove or replace a file a storage holds;
// the storage's commit then fails and leaves the path as the other program left it.
TEST_F(StorageTest, ACommitReplacesOnlyTheFileItsStorageHolds) {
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
    EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->Release(), 0u);
    if (removed) {
      EXPECT_EQ(access(dir_.File(name).c_str(), F_OK), -1);
    } else {
      EXPECT_EQ(testhost::ReadWholeFile(dir_.File(name)), "another program's file");
    }
  }
  std::vector<std::string> entries = FolderEntries();
  EXPECT_EQ(entries, std::vector<std::string>{"swapped.msg"});  // no temporary left
}

TEST_F(StorageTest, DirectModeWritesAtReleaseAsWell) {
  IStorage* root = nullptr;
  ASSERT_EQ(Create("d.msg", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &root), S_OK);
  PutStream(root, u"kept", "direct");
  EXPECT_EQ(root->Revert(), S_OK);  // nothing to undo in direct mode
  EXPECT_EQ(root->Release(), 0u);
  ole32::StorageNode disk = OnDisk("d.msg");
  ASSERT_NE(disk.Child(u"kept"), nullptr);
  EXPECT_EQ(disk.Child(u"kept")->data, "direct");
}

TEST_F(StorageTest, PathsThatCannotBeUsedGiveStorageErrors) {
  dir_.Write("text.msg", "Subject: not a compound file\r\n\r\nbody\r\n");
  dir_.Write("empty.msg", "");
  mkdir(dir_.File("folder.msg").c_str(), 0755);
  std::u16string otherDrive = u"C:\\x.msg";
  IStorage* storage = nullptr;
  EXPECT_EQ(StgCreateDocfile(otherDrive.c_str(), Transacted, 0, &storage), STG_E_PATHNOTFOUND);
  EXPECT_EQ(StgCreateDocfile(nullptr, Transacted, 0, &storage), STG_E_INVALIDNAME);
  EXPECT_EQ(StgCreateDocfile(Dos("x.msg").c_str(), Transacted, 0, nullptr), STG_E_INVALIDPOINTER);
  struct Case {
    const char* name;
    bool create;
    DWORD mode;
    HRESULT expected;
  };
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
    storage = reinterpret_cast<IStorage*>(this);
    HRESULT hr = c.create ? Create(c.name, c.mode, &storage) : Open(c.name, c.mode, &storage);
    EXPECT_EQ(hr, c.expected);
    EXPECT_EQ(storage, nullptr);
  }
  EXPECT_EQ(testhost::ReadWholeFile(dir_.File("text.msg")).substr(0, 8), "Subject:");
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
  EXPECT_EQ(Create("l.msg", Transacted, &other), STG_E_SHAREVIOLATION);
  EXPECT_EQ(root->Release(), 0u);
  EXPECT_EQ(OnDisk("l.msg").children.size(), 1u);  // the refused create changed nothing

  // Readers that do not deny reading share the file; a writer then waits for them.
  IStorage* reader1 = nullptr;
  IStorage* reader2 = nullptr;
  ASSERT_EQ(Open("l.msg", STGM_SHARE_DENY_WRITE, &reader1), S_OK);
  ASSERT_EQ(Open("l.msg", STGM_SHARE_DENY_NONE, &reader2), S_OK);
  EXPECT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &other), STG_E_SHAREVIOLATION);
  reader1->Release();
  reader2->Release();

  // Another process's lock, as a second open file description.
  int fd = open(dir_.File("l.msg").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE, &other), STG_E_SHAREVIOLATION);
  close(fd);
  ASSERT_EQ(Open("l.msg", STGM_SHARE_EXCLUSIVE, &other), S_OK);
  other->Release();
}

// Every seam of the compound files and streams fails where a test arms it, as the failure it
// stands for would: at an operation's entry, or at a system call inside it once part of the
// work is done; what the failure leaves is what a real one would. Each case first runs with
// nothing armed, which proves that its call reaches the seam that often.
TEST_F(StorageTest, FailsWhereATestSaysSo) {
  IStorage* root = nullptr;
  IStream* stream = nullptr;
  ULONG written = 99;
  auto content = [&stream] {
    std::string bytes(64, '\0');
    ULONG read = 0;
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Read(&bytes[0], static_cast<ULONG>(bytes.size()), &read), S_OK);
    bytes.resize(read);
    return bytes;
  };
  auto position = [&stream] {
    ULARGE_INTEGER at{};
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
  };
  auto fresh = [&] { root = reinterpret_cast<IStorage*>(this); };
  // f.msg on disk, with one stream.
  auto committed = [&] {
    ASSERT_EQ(Create("f.msg", Transacted, &root), S_OK);
    PutStream(root, u"a", "a");
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
    fresh();
  };
  // An open, empty c.msg whose storage holds a stream larger than one write of the file.
  auto uncommitted = [&] {
    ASSERT_EQ(Create("c.msg", Transacted, &root), S_OK);
    PutStream(root, u"big", Pattern(600000, 3));
  };
  auto commit = [&] { return root->Commit(STGC_DEFAULT); };
  // A failed commit leaves the file as it was and no temporary beside it; the next one works.
  auto commitFailed = [&](bool failed) {
    if (failed) {
      EXPECT_TRUE(OnDisk("c.msg").children.empty());
      EXPECT_EQ(FolderEntries(), std::vector<std::string>{"c.msg"});
      EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(root->Release(), 0u);
    ASSERT_NE(OnDisk("c.msg").Child(u"big"), nullptr);
    EXPECT_EQ(OnDisk("c.msg").Child(u"big")->data, Pattern(600000, 3));
  };
  auto memoryStream = [&] {
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(stream->Write("one", 3, nullptr), S_OK);
  };
  struct Case {
    const char* seam;
    int nth;
    int32_t injected;
    HRESULT expected;
    std::function<void()> setUp;
    std::function<HRESULT()> call;
    std::function<void(bool failed)> check;  // what the call left; it also tidies up
  };
  const Case cases[] = {
      {"StgCreateDocfile", 1, STG_E_MEDIUMFULL, STG_E_MEDIUMFULL, fresh,
       [&] { return Create("f.msg", Transacted, &root); },
       [&](bool failed) {
         if (failed) {
           EXPECT_EQ(root, nullptr);
           EXPECT_EQ(access(dir_.File("f.msg").c_str(), F_OK), -1);
         } else {
           root->Release();
           unlink(dir_.File("f.msg").c_str());
         }
       }},
      {"IStorage::Commit", 1, STG_E_WRITEFAULT, STG_E_WRITEFAULT, uncommitted, commit,
       [&](bool failed) {
         commitFailed(failed);
         if (failed) {
           EXPECT_EQ(fault::CallCount("IStorage::Commit"), 2);
         }
       }},
      // The commit's own calls: the temporary file, its lock, its writes (the second after the
      // first reached the file), and the rename that would put it in the file's place.
      {"open", 1, EACCES, STG_E_ACCESSDENIED, uncommitted, commit, commitFailed},
      {"flock", 1, ENOLCK, STG_E_LOCKVIOLATION, uncommitted, commit, commitFailed},
      {"pwrite", 1, ENOSPC, STG_E_MEDIUMFULL, uncommitted, commit, commitFailed},
      {"pwrite", 2, EIO, STG_E_WRITEFAULT, uncommitted, commit, commitFailed},
      {"renameat2", 1, EIO, STG_E_WRITEFAULT, uncommitted, commit, commitFailed},
      {"StgOpenStorage", 1, STG_E_SHAREVIOLATION, STG_E_SHAREVIOLATION, committed,
       [&] { return Open("f.msg", STGM_SHARE_EXCLUSIVE, &root); },
       [&](bool failed) {
         if (failed) {
           EXPECT_EQ(root, nullptr);
         } else {
           root->Release();
         }
       }},
      // A read that fails once the header was read.
      {"pread", 2, EIO, STG_E_READFAULT, committed,
       [&] { return Open("f.msg", STGM_SHARE_EXCLUSIVE, &root); },
       [&](bool failed) {
         if (failed) {
           EXPECT_EQ(root, nullptr);
         } else {
           EXPECT_EQ(GetStream(root, u"a"), "a");
           root->Release();
         }
       }},
      {"CreateStreamOnHGlobal", 1, E_OUTOFMEMORY, E_OUTOFMEMORY,
       [&] { stream = reinterpret_cast<IStream*>(this); },
       [&] { return CreateStreamOnHGlobal(nullptr, TRUE, &stream); },
       [&](bool failed) {
         if (failed) {
           EXPECT_EQ(stream, nullptr);
         } else {
           EXPECT_EQ(stream->Release(), 0u);
         }
       }},
      {"IStream::Write", 2, STG_E_MEDIUMFULL, STG_E_MEDIUMFULL,
       [&] { ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK); },
       [&] {
         EXPECT_EQ(stream->Write("one", 3, nullptr), S_OK);
         written = 99;
         return stream->Write("two", 3, &written);
       },
       [&](bool failed) {
         EXPECT_EQ(written, failed ? 0u : 3u);
         EXPECT_EQ(stream->Release(), 0u);
       }},
      // The stream's memory fails to grow for a write that overlaps its end: none of the
      // write is done, the overlapped byte included, and the position stays.
      {"GlobalReAlloc", 1, 0, STG_E_MEDIUMFULL,
       [&] {
         memoryStream();
         ASSERT_EQ(stream->Seek(LARGE_INTEGER{2}, STREAM_SEEK_SET, nullptr), S_OK);
       },
       [&] {
         written = 99;
         return stream->Write("two", 3, &written);
       },
       [&](bool failed) {
         EXPECT_EQ(written, failed ? 0u : 3u);
         EXPECT_EQ(position(), failed ? 2u : 5u);
         EXPECT_EQ(content(), failed ? "one" : "ontwo");
         EXPECT_EQ(stream->Release(), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.seam) + " #" + std::to_string(c.nth));
    fault::Reset();
    c.setUp();
    int before = fault::CallCount(c.seam);
    ASSERT_EQ(c.call(), S_OK);
    ASSERT_GE(fault::CallCount(c.seam) - before, c.nth) << "the call never gets there";
    c.check(false);

    fault::Reset();
    c.setUp();
    fault::FailCall(c.seam, c.nth, c.injected);
    EXPECT_EQ(c.call(), c.expected);
    c.check(true);
  }
}

}  // namespace

namespace {

// The temporary file of a commit names the file and the writing process; nothing else is
// taken for one, so that a client removes no file of anyone else.
TEST(CommitTemporaryTest, ANameIsACommitsTemporaryOnlyInTheWritersForm) {
  struct Case {
    const char* name;
    const char* target;  // null: not a commit's temporary
    long pid;
  };
  const Case cases[] = {
      {".Report 1.msg.4242.a1b2c3", "Report 1.msg", 4242},
      {"..hidden.msg.7.zzzzzz", ".hidden.msg", 7},
      {".x.1.000000", "x", 1},
      {"Report 1.msg.4242.a1b2c3", nullptr, 0},    // not hidden
      {".Report 1.msg.a1b2c3", nullptr, 0},        // no process
      {".Report 1.msg.04242.a1b2c3", nullptr, 0},  // not a number as written
      {".Report 1.msg.0.a1b2c3", nullptr, 0},
      {".Report 1.msg.12345678901.a1b2c3", nullptr, 0},  // too long for a process ID
      {".Report 1.msg.42x.a1b2c3", nullptr, 0},
      {".Report 1.msg.4242.A1B2C3", nullptr, 0},  // the suffix is lower case
      {".Report 1.msg.4242.a1b2c", nullptr, 0},   // five characters
      {".Report 1.msg.4242.a1b2c34", nullptr, 0},
      {"..4242.a1b2c3", nullptr, 0},  // no file name
      {".4242.a1b2c3", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target;
    long pid = 0;
    ASSERT_EQ(ole32::CommitTemporaryOf(c.name, &target, &pid), c.target != nullptr);
    if (c.target != nullptr) {
      EXPECT_EQ(target, c.target);
      EXPECT_EQ(pid, c.pid);
    }
  }
}

}  // namespace
