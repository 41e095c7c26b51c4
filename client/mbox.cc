// Reading an mbox message by message, and a first check of RFC 822 text. The reader works
// line by line on the message it builds: each line is appended as its bytes arrive, and once
// its first bytes show a separator after an empty line, the message before it is complete.
#include "client/mbox.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/common/header_text.h"

namespace client {
namespace {

constexpr char Separator[] = "From ";
constexpr size_t SeparatorLength = sizeof(Separator) - 1;

bool IsSeparator(const std::string& content, size_t lineStart) {
  return content.compare(lineStart, SeparatorLength, Separator) == 0;
}

}  // namespace

MboxReader::MboxReader(Source source, size_t blockSize)
    : source_(std::move(source)), block_(std::max<size_t>(blockSize, 1), '\0') {}

bool MboxReader::Fill(std::string* failed) {
  if (blockPos_ < blockEnd_)
    return true;
  long n = source_(&block_[0], block_.size(), failed);
  if (n <= 0) {
    if (n < 0 && failed->empty())
      *failed = "read error";
    return false;
  }
  blockPos_ = 0;
  blockEnd_ = static_cast<size_t>(n);
  bytesRead_ += blockEnd_;
  return true;
}

bool MboxReader::LineIsSeparator() const {
  return lastLineStart_ != std::string::npos && lastLineEmpty_ &&
         message_.size() - lineStart_ >= SeparatorLength && IsSeparator(message_, lineStart_);
}

void MboxReader::EndLine() {
  size_t arrows = lineStart_;
  while (arrows < message_.size() && message_[arrows] == '>')
    ++arrows;
  if (arrows > lineStart_ && IsSeparator(message_, arrows))
    message_.erase(lineStart_, 1);
  size_t length = message_.size() - lineStart_;
  lastLineEmpty_ = (length == 1 && message_[lineStart_] == '\n') ||
                   (length == 2 && message_.compare(lineStart_, 2, "\r\n") == 0);
  lastLineStart_ = lineStart_;
  lineStart_ = message_.size();
}

MboxReader::Step MboxReader::Finish(bool dropLastLine, bool atEnd, std::string* message,
                                    std::string* error) {
  given_ = number_;
  bool nothing = message_.empty();
  if (dropLastLine && lastLineStart_ != std::string::npos)
    message_.resize(lastLineStart_);
  std::string text;
  text.swap(message_);
  lineStart_ = 0;
  lastLineStart_ = std::string::npos;
  lastLineEmpty_ = false;
  if (nothing && atEnd) {
    *error = "is missing: the file ends after its separator line";
    return Step::Odd;
  }
  if (text.find_first_not_of("\r\n") == std::string::npos) {
    *error = "is empty: only line ends follow its separator line";
    return Step::Odd;
  }
  *message = std::move(text);
  return Step::Message;
}

MboxReader::Step MboxReader::Next(std::string* message, std::string* error) {
  if (done_)
    return Step::End;
  std::string failed;
  if (!started_) {
    // The first line must be a separator; a file too short to hold one is no mbox either.
    std::string head;
    while (head.size() < SeparatorLength && Fill(&failed)) {
      size_t n = std::min(SeparatorLength - head.size(), blockEnd_ - blockPos_);
      head.append(block_, blockPos_, n);
      blockPos_ += n;
    }
    if (failed.empty() && head != Separator)
      failed = "not an mbox file: the first line is not a \"From \" separator";
    if (!failed.empty()) {
      done_ = true;
      *error = failed;
      return Step::Failed;
    }
    started_ = true;
    skipping_ = true;
    number_ = 1;
  }
  while (true) {
    if (!Fill(&failed)) {
      done_ = true;
      if (!failed.empty()) {
        given_ = number_;
        *error = failed;
        return Step::Failed;
      }
      // The last message ends with the input, its last line perhaps without a line feed.
      if (message_.size() > lineStart_)
        EndLine();
      return Finish(lastLineEmpty_, true, message, error);
    }
    const char* begin = block_.data() + blockPos_;
    size_t available = blockEnd_ - blockPos_;
    const char* lineEnd = static_cast<const char*>(std::memchr(begin, '\n', available));
    size_t take = lineEnd == nullptr ? available : static_cast<size_t>(lineEnd - begin) + 1;
    blockPos_ += take;
    if (skipping_) {
      skipping_ = lineEnd == nullptr;
      continue;
    }
    message_.append(begin, take);
    if (LineIsSeparator()) {
      // The separator and the empty line before it belong to the mbox, not to the message.
      message_.resize(lineStart_);
      skipping_ = lineEnd == nullptr;
      Step step = Finish(true, false, message, error);
      ++number_;
      return step;
    }
    if (lineEnd != nullptr)
      EndLine();
  }
}

std::string WithoutEnvelopeLine(std::string text) {
  if (IsSeparator(text, 0))
    text.erase(0, std::min(text.find('\n'), text.size() - 1) + 1);
  return text;
}

bool LooksLikeMessage(const std::string& text, std::string* reason) {
  if (text.empty()) {
    *reason = "the file is empty";
    return false;
  }
  // A byte-order mark an editor saved before the first field is no part of the message.
  size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  size_t start = IsSeparator(text, begin) ? text.find('\n', begin) : begin;
  if (start == std::string::npos) {
    *reason = "the file holds no header";
    return false;
  }
  if (start != begin)
    ++start;
  // A name of printable characters; blanks may stand between it and the colon (an old form
  // that the store, the converter and GMime all read as a field).
  if (mail::FieldColon(text, start) == std::string::npos) {
    *reason = "the first line is not a header field (\"Name: value\")";
    return false;
  }
  return true;
}

bool HeaderWithinLimit(const std::string& text, std::string* reason) {
  if (mail::HeaderBlockSize(text) <= mail::MaxHeaderBlock)
    return true;
  *reason = "its header is over 6 MB, more than any mail system passes on";
  return false;
}

}  // namespace client
