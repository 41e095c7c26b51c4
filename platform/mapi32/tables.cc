// Recipient and attachment tables (IMAPITable over a snapshot of rows), and the streams that
// OpenProperty hands out for large values.
#include <algorithm>
#include <cstring>

#include "platform/common/com_object.h"
#include "platform/common/stub.h"
#include "platform/mapi32/imessage.h"
#include "platform/mapi32/props.h"

namespace mapi32 {
namespace {

// Restrictions, sorting, bookmarks, notifications and categories are not done: a message's
// tables are read start to end, as the converter and the filters read them.
class Table final : public com::ComObject<IMAPITable, IID_IMAPITable> {
 public:
  Table(std::vector<PropBag> rows, bool unicode) : rows_(std::move(rows)), unicode_(unicode) {
    // The default columns: every property that any row has, in ID order.
    std::map<uint16_t, ULONG> seen;
    for (const PropBag& row : rows_) {
      for (const auto& entry : row)
        seen.emplace(entry.first, PROP_TAG(PT_UNSPECIFIED, entry.first));
    }
    for (const auto& entry : seen)
      columns_.push_back(entry.second);
  }

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, MAPIERROR** error) override {
    if (error != nullptr)
      *error = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG, IMAPIAdviseSink*, ULONG*) override {
    return stub::NotDone("IMAPITable::Advise", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override {
    return stub::NotDone("IMAPITable::Unadvise", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE GetStatus(ULONG* status, ULONG* type) override {
    if (status != nullptr)
      *status = 0;  // TBLSTAT_COMPLETE
    if (type != nullptr)
      *type = 0;  // TBLTYPE_SNAPSHOT
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColumns(SPropTagArray* columns, ULONG) override {
    if (columns == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryColumns(ULONG, SPropTagArray** columns) override {
    if (columns == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(columns_.size() + 1)),
                           reinterpret_cast<void**>(columns)) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    (*columns)->cValues = static_cast<ULONG>(columns_.size());
    std::copy(columns_.begin(), columns_.end(), (*columns)->aulPropTag);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRowCount(ULONG, ULONG* count) override {
    if (count == nullptr)
      return MAPI_E_INVALID_PARAMETER;
    *count = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SeekRow(ULONG bookmark, LONG count, LONG* sought) override {
    LONG start = bookmark == BOOKMARK_BEGINNING ? 0
                 : bookmark == BOOKMARK_END     ? static_cast<LONG>(rows_.size())
                                                : static_cast<LONG>(position_);
    LONG target = std::clamp<LONG>(start + count, 0, static_cast<LONG>(rows_.size()));
    if (sought != nullptr)
      *sought = target - start;
    position_ = static_cast<size_t>(target);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG numerator, ULONG denominator) override {
    if (denominator == 0)
      return MAPI_E_INVALID_PARAMETER;
    position_ = std::min(rows_.size(), rows_.size() * numerator / denominator);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* row, ULONG* numerator,
                                          ULONG* denominator) override {
    if (row != nullptr)
      *row = static_cast<ULONG>(position_);
    if (numerator != nullptr)
      *numerator = static_cast<ULONG>(position_);
    if (denominator != nullptr)
      *denominator = static_cast<ULONG>(rows_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindRow(SRestriction*, ULONG, ULONG) override {
    return stub::NotDone("IMAPITable::FindRow", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE Restrict(SRestriction*, ULONG) override {
    return stub::NotDone("IMAPITable::Restrict", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE CreateBookmark(ULONG*) override {
    return stub::NotDone("IMAPITable::CreateBookmark", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE FreeBookmark(ULONG) override {
    return stub::NotDone("IMAPITable::FreeBookmark", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE SortTable(SSortOrderSet*, ULONG) override {
    return stub::NotDone("IMAPITable::SortTable", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE QuerySortOrder(SSortOrderSet**) override {
    return stub::NotDone("IMAPITable::QuerySortOrder", MAPI_E_NO_SUPPORT);
  }

  // Each row's values are one MAPIAllocateBuffer block, as FreeProws expects.
  HRESULT STDMETHODCALLTYPE QueryRows(LONG count, ULONG, SRowSet** rows) override {
    if (rows == nullptr || count < 0)
      return MAPI_E_INVALID_PARAMETER;
    size_t take = std::min(rows_.size() - position_, static_cast<size_t>(count));
    SRowSet* set = nullptr;
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(take + 1)),
                           reinterpret_cast<void**>(&set)) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    set->cRows = 0;
    for (size_t r = 0; r < take; ++r) {
      const PropBag& row = rows_[position_ + r];
      SPropValue* values = nullptr;
      ULONG size = static_cast<ULONG>(sizeof(SPropValue) * (columns_.size() + 1));
      if (MAPIAllocateBuffer(size, reinterpret_cast<void**>(&values)) != S_OK) {
        FreeRows(set);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      for (size_t c = 0; c < columns_.size(); ++c) {
        auto it = row.find(static_cast<uint16_t>(PROP_ID(columns_[c])));
        HRESULT hr = it == row.end()
                         ? MAPI_E_NOT_FOUND
                         : ToSPropValue(it->second, columns_[c], unicode_, values, &values[c]);
        if (hr != S_OK) {
          std::memset(&values[c], 0, sizeof(SPropValue));
          values[c].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(columns_[c]));
          values[c].Value.err = MAPI_E_NOT_FOUND;
        }
      }
      set->aRow[r].ulAdrEntryPad = 0;
      set->aRow[r].cValues = static_cast<ULONG>(columns_.size());
      set->aRow[r].lpProps = values;
      set->cRows = static_cast<ULONG>(r + 1);
    }
    position_ += take;
    *rows = set;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ExpandRow(ULONG, BYTE*, ULONG, ULONG, SRowSet**, ULONG*) override {
    return stub::NotDone("IMAPITable::ExpandRow", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE CollapseRow(ULONG, BYTE*, ULONG, ULONG*) override {
    return stub::NotDone("IMAPITable::CollapseRow", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG, ULONG, ULONG* status) override {
    if (status != nullptr)
      *status = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG, ULONG, BYTE*, ULONG*, BYTE**) override {
    return stub::NotDone("IMAPITable::GetCollapseState", MAPI_E_NO_SUPPORT);
  }
  HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG, ULONG, BYTE*, ULONG*) override {
    return stub::NotDone("IMAPITable::SetCollapseState", MAPI_E_NO_SUPPORT);
  }

 private:
  static void FreeRows(SRowSet* set) {
    for (ULONG r = 0; r < set->cRows; ++r)
      MAPIFreeBuffer(set->aRow[r].lpProps);
    MAPIFreeBuffer(set);
  }

  std::vector<PropBag> rows_;
  std::vector<ULONG> columns_;
  size_t position_ = 0;
  bool unicode_;
};

// A memory stream over a property's value; writes go back through the sink.
class PropertyStream final : public com::ComObject<IStream, IID_IStream, IID_ISequentialStream> {
 public:
  PropertyStream(buffer::SharedBytes data, std::function<void(const buffer::SharedBytes&)> sink)
      : data_(std::move(data)), sink_(std::move(sink)) {}
  ~PropertyStream() { Flush(); }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    size_t count = position_ < data_.size() ? std::min<size_t>(size, data_.size() - position_) : 0;
    if (count != 0)
      std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    if (read != nullptr)
      *read = static_cast<ULONG>(count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    if (!sink_)
      return STG_E_ACCESSDENIED;
    std::string& bytes = data_.Mutable();  // the property keeps its value until the flush
    if (bytes.size() < position_ + size)
      bytes.resize(position_ + size);
    if (size != 0)
      std::memcpy(&bytes[position_], data, size);
    position_ += size;
    dirty_ = true;
    if (written != nullptr)
      *written = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    int64_t base = origin == STREAM_SEEK_SET   ? 0
                   : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(position_)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(data_.size())
                                               : -1;
    if (base < 0 || base + move.QuadPart < 0)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(base + move.QuadPart);
    if (position != nullptr)
      position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if (!sink_)
      return STG_E_ACCESSDENIED;
    data_.Mutable().resize(static_cast<size_t>(size.QuadPart));
    dirty_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    size_t count = position_ < data_.size() ? std::min<size_t>(static_cast<size_t>(size.QuadPart),
                                                               data_.size() - position_)
                                            : 0;
    ULONG done = 0;
    HRESULT hr = target->Write(data_.data() + position_, static_cast<ULONG>(count), &done);
    position_ += count;
    if (read != nullptr)
      read->QuadPart = count;
    if (written != nullptr)
      written->QuadPart = done;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    Flush();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  // Ranges are not locked, as in the streams of compound files and memory on Windows.
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr)
      return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override {
    return stub::NotDone("IStream::Clone", E_NOTIMPL);
  }

 private:
  void Flush() {
    if (dirty_ && sink_)
      sink_(data_);
    dirty_ = false;
  }

  buffer::SharedBytes data_;
  size_t position_ = 0;
  bool dirty_ = false;
  std::function<void(const buffer::SharedBytes&)> sink_;
};

}  // namespace

IMAPITable* NewTable(std::vector<PropBag> rows, bool unicode) {
  return new Table(std::move(rows), unicode);
}

IStream* NewPropertyStream(buffer::SharedBytes initial,
                           std::function<void(const buffer::SharedBytes&)> sink) {
  return new PropertyStream(std::move(initial), std::move(sink));
}

}  // namespace mapi32
