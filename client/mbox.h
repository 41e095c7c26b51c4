// Reading an mbox file message by message, and a first check of RFC 822 text.
#ifndef ZARVO_CLIENT_MBOX_H_
#define ZARVO_CLIENT_MBOX_H_

#include <cstddef>
#include <functional>
#include <string>

namespace client {

// Gives the messages of an mbox one at a time, reading its bytes in blocks of a fixed size:
// what it holds is that block and the message being read, never the rest of the file, so an
// mbox of any size takes the memory of its largest message. A single message is read whole
// (one message may legitimately be large: an attachment of hundreds of MB).
//
// Each message starts after a "From " separator line: the first line of the file, or a line
// that follows an empty line ("\n" or "\r\n"). The separator is dropped, as is the empty line
// that ends each message (the last one too, when there is one), and ">From " quoting (any
// number of '>') loses one '>'.
class MboxReader {
 public:
  // Reads up to `size` bytes into `buffer`: the number read, 0 at the end of the input, or -1
  // with *error set.
  using Source = std::function<long(char* buffer, size_t size, std::string* error)>;

  // `blockSize`: how much is asked of `source` at a time (at least 1).
  explicit MboxReader(Source source, size_t blockSize = 256 << 10);

  enum class Step {
    Message,  // *message holds the next message
    Odd,      // message Number() holds nothing: *error says so as the rest of a sentence that
              // names it ("is empty: ..."); the messages after it follow
    End,      // the mbox ended
    Failed,   // *error says why no more can be read: the input is no mbox (its first line is
              // no separator) or could not be read
  };
  // The next message or what is wrong with it. After End or Failed, every call gives End.
  Step Next(std::string* message, std::string* error);

  // The number of the message last given (1 for the first), counting odd ones.
  size_t Number() const { return given_; }
  // How many bytes were taken from the source so far.
  size_t BytesRead() const { return bytesRead_; }

 private:
  // Makes sure at least one byte waits in the block, reading the next one when it is used up;
  // false at the end of the input or on a read error (*failed then holds why).
  bool Fill(std::string* failed);
  // Whether the line being read (from lineStart_ in message_) is known to be a separator.
  bool LineIsSeparator() const;
  // Ends the line being read: unquotes it and remembers whether it was empty.
  void EndLine();
  // Gives out message_ (without its last line when `dropLastLine`), or says why it holds
  // nothing; message_ starts afresh.
  Step Finish(bool dropLastLine, bool atEnd, std::string* message, std::string* error);

  Source source_;
  std::string block_;
  size_t blockPos_ = 0;    // the first byte of block_ not yet taken
  size_t blockEnd_ = 0;    // the bytes of block_ that hold input
  size_t bytesRead_ = 0;   // bytes taken from the source
  bool started_ = false;   // the first separator was read
  bool done_ = false;      // End or Failed was given
  bool skipping_ = false;  // the rest of a separator line is being skipped
  size_t number_ = 0;      // messages begun
  size_t given_ = 0;       // the number of the message last given
  std::string message_;    // the message being read, up to and with the line being read
  size_t lineStart_ = 0;   // where the line being read starts in message_
  size_t lastLineStart_ = std::string::npos;  // where the line before it starts (none: npos)
  bool lastLineEmpty_ = false;                // whether that line was "\n" or "\r\n"
};

// Whether `text` starts like an RFC 822 message: a header field "Name: value" (blanks may
// stand before the colon) on its first line, after a UTF-8 byte-order mark and an mbox "From "
// line if there are. Lines after it that are no field do not matter: the header runs to the
// empty line. *reason says why not.
bool LooksLikeMessage(const std::string& text, std::string* reason);

// Whether the header block of `text` (up to its first empty line) is at most
// mail::MaxHeaderBlock (6 MB), the bound the exporter holds to too. A larger header is crafted;
// keeping each of its fields as an item would take several times its size. *reason says why
// not.
bool HeaderWithinLimit(const std::string& text, std::string* reason);

// `text` without a leading mbox "From " line.
std::string WithoutEnvelopeLine(std::string text);

}  // namespace client

#endif  // ZARVO_CLIENT_MBOX_H_
