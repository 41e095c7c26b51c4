// OLE object attachments as files: the OLE1 Package of a packaged file, or the object's
// storage written out whole.
#include "platform/converter/mapi/ole_attachment.h"

#include <algorithm>
#include <memory>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/mapi32/tags.h"
#include "platform/ole32/storage_tree.h"

namespace converter {
namespace {

constexpr char16_t PackageStreamName[] = u"\u0001Ole10Native";

using com::ComPtr;

// Reads through a stream's bytes, every read checked against its end.
class Cursor {
 public:
  Cursor(const std::string& data, size_t end) : data_(data), end_(end) {}
  bool U16() { return Skip(2); }
  bool U32(uint32_t* value) {
    if (end_ - pos_ < 4)
      return false;
    *value = 0;
    for (int i = 3; i >= 0; --i)
      *value = *value << 8 | static_cast<unsigned char>(data_[pos_ + i]);
    pos_ += 4;
    return true;
  }
  bool Skip(size_t size) {
    if (end_ - pos_ < size)
      return false;
    pos_ += size;
    return true;
  }
  bool Bytes(size_t size, std::string* out) {
    if (end_ - pos_ < size)
      return false;
    out->assign(data_, pos_, size);
    pos_ += size;
    return true;
  }
  // A NUL-terminated string, without its NUL.
  bool String(std::string* out) {
    size_t nul = data_.find('\0', pos_);
    if (nul == std::string::npos || nul >= end_)
      return false;
    out->assign(data_, pos_, nul - pos_);
    pos_ = nul + 1;
    return true;
  }

 private:
  const std::string& data_;
  size_t end_;
  size_t pos_ = 0;
};

// The last component of a Windows or POSIX path.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The object storage as a compound file. It is copied through IStorage into a tree of our
// own, so any storage will do.
HRESULT StorageBytes(IStorage* storage, std::string* bytes) {
  auto tree = std::make_shared<ole32::StorageNode>();
  ComPtr<IStorage> copy(ole32::NewMemoryStorage(tree, true));
  if (!copy)
    return E_OUTOFMEMORY;
  HRESULT hr = storage->CopyTo(0, nullptr, nullptr, copy.get());
  return FAILED(hr) ? hr : ole32::CompoundFileBytes(*tree, bytes);
}

// The storage `bytes` as a file named after `name`.
void StorageFile(const std::string& name, std::string bytes, OleFile* out) {
  out->fileName = (name.empty() ? std::string("OLE object") : name) + ".bin";
  out->mimeType = "application/octet-stream";
  out->data = std::move(bytes);
}

}  // namespace

bool UnpackOle10Native(const std::string& stream, UINT codePage, OleFile* out) {
  uint32_t total = 0;
  if (!Cursor(stream, stream.size()).U32(&total))
    return false;
  // The package ends where its size says, or where the stream does when that is sooner: the
  // sizes inside it tell whether it is whole.
  Cursor cursor(stream, std::min<size_t>(size_t{total} + 4, stream.size()));
  uint32_t tempLength = 0, size = 0;
  std::string label, source, temporary, data;
  if (!cursor.Skip(4) || !cursor.U16() || !cursor.String(&label) || !cursor.String(&source) ||
      !cursor.Skip(4) || !cursor.U32(&tempLength) || !cursor.Bytes(tempLength, &temporary) ||
      !cursor.U32(&size) || !cursor.Bytes(size, &data)) {
    return false;
  }
  temporary = temporary.substr(0, temporary.find('\0'));
  std::string name = BaseName(source);
  if (name.empty())
    name = BaseName(temporary);
  if (name.empty())
    name = label;
  out->fileName = CodePageToUtf8(name, codePage);
  out->mimeType.clear();
  out->data = std::move(data);
  return true;
}

HRESULT ReadOleObject(IAttach* attach, const std::string& name, UINT codePage, OleFile* out) {
  ComPtr<IStorage> storage;
  HRESULT hr = attach->OpenProperty(mapi32::PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, 0,
                                    reinterpret_cast<IUnknown**>(storage.put()));
  if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && !storage))
    return S_FALSE;  // an OLE attachment without its object: nothing to read
  if (FAILED(hr))
    return hr;
  ComPtr<IStream> stream;
  if (storage->OpenStream(PackageStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                          stream.put()) == S_OK &&
      stream) {
    std::string package;
    if (FAILED(hr = ReadToEnd(stream.get(), &package)))
      return hr;
    // A package cut short falls through to the storage, which loses nothing.
    if (UnpackOle10Native(package, codePage, out))
      return S_OK;
  }
  std::string bytes;
  if (FAILED(hr = StorageBytes(storage.get(), &bytes)))
    return hr;
  StorageFile(name, std::move(bytes), out);
  return S_OK;
}

void OleObjectFile(const std::string& compoundFile, const std::string& name, UINT codePage,
                   OleFile* out) {
  ole32::StorageNode root;
  if (ole32::ReadCompoundBytes(compoundFile, &root) == S_OK) {
    std::shared_ptr<ole32::StorageNode> package = root.Child(PackageStreamName);
    if (package != nullptr && package->isStream &&
        UnpackOle10Native(package->data.str(), codePage, out)) {
      return;
    }
  }
  StorageFile(name, compoundFile, out);
}

}  // namespace converter
