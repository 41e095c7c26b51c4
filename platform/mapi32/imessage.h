// IMessage and IAttach: COM faces over the message model, for messages kept in a storage
// (OpenIMsgOnIStg). Every object of one message file shares one MessageFile: the model of the
// top-level message, the storage it is saved into, and whether strings are Unicode. Changes
// go into the model at once; SaveChanges on the top-level message writes the model into the
// storage and commits it.
#ifndef ZARVO_PLATFORM_MAPI32_IMESSAGE_H_
#define ZARVO_PLATFORM_MAPI32_IMESSAGE_H_

#include <functional>
#include <memory>

#include "platform/common/com_ptr.h"
#include "platform/mapi32/message_model.h"
#include "platform/ole32/storage_tree.h"

namespace mapi32 {

struct MessageFile {
  std::shared_ptr<Message> message;  // the top-level message
  com::ComPtr<IStorage> storage;     // held for the life of the top-level object
  std::shared_ptr<ole32::StorageNode> tree;
  bool unicode = false;
  MSGCALLRELEASE* release = nullptr;
  ULONG callerData = 0;
};

// A new IMessage (one reference) over `message`, which is file->message for the top-level
// message or an embedded message of it.
IMessage* NewMessageObject(std::shared_ptr<MessageFile> file, std::shared_ptr<Message> message);

// A new IMAPITable (one reference) over rows of properties; `unicode` sets the default width
// of strings.
IMAPITable* NewTable(std::vector<PropBag> rows, bool unicode);

// A new IStream (one reference) over `initial`, whose bytes it shares until it is written; when
// `sink` is set, the content is stored back through it at Commit and at the last Release.
IStream* NewPropertyStream(buffer::SharedBytes initial,
                           std::function<void(const buffer::SharedBytes&)> sink);

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_IMESSAGE_H_
