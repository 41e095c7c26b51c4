// OpenIMsgOnIStg: a message kept in a storage of this platform's compound files.
//
// A storage opened for writing that holds nothing yet is a new message, as a writer of message
// files needs. One opened only for reading that holds no message property stream holds no
// message: an empty compound file (what an interrupted export leaves) is MAPI_E_NOT_FOUND
// rather than an empty message.
#include "host/mapi_api.h"
#include "platform/mapi32/imessage.h"
#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/msg_layout.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/fault.h"

extern "C" SCODE STDAPICALLTYPE OpenIMsgOnIStg(
    LPMSGSESS /*session*/, LPALLOCATEBUFFER /*allocateBuffer*/, LPALLOCATEMORE /*allocateMore*/,
    LPFREEBUFFER /*freeBuffer*/, IMalloc* /*allocator*/, void* /*support*/, IStorage* storage,
    MSGCALLRELEASE* release, ULONG callerData, ULONG flags, IMessage** message) {
  if (message == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *message = nullptr;
  int32_t injected;
  if (fault::Check("OpenIMsgOnIStg", &injected))
    return injected;
  if (storage == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  std::shared_ptr<ole32::StorageNode> tree = ole32::TreeOfStorage(storage);
  if (!tree)
    return MAPI_E_NO_SUPPORT;  // only storages of this platform can hold messages
  STATSTG stat{};
  bool readOnly =
      storage->Stat(&stat, STATFLAG_NONAME) == S_OK && (stat.grfMode & 0x3) == STGM_READ;
  if (readOnly && tree->Child(mapi32::PropertiesStreamName) == nullptr)
    return MAPI_E_NOT_FOUND;
  auto model = std::make_shared<mapi32::Message>();
  HRESULT hr = mapi32::ReadMessage(*tree, model.get());
  if (hr != S_OK)
    return hr;
  auto file = std::make_shared<mapi32::MessageFile>();
  file->message = model;
  file->storage = com::ComPtr<IStorage>::Share(storage);
  file->tree = tree;
  // A file that already holds Unicode strings stays marked so when it is saved again.
  auto mask = model->props.find(static_cast<uint16_t>(PROP_ID(mapi32::PR_STORE_SUPPORT_MASK)));
  bool wasUnicode =
      mask != model->props.end() && (mask->second.fixed & mapi32::STORE_UNICODE_OK) != 0;
  file->unicode = (flags & MAPI_UNICODE) != 0 || wasUnicode;
  file->release = release;
  file->callerData = callerData;
  *message = mapi32::NewMessageObject(file, model);
  return *message != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}
