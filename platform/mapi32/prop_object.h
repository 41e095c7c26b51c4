// The IMAPIProp methods shared by messages and attachments, over a property bag of the model.
#ifndef ZARVO_PLATFORM_MAPI32_PROP_OBJECT_H_
#define ZARVO_PLATFORM_MAPI32_PROP_OBJECT_H_

#include <cstring>
#include <type_traits>

#include "platform/common/com_object.h"
#include "platform/common/stub.h"
#include "platform/mapi32/imessage.h"
#include "platform/mapi32/props.h"
#include "platform/testing/fault.h"

namespace mapi32 {

// Implements IMAPIProp for `Interface` (IMessage or IAttach), which answers to IID_IMAPIProp
// and `Answers`. Subclasses give the bag. Every Release is recorded as "IMessage::Release" or
// "IAttach::Release".
template <typename Interface, const IID&... Answers>
class PropObject : public com::ComObject<Interface, IID_IMAPIProp, Answers...> {
 public:
  explicit PropObject(std::shared_ptr<MessageFile> file)
      : com::ComObject<Interface, IID_IMAPIProp, Answers...>(
            std::is_same_v<Interface, IMessage> ? "IMessage::Release" : "IAttach::Release"),
        file_(std::move(file)) {}

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, MAPIERROR** error) override {
    if (error != nullptr)
      *error = nullptr;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetProps(SPropTagArray* tags, ULONG flags, ULONG* count,
                                     SPropValue** values) override {
    if (count == nullptr || values == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = nullptr;
    PropBag& bag = Bag();
    bool unicode = (flags & MAPI_UNICODE) != 0;
    std::vector<ULONG> wanted;
    if (tags == nullptr) {
      for (const auto& entry : bag)
        wanted.push_back(PROP_TAG(PT_UNSPECIFIED, entry.first));
    } else {
      wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    }
    SPropValue* array = nullptr;
    ULONG size = static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size()));
    if (MAPIAllocateBuffer(size, reinterpret_cast<void**>(&array)) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    bool missing = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
      auto it = bag.find(static_cast<uint16_t>(PROP_ID(wanted[i])));
      HRESULT hr = it == bag.end() ? MAPI_E_NOT_FOUND
                                   : ToSPropValue(it->second, wanted[i], unicode, array, &array[i]);
      if (hr == MAPI_E_NOT_ENOUGH_MEMORY) {
        MAPIFreeBuffer(array);
        return hr;
      }
      if (hr != S_OK) {
        missing = true;
        std::memset(&array[i], 0, sizeof(SPropValue));
        array[i].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(wanted[i]));
        array[i].Value.err = MAPI_E_NOT_FOUND;
      }
    }
    *count = static_cast<ULONG>(wanted.size());
    *values = array;
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPropList(ULONG flags, SPropTagArray** tags) override {
    if (tags == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    PropBag& bag = Bag();
    SPropTagArray* array = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(bag.size() + 1)),
                           reinterpret_cast<void**>(&array)) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    array->cValues = 0;
    for (const auto& entry : bag) {
      ULONG tag = entry.second.tag;
      ULONG base = PROP_TYPE(tag) & ~static_cast<ULONG>(MV_FLAG);
      if (base == PT_STRING8 || base == PT_UNICODE) {
        ULONG width = (flags & MAPI_UNICODE) ? PT_UNICODE : PT_STRING8;
        tag = CHANGE_PROP_TYPE(tag, width | (PROP_TYPE(tag) & MV_FLAG));
      }
      array->aulPropTag[array->cValues++] = tag;
    }
    *tags = array;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, SPropValue* values,
                                     SPropProblemArray** problems) override {
    if (problems != nullptr)
      *problems = nullptr;
    if (values == nullptr && count != 0)
      return MAPI_E_INVALID_PARAMETER;
    int32_t injected;
    if (fault::Check("IMessage::SetProps", &injected))
      return injected;
    PropBag& bag = Bag();
    std::vector<SPropProblem> failed;
    for (ULONG i = 0; i < count; ++i) {
      PropValue value;
      ULONG type = PROP_TYPE(values[i].ulPropTag);
      if (type == PT_ERROR || type == PT_OBJECT || !FromSPropValue(values[i], &value)) {
        if (type != PT_ERROR)
          failed.push_back({i, values[i].ulPropTag, MAPI_E_INVALID_PARAMETER});
        continue;
      }
      bag[static_cast<uint16_t>(PROP_ID(value.tag))] = std::move(value);
    }
    return ReportProblems(failed, problems);
  }

  HRESULT STDMETHODCALLTYPE DeleteProps(SPropTagArray* tags,
                                        SPropProblemArray** problems) override {
    if (problems != nullptr)
      *problems = nullptr;
    if (tags == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    PropBag& bag = Bag();
    std::vector<SPropProblem> failed;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      if (bag.erase(static_cast<uint16_t>(PROP_ID(tags->aulPropTag[i]))) == 0) {
        failed.push_back({i, tags->aulPropTag[i], MAPI_E_NOT_FOUND});
      }
    }
    return ReportProblems(failed, problems);
  }

  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, const IID*, SPropTagArray*, ULONG_PTR, IMAPIProgress*,
                                   const IID*, void*, ULONG, SPropProblemArray**) override {
    return stub::NotDone("IMAPIProp::CopyTo", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE CopyProps(SPropTagArray*, ULONG_PTR, IMAPIProgress*, const IID*, void*,
                                      ULONG, SPropProblemArray**) override {
    return stub::NotDone("IMAPIProp::CopyProps", MAPI_E_NO_SUPPORT);
  }

  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(SPropTagArray** tags, GUID* guid, ULONG flags,
                                            ULONG* count, MAPINAMEID*** names) override;
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags,
                                            SPropTagArray** tags) override;

 protected:
  // Finds this object's bag in the model, or null when the object no longer exists there.
  virtual std::function<PropBag*()> Locator() const = 0;
  PropBag& Bag() {
    PropBag* bag = Locator()();
    return bag != nullptr ? *bag : orphan_;
  }

  // Opens a property as a stream: reading gives its value, writing replaces it.
  HRESULT OpenValueStream(ULONG tag, ULONG flags, IUnknown** object) {
    PropBag& bag = Bag();
    uint16_t id = static_cast<uint16_t>(PROP_ID(tag));
    auto it = bag.find(id);
    bool create = (flags & MAPI_CREATE) != 0;
    if (it == bag.end() && !create)
      return MAPI_E_NOT_FOUND;
    ULONG type = PROP_TYPE(tag);
    if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE) {
      return MAPI_E_INTERFACE_NOT_SUPPORTED;
    }
    // The stream reads the value's own bytes, shared: a body or attachment is not copied.
    buffer::SharedBytes initial =
        it != bag.end() && !create ? it->second.data : buffer::SharedBytes();
    std::function<void(const buffer::SharedBytes&)> sink;
    if (flags & (MAPI_MODIFY | MAPI_CREATE)) {
      // The object may be gone before the stream is written back: find the bag again then.
      std::function<PropBag*()> locate = Locator();
      sink = [locate, tag](const buffer::SharedBytes& data) {
        PropBag* target = locate();
        if (target == nullptr)
          return;
        PropValue value;
        value.tag = tag;
        // A string's stream may carry its terminator.
        size_t unit = PROP_TYPE(tag) == PT_UNICODE ? 2 : PROP_TYPE(tag) == PT_STRING8 ? 1 : 0;
        size_t length = data.size();
        while (unit != 0 && length >= unit &&
               data.str().find_first_not_of('\0', length - unit) == std::string::npos) {
          length -= unit;
        }
        value.data =
            length == data.size() ? data : buffer::SharedBytes(data.str().substr(0, length));
        (*target)[static_cast<uint16_t>(PROP_ID(tag))] = std::move(value);
      };
    }
    *object = NewPropertyStream(std::move(initial), std::move(sink));
    return *object != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  static HRESULT ReportProblems(const std::vector<SPropProblem>& failed,
                                SPropProblemArray** problems) {
    if (failed.empty() || problems == nullptr)
      return S_OK;
    SPropProblemArray* array = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropProblemArray(failed.size())),
                           reinterpret_cast<void**>(&array)) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    array->cProblem = static_cast<ULONG>(failed.size());
    for (size_t i = 0; i < failed.size(); ++i)
      array->aProblem[i] = failed[i];
    *problems = array;
    return S_OK;
  }

  std::shared_ptr<MessageFile> file_;
  PropBag orphan_;  // the bag of an attachment that was deleted under its object
};

// Named properties live in the top-level message and map to IDs 0x8000 + their index.
constexpr ULONG FirstNamedId = 0x8000;

inline bool SameNamedProperty(const NamedProperty& stored, const MAPINAMEID& asked) {
  if (asked.lpguid == nullptr || stored.guid != *asked.lpguid)
    return false;
  if (asked.ulKind == MNID_ID)
    return !stored.isString && stored.id == static_cast<ULONG>(asked.Kind.lID);
  return stored.isString && asked.Kind.lpwstrName != nullptr &&
         stored.name == std::u16string(asked.Kind.lpwstrName);
}

template <typename Interface, const IID&... Answers>
HRESULT PropObject<Interface, Answers...>::GetIDsFromNames(ULONG count, MAPINAMEID** names,
                                                           ULONG flags, SPropTagArray** tags) {
  if (tags == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  std::vector<NamedProperty>& known = file_->message->names;
  bool all = count == 0 || names == nullptr;
  size_t total = all ? known.size() : count;
  SPropTagArray* array = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(total + 1)),
                         reinterpret_cast<void**>(&array)) != S_OK) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  array->cValues = static_cast<ULONG>(total);
  bool missing = false;
  for (size_t i = 0; i < total; ++i) {
    size_t index = all ? i : known.size();
    for (size_t k = 0; !all && names[i] != nullptr && k < known.size(); ++k) {
      if (SameNamedProperty(known[k], *names[i]))
        index = k;
    }
    if (index == known.size() && !all && names[i] != nullptr && names[i]->lpguid != nullptr &&
        (flags & MAPI_CREATE) && known.size() < 0x7FFF) {
      NamedProperty added;
      added.guid = *names[i]->lpguid;
      added.isString = names[i]->ulKind == MNID_STRING;
      if (added.isString) {
        added.name = names[i]->Kind.lpwstrName != nullptr ? names[i]->Kind.lpwstrName : u"";
      } else {
        added.id = static_cast<ULONG>(names[i]->Kind.lID);
      }
      known.push_back(added);
    }
    if (index < known.size()) {
      array->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, FirstNamedId + index);
    } else {
      array->aulPropTag[i] = PROP_TAG(PT_ERROR, 0);
      missing = true;
    }
  }
  *tags = array;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

template <typename Interface, const IID&... Answers>
HRESULT PropObject<Interface, Answers...>::GetNamesFromIDs(SPropTagArray** tags, GUID* guid,
                                                           ULONG flags, ULONG* count,
                                                           MAPINAMEID*** names) {
  if (tags == nullptr || count == nullptr || names == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  const std::vector<NamedProperty>& known = file_->message->names;
  std::vector<ULONG> ids;
  if (*tags == nullptr) {
    for (size_t k = 0; k < known.size(); ++k) {
      if (guid == nullptr || known[k].guid == *guid)
        ids.push_back(PROP_TAG(PT_UNSPECIFIED, FirstNamedId + k));
    }
  } else {
    ids.assign((*tags)->aulPropTag, (*tags)->aulPropTag + (*tags)->cValues);
  }
  MAPINAMEID** array = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(MAPINAMEID*) * (ids.size() + 1)),
                         reinterpret_cast<void**>(&array)) != S_OK) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  bool missing = false;
  for (size_t i = 0; i < ids.size(); ++i) {
    array[i] = nullptr;
    ULONG id = PROP_ID(ids[i]);
    if (id < FirstNamedId || id - FirstNamedId >= known.size()) {
      missing = true;
      continue;
    }
    const NamedProperty& named = known[id - FirstNamedId];
    MAPINAMEID* entry = nullptr;
    GUID* entryGuid = nullptr;
    if (MAPIAllocateMore(sizeof(MAPINAMEID), array, reinterpret_cast<void**>(&entry)) != S_OK ||
        MAPIAllocateMore(sizeof(GUID), array, reinterpret_cast<void**>(&entryGuid)) != S_OK) {
      MAPIFreeBuffer(array);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *entryGuid = named.guid;
    entry->lpguid = entryGuid;
    entry->ulKind = named.isString ? MNID_STRING : MNID_ID;
    if (named.isString) {
      size_t bytes = (named.name.size() + 1) * sizeof(WCHAR);
      void* text = nullptr;
      if (MAPIAllocateMore(static_cast<ULONG>(bytes), array, &text) != S_OK) {
        MAPIFreeBuffer(array);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      std::memcpy(text, named.name.c_str(), bytes);
      entry->Kind.lpwstrName = static_cast<WCHAR*>(text);
    } else {
      entry->Kind.lID = static_cast<LONG>(named.id);
    }
    array[i] = entry;
  }
  *count = static_cast<ULONG>(ids.size());
  *names = array;
  (void)flags;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_PROP_OBJECT_H_
