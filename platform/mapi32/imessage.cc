// The message and attachment objects of a message file.
#include "platform/mapi32/imessage.h"

#include <algorithm>

#include "platform/common/utf.h"
#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/prop_object.h"
#include "platform/mapi32/tags.h"

namespace mapi32 {
namespace {

// Declared early because MessageObject's OpenAttach and CreateAttach make AttachObjects; their
// bodies follow both classes.
class AttachObject;

// What MAPI derives from a message's recipients and attachments when it is saved: the display
// lists of To, Cc and Bcc names, and whether it has attachments. Embedded messages too.
void DeriveSummaryProperties(Message* message) {
  // Indexed by recipient type, MAPI_TO through MAPI_BCC; index 0 stays unused.
  std::u16string lists[4];
  for (const Recipient& recipient : message->recipients) {
    auto type = recipient.props.find(PROP_ID(PR_RECIPIENT_TYPE));
    // A recipient with no type counts as To; any type outside To..Bcc is left out of every list.
    ULONG kind = type != recipient.props.end() ? static_cast<ULONG>(type->second.fixed) : MAPI_TO;
    if (kind < MAPI_TO || kind > MAPI_BCC)
      continue;
    std::u16string name;
    // Takes the first non-empty of display name, SMTP address and email address. With none, an
    // empty name is still joined, so To names "A", none and "B" give "A; ; B".
    for (ULONG tag : {PR_DISPLAY_NAME, PR_SMTP_ADDRESS, PR_EMAIL_ADDRESS}) {
      auto it = recipient.props.find(static_cast<uint16_t>(PROP_ID(tag)));
      if (it != recipient.props.end())
        name = utf::Utf8ToUtf16(StringOf(it->second));
      if (!name.empty())
        break;
    }
    if (!lists[kind].empty())
      lists[kind] += u"; ";
    lists[kind] += name;
  }
  const ULONG tags[4] = {0, PR_DISPLAY_TO, PR_DISPLAY_CC, PR_DISPLAY_BCC};
  // Every list is written even when empty, so removing the last Cc recipient leaves an empty
  // PR_DISPLAY_CC rather than the old names.
  for (ULONG kind = MAPI_TO; kind <= MAPI_BCC; ++kind) {
    message->props[PROP_ID(tags[kind])] = PropValue{tags[kind], 0, ToUtf16Bytes(lists[kind]), {}};
  }
  bool hasAttachments = !message->attachments.empty();
  // PR_HASATTACH and the MSGFLAG_HASATTACH bit are kept in step; the other bits of
  // PR_MESSAGE_FLAGS stay. The tag is set because operator[] may have just made the entry.
  message->props[PROP_ID(PR_HASATTACH)] = PropValue{PR_HASATTACH, hasAttachments ? 1u : 0u, "", {}};
  PropValue& flags = message->props[PROP_ID(PR_MESSAGE_FLAGS)];
  flags.tag = PR_MESSAGE_FLAGS;
  flags.fixed = hasAttachments ? (flags.fixed | MSGFLAG_HASATTACH)
                               : (flags.fixed & ~uint64_t{MSGFLAG_HASATTACH});
  // Recurses through embedded messages at any depth, since their summaries reach the file with the
  // top message.
  for (Attachment& attachment : message->attachments) {
    if (attachment.embedded)
      DeriveSummaryProperties(attachment.embedded.get());
  }
}

// Serves both a file's top message and its embedded messages; comparing message_ with
// file_->message tells which one.
class MessageObject final : public PropObject<IMessage, IID_IMessage> {
 public:
  MessageObject(std::shared_ptr<MessageFile> file, std::shared_ptr<Message> message)
      : PropObject(std::move(file)), message_(std::move(message)) {}
  // Only the object for the file's top message calls the release callback; objects for embedded
  // messages never do.
  ~MessageObject() override {
    if (message_ == file_->message && file_->release != nullptr) {
      file_->release(file_->callerData, this);
    }
  }

  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG flags) override {
    int32_t injected;
    if (fault::Check("IMessage::SaveChanges", &injected))
      return injected;
    // An embedded message is part of its parent's model: it reaches the file with the parent.
    if (message_ != file_->message)
      return S_OK;
    // The summary must be derived on the whole tree before WriteMessage puts the model into the
    // file's tree, and the storage is committed only after that.
    DeriveSummaryProperties(file_->message.get());
    WriteMessage(*file_->message, file_->unicode, file_->tree.get());
    return file_->storage->Commit(STGC_DEFAULT);
  }

  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags,
                                         IUnknown** object) override {
    if (object == nullptr || iid == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    // Any tag opens as a stream here; other interfaces are accepted only for the tags checked
    // below.
    if (*iid == IID_IStream)
      return OpenValueStream(tag, flags, object);
    // An embedded message opens only through its attachment's OpenProperty.
    if (*iid == IID_IMessage && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ)) {
      return MAPI_E_NO_SUPPORT;  // a message's own data object is its attachments
    }
    if (*iid == IID_IMAPITable) {
      // Property ID 0x0E13 opens the attachment table; every other ID opens the recipient table.
      return PROP_ID(tag) == 0x0E13 ? GetAttachmentTable(0, reinterpret_cast<IMAPITable**>(object))
                                    : GetRecipientTable(0, reinterpret_cast<IMAPITable**>(object));
    }
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG flags, IMAPITable** table) override {
    if (table == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    // Rows are copies made now: later changes to the attachments do not show in this table.
    std::vector<PropBag> rows;
    for (const Attachment& attachment : message_->attachments) {
      PropBag row = attachment.props;
      // PR_ATTACH_NUM is set from the attachment's number, so a row's value is the one OpenAttach
      // and DeleteAttach accept.
      row[PROP_ID(PR_ATTACH_NUM)] = PropValue{PR_ATTACH_NUM, attachment.number, "", {}};
      rows.push_back(std::move(row));
    }
    *table = NewTable(std::move(rows), (flags & MAPI_UNICODE) != 0);
    return *table != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT STDMETHODCALLTYPE OpenAttach(ULONG number, const IID*, ULONG, IAttach** attach) override;
  HRESULT STDMETHODCALLTYPE CreateAttach(const IID*, ULONG, ULONG* number,
                                         IAttach** attach) override;

  HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG number, ULONG_PTR, IMAPIProgress*, ULONG) override {
    auto& attachments = message_->attachments;
    Attachment* found = FindAttachment(attachments, number);
    if (found == nullptr)
      return MAPI_E_NOT_FOUND;
    // Erasing shifts later attachments, but AttachObjects look theirs up by number on each use;
    // one for the deleted number then gets MAPI_E_NOT_FOUND.
    attachments.erase(attachments.begin() + (found - attachments.data()));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG flags, IMAPITable** table) override {
    if (table == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    std::vector<PropBag> rows;
    for (const Recipient& recipient : message_->recipients) {
      PropBag row = recipient.props;
      // PR_ROWID comes from rowId, the key ModifyRecipients matches rows by.
      row[PROP_ID(PR_ROWID)] = PropValue{PR_ROWID, recipient.rowId, "", {}};
      rows.push_back(std::move(row));
    }
    *table = NewTable(std::move(rows), (flags & MAPI_UNICODE) != 0);
    return *table != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG flags, ADRLIST* list) override {
    if (list == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    auto& recipients = message_->recipients;
    // With no flags the list replaces every recipient; with MODRECIP_ADD (or any flags outside
    // remove and modify) each entry is appended.
    if (flags == 0)
      recipients.clear();  // the list replaces every recipient
    for (ULONG e = 0; e < list->cEntries; ++e) {
      const ADRENTRY& entry = list->aEntries[e];
      PropBag props;
      ULONG rowId = 0;
      bool hasRowId = false;
      // PR_ROWID is taken out as the match key and never stored; PT_ERROR values and values
      // FromSPropValue cannot convert are dropped.
      for (ULONG p = 0; p < entry.cValues && entry.rgPropVals != nullptr; ++p) {
        PropValue value;
        if (PROP_ID(entry.rgPropVals[p].ulPropTag) == PROP_ID(PR_ROWID)) {
          rowId = static_cast<ULONG>(entry.rgPropVals[p].Value.l);
          hasRowId = true;
          continue;
        }
        if (PROP_TYPE(entry.rgPropVals[p].ulPropTag) == PT_ERROR)
          continue;
        if (FromSPropValue(entry.rgPropVals[p], &value)) {
          props[static_cast<uint16_t>(PROP_ID(value.tag))] = std::move(value);
        }
      }
      // An entry with no PR_ROWID, or one no recipient has, matches nothing: remove then ignores
      // it and modify adds it as new.
      Recipient* found =
          hasRowId ? FindNumbered(recipients, rowId, [](const Recipient& r) { return r.rowId; })
                   : nullptr;
      auto existing =
          found != nullptr ? recipients.begin() + (found - recipients.data()) : recipients.end();
      // Remove is checked first, so an entry with both remove and modify flags is removed.
      if (flags & MODRECIP_REMOVE) {
        if (existing != recipients.end())
          recipients.erase(existing);
      } else if ((flags & MODRECIP_MODIFY) && existing != recipients.end()) {
        // Modify replaces the recipient's whole property set rather than merging; its rowId stays.
        existing->props = std::move(props);
      } else {
        Recipient added;
        // New rows always get the next counter value, whatever PR_ROWID the entry gave: with the
        // counter at 3 the row gets 3 and the counter becomes 4.
        added.rowId = message_->nextRecipientId++;
        added.props = std::move(props);
        recipients.push_back(std::move(added));
      }
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG) override {
    return stub::NotDone("IMessage::SubmitMessage", MAPI_E_NO_SUPPORT);
  }

  HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG flags) override {
    PropValue& value = message_->props[PROP_ID(PR_MESSAGE_FLAGS)];
    value.tag = PR_MESSAGE_FLAGS;
    constexpr ULONG ClearReadFlag = 0x00000004;
    // With the 0x4 bit set MSGFLAG_READ is cleared, otherwise it is set; other flag bits stay as
    // they were.
    value.fixed = (flags & ClearReadFlag) ? (value.fixed & ~uint64_t{MSGFLAG_READ})
                                          : (value.fixed | MSGFLAG_READ);
    return S_OK;
  }

 protected:
  std::function<PropBag*()> Locator() const override {
    // The lambda holds its own reference to the message, so the bag it returns stays alive as long
    // as the lambda does.
    std::shared_ptr<Message> message = message_;
    return [message] { return &message->props; };
  }

 private:
  std::shared_ptr<Message> message_;
};

class AttachObject final : public PropObject<IAttach, IID_IAttachment> {
 public:
  // Keeps the owner and number instead of a pointer into the attachments vector, which push_back
  // and erase can move; each use finds the attachment again.
  AttachObject(std::shared_ptr<MessageFile> file, std::shared_ptr<Message> owner, ULONG number)
      : PropObject(std::move(file)), owner_(std::move(owner)), number_(number) {}

  // Attachments change the model at once; they reach the file with the message.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags,
                                         IUnknown** object) override {
    if (object == nullptr || iid == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    Attachment* attachment = Find();
    if (attachment == nullptr)
      return MAPI_E_NOT_FOUND;
    if (*iid == IID_IMessage && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ)) {
      // Without MAPI_CREATE a missing embedded message is MAPI_E_NOT_FOUND; with it, an empty
      // message is made and the attach method recorded as embedded.
      if (!attachment->embedded) {
        if (!(flags & MAPI_CREATE))
          return MAPI_E_NOT_FOUND;
        attachment->embedded = std::make_shared<Message>();
        attachment->props[PROP_ID(PR_ATTACH_METHOD)] =
            PropValue{PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG, "", {}};
      }
      *object = NewMessageObject(file_, attachment->embedded);
      return *object != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    if (*iid == IID_IStorage && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_OBJ))
      return OpenObjectStorage(attachment, flags, object);
    if (*iid == IID_IStream)
      return OpenValueStream(tag, flags, object);
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
  }

 protected:
  std::function<PropBag*()> Locator() const override {
    std::shared_ptr<Message> owner = owner_;
    ULONG number = number_;
    return [owner, number]() -> PropBag* {
      // Null once the attachment was deleted.
      Attachment* attachment = FindAttachment(owner->attachments, number);
      return attachment != nullptr ? &attachment->props : nullptr;
    };
  }

 private:
  // The storage of an OLE object attachment, as the model keeps it: changes go into the model
  // at once. MAPI_CREATE makes an empty one for an attachment that has none.
  HRESULT OpenObjectStorage(Attachment* attachment, ULONG flags, IUnknown** object) {
    if (attachment->embedded)
      return MAPI_E_NO_SUPPORT;  // an attached message opens as IMessage
    if (!attachment->storage) {
      if (!(flags & MAPI_CREATE))
        return MAPI_E_NOT_FOUND;
      attachment->storage = std::make_shared<ole32::StorageNode>();
      // The storage alone then holds the object's data.
      attachment->props.erase(PROP_ID(PR_ATTACH_DATA_OBJ));  // the storage stands for it
    }
    *object = ole32::NewMemoryStorage(attachment->storage, (flags & MAPI_MODIFY) != 0);
    return *object != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  Attachment* Find() { return FindAttachment(owner_->attachments, number_); }

  std::shared_ptr<Message> owner_;
  ULONG number_;
};

HRESULT MessageObject::OpenAttach(ULONG number, const IID*, ULONG, IAttach** attach) {
  if (attach == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *attach = nullptr;
  // The number is checked only now; a later DeleteAttach still leaves the returned object with
  // nothing to find.
  if (FindAttachment(message_->attachments, number) == nullptr)
    return MAPI_E_NOT_FOUND;
  *attach = new AttachObject(file_, message_, number);
  return S_OK;
}

HRESULT MessageObject::CreateAttach(const IID*, ULONG, ULONG* number, IAttach** attach) {
  if (attach == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  int32_t injected;
  if (fault::Check("IMessage::CreateAttach", &injected))
    return injected;
  Attachment added;
  // Numbers come from a counter and are not reused after DeleteAttach: with the counter at 2 the
  // new attachment is 2 and the counter becomes 3.
  added.number = message_->nextAttachmentNumber++;
  added.props[PROP_ID(PR_ATTACH_NUM)] = PropValue{PR_ATTACH_NUM, added.number, "", {}};
  message_->attachments.push_back(std::move(added));
  // The number is optional; the attachment is made whether or not it is asked for.
  if (number != nullptr)
    *number = message_->attachments.back().number;
  *attach = new AttachObject(file_, message_, message_->attachments.back().number);
  return S_OK;
}

}  // namespace

// Also used for embedded messages, which get the same file as their top message.
IMessage* NewMessageObject(std::shared_ptr<MessageFile> file, std::shared_ptr<Message> message) {
  return new MessageObject(std::move(file), std::move(message));
}

}  // namespace mapi32
