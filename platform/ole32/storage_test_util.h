// Helpers of the IStorage tests: element modes, streams put and got whole, sub-storages,
// element listings, and the fixture that makes and opens files in a temporary folder by
// their DOS paths.
#ifndef ZARVO_PLATFORM_OLE32_STORAGE_TEST_UTIL_H_
#define ZARVO_PLATFORM_OLE32_STORAGE_TEST_UTIL_H_

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/com_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/ole32/compound_file_test_util.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace stgtest {

using cfbtest::MessageClass;
using cfbtest::Pattern;

inline constexpr DWORD Transacted = STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE;  // 0x11002
inline constexpr DWORD Element = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD ReadElement = STGM_READ | STGM_SHARE_EXCLUSIVE;
inline constexpr CLSID OtherClass = {
    0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

inline void PutStream(IStorage* storage, const std::u16string& name, const std::string& data) {
  com::ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(name.c_str(), Element | STGM_CREATE, 0, 0, stream.put()), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written), S_OK);
  EXPECT_EQ(written, data.size());
}

// The whole content of a stream element, or "<HRESULT>" when it cannot be opened.
inline std::string GetStream(IStorage* storage, const std::u16string& name) {
  com::ComPtr<IStream> stream;
  HRESULT hr = storage->OpenStream(name.c_str(), nullptr, ReadElement, 0, stream.put());
  if (hr != S_OK)
    return "<" + std::to_string(hr) + ">";
  STATSTG stat;
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  std::string data(stat.cbSize.QuadPart, '\0');
  ULONG read = 0;
  EXPECT_EQ(stream->Read(&data[0], static_cast<ULONG>(data.size()), &read), S_OK);
  EXPECT_EQ(read, data.size());
  return data;
}

// A new sub-storage, or an existing one opened for reading; the caller owns the reference.
inline IStorage* SubStorage(IStorage* parent, const std::u16string& name, bool create) {
  com::ComPtr<IStorage> storage;
  HRESULT hr =
      create ? parent->CreateStorage(name.c_str(), Element, 0, 0, storage.put())
             : parent->OpenStorage(name.c_str(), nullptr, ReadElement, nullptr, 0, storage.put());
  EXPECT_EQ(hr, S_OK);
  return storage.release();
}

// The elements' names and types ("s:" stream, "d:" storage) as the enumerator gives them.
inline std::vector<std::string> Elements(IStorage* storage) {
  std::vector<std::string> names;
  com::ComPtr<IEnumSTATSTG> elements;
  EXPECT_EQ(storage->EnumElements(0, nullptr, 0, elements.put()), S_OK);
  if (!elements)
    return names;
  STATSTG stat;
  while (elements->Next(1, &stat, nullptr) == S_OK) {
    names.push_back((stat.type == STGTY_STREAM ? "s:" : "d:") + utf::Utf16ToUtf8(stat.pwcsName));
    CoTaskMemFree(stat.pwcsName);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { fault::Reset(); }
  void TearDown() override { fault::Reset(); }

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
    ole32::StorageNode root;
    EXPECT_EQ(ole32::ReadCompoundFile(dir_.File(name), &root), S_OK);
    return root;
  }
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

  testhost::TempDir dir_;
};

}  // namespace stgtest

#endif  // ZARVO_PLATFORM_OLE32_STORAGE_TEST_UTIL_H_
