// Bytes that copies share until one of them is changed: the content of a compound file's
// streams and of a message's property values. A message file read from disk is held as a tree
// of streams and as the message model read from that tree; with both holding SharedBytes, a
// body of megabytes or a large attachment is in memory once, not once for each.
//
// Reading goes through a const std::string (str(), or the implicit conversion). Assigning a
// whole new string replaces what this holder holds and leaves the others as they are. The one
// way to change bytes in place is Mutable(), which first gives this holder a copy of its own
// when another holder shares them: a change through one holder never shows in another.
//
// Bytes that fit the string's own room (15 or fewer) and are given whole are held in it and
// copied, not shared: a shared buffer would cost a heap block for each of the many small values
// of a message.
//
// Holders of one buffer are used by one thread at a time, as the compound files and messages
// that hold them are.
#ifndef ZARVO_PLATFORM_COMMON_SHARED_BYTES_H_
#define ZARVO_PLATFORM_COMMON_SHARED_BYTES_H_

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace buffer {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Holds `bytes`: move a string in to take it over without a copy. Implicit, so that a string
  // is assigned or passed where SharedBytes is held as it was where a std::string was.
  SharedBytes(std::string bytes) {  // NOLINT(google-explicit-constructor)
    if (bytes.size() <= InlineSize)
      small_ = std::move(bytes);
    else
      bytes_ = std::make_shared<std::string>(std::move(bytes));
  }
  SharedBytes(const char* text)  // NOLINT(google-explicit-constructor)
      : SharedBytes(std::string(text)) {}

  const std::string& str() const { return bytes_ != nullptr ? *bytes_ : small_; }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  char operator[](size_t index) const { return str()[index]; }

  // The bytes, to be changed in place. They are this holder's own: copied first when another
  // holder shares them. Changes through the reference must end before this holder is next
  // copied, or the copy would see them.
  std::string& Mutable() {
    if (bytes_ == nullptr) {
      // What is changed in place may grow large: it moves to a buffer that copies can share.
      bytes_ = std::make_shared<std::string>(std::move(small_));
      small_.clear();
    } else if (bytes_.use_count() > 1) {
      bytes_ = std::make_shared<std::string>(*bytes_);
    }
    return *bytes_;
  }

  // Whether both hold the very same bytes in memory, not merely equal ones.
  bool SharesWith(const SharedBytes& other) const {
    return bytes_ != nullptr && bytes_ == other.bytes_;
  }

 private:
  static constexpr size_t InlineSize = 15;

  std::string small_;                   // the bytes, at most InlineSize, when bytes_ is null
  std::shared_ptr<std::string> bytes_;  // shared bytes, when more than InlineSize
};

inline bool operator==(const SharedBytes& a, const SharedBytes& b) {
  return a.SharesWith(b) || a.str() == b.str();
}
inline bool operator==(const SharedBytes& a, const std::string& b) {
  return a.str() == b;
}
inline bool operator==(const std::string& a, const SharedBytes& b) {
  return a == b.str();
}
inline bool operator==(const SharedBytes& a, const char* b) {
  return a.str() == b;
}
inline bool operator!=(const SharedBytes& a, const SharedBytes& b) {
  return !(a == b);
}
inline bool operator!=(const SharedBytes& a, const std::string& b) {
  return !(a == b);
}
inline bool operator!=(const std::string& a, const SharedBytes& b) {
  return !(a == b);
}
inline bool operator!=(const SharedBytes& a, const char* b) {
  return !(a == b);
}

inline std::ostream& operator<<(std::ostream& out, const SharedBytes& bytes) {
  return out << bytes.str();
}

}  // namespace buffer

#endif  // ZARVO_PLATFORM_COMMON_SHARED_BYTES_H_
