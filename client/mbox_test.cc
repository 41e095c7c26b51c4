#include "client/mbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/header_text.h"

namespace {

// What the reader gives for `mbox` read in blocks of `block` bytes, one entry per step: a
// message as it is, "<empty N>" or "<missing N>" for an odd message N, "<not mbox>" or
// "<failed N: why>" for the end of reading.
std::vector<std::string> Read(const std::string& mbox, size_t block) {
  size_t at = 0;
  client::MboxReader reader(
      [&](char* buffer, size_t want, std::string*) -> long {
        size_t n = std::min(want, mbox.size() - at);
        std::memcpy(buffer, mbox.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      block);
  std::vector<std::string> steps;
  std::string message, error;
  while (true) {
    client::MboxReader::Step step = reader.Next(&message, &error);
    std::string n = std::to_string(reader.Number());
    if (step == client::MboxReader::Step::End)
      break;
    if (step == client::MboxReader::Step::Message) {
      steps.push_back(message);
    } else if (step == client::MboxReader::Step::Odd) {
      steps.push_back(error.rfind("is empty", 0) == 0     ? "<empty " + n + ">"
                      : error.rfind("is missing", 0) == 0 ? "<missing " + n + ">"
                                                          : "<odd " + n + ": " + error + ">");
    } else {
      steps.push_back(error.rfind("not an mbox file", 0) == 0
                          ? "<not mbox>"
                          : "<failed " + n + ": " + error + ">");
      EXPECT_EQ(reader.Next(&message, &error), client::MboxReader::Step::End);
      break;
    }
  }
  // All of it was read, but for a file found to be no mbox by its first bytes.
  if (steps.empty() || steps.back() != "<not mbox>") {
    EXPECT_EQ(reader.BytesRead(), mbox.size());
  }
  return steps;
}

// Each message starts after a separator line that follows an empty line; the empty line that
// ends a message belongs to the mbox, also after the last message, while a message's own
// empty lines before it stay; ">From " lines lose one '>'. The same whatever blocks the file
// comes in, a line or a separator falling across two of them.
TEST(MboxTest, SplitsAtSeparatorsAfterEmptyLinesInBlocksOfAnySize) {
  struct Case {
    std::string mbox;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"From ada@example.org Tue Dec  1 09:15:00 2026\n"
       "Subject: one\n\nHello,\nFrom here on, a line starting with From inside a paragraph.\n"
       ">From quoted\n>>From twice\n>From\n> From\n\n"
       "From bob@example.org Tue Dec  1 10:00:00 2026\n"
       "Subject: two\n\nbody two\n",
       {"Subject: one\n\nHello,\nFrom here on, a line starting with From inside a paragraph.\n"
        "From quoted\n>From twice\n>From\n> From\n",
        "Subject: two\n\nbody two\n"}},
      {"From a\nSubject: x\n\nb\n\nFrom b\nSubject: y\n\nc\n\n",
       {"Subject: x\n\nb\n", "Subject: y\n\nc\n"}},
      {"From a\nSubject: x\n\nb\n", {"Subject: x\n\nb\n"}},
      {"From a\nSubject: x\n\nb\n\n\n\nFrom b\nSubject: y\n\nc\n\n\n",
       {"Subject: x\n\nb\n\n\n", "Subject: y\n\nc\n\n"}},
      {"From a\nSubject: x\n\nno line feed", {"Subject: x\n\nno line feed"}},
      {"From a\nSubject: x\n\n>From at the end", {"Subject: x\n\nFrom at the end"}},
      {"From a\r\nSubject: x\r\n\r\nb\r\n\r\nFrom b\r\nSubject: y\r\n",
       {"Subject: x\r\n\r\nb\r\n", "Subject: y\r\n"}},
      {"From a\r\nSubject: x\r\n\r\nb\r\n\r\n", {"Subject: x\r\n\r\nb\r\n"}},
      {"From a\nSubject: x\r\n\nFrom b\nS: y\n", {"Subject: x\r\n", "S: y\n"}},
      // The first line of a message is never a separator, nor is a line after one that only
      // looks empty.
      {"From a\nFrom b\nS: y\n", {"From b\nS: y\n"}},
      {"From a\nS: x\n \nFrom b\n", {"S: x\n \nFrom b\n"}},
      {"From a\nS: x\n\rFrom b\n", {"S: x\n\rFrom b\n"}},
      {"From a\nS: x\n\nFrom\tb\n", {"S: x\n\nFrom\tb\n"}},
      // A long separator line and a long message line.
      {"From " + std::string(700, 's') + "\nS: " + std::string(900, 'x') + "\n\nFrom b\nS: y\n",
       {"S: " + std::string(900, 'x') + "\n", "S: y\n"}},
  };
  for (const Case& c : cases) {
    for (size_t block : {1, 2, 3, 5, 7, 64, 1 << 16}) {
      SCOPED_TRACE(c.mbox.substr(0, 80) + " in blocks of " + std::to_string(block));
      EXPECT_EQ(Read(c.mbox, block), c.steps);
    }
  }
}

// A file that is no mbox gives nothing; an empty message, or a file cut off after a separator,
// is said in its place, and the messages around it come through.
TEST(MboxTest, OddAndTruncatedFilesAreSaidWhereTheyAreOdd) {
  struct Case {
    std::string mbox;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"Subject: x\n\nbody\n", {"<not mbox>"}},
      {"", {"<not mbox>"}},
      {"From", {"<not mbox>"}},
      {"\xEF\xBB\xBF"
       "From a\nS: x\n",
       {"<not mbox>"}},
      {"From a\n", {"<missing 1>"}},
      {"From a", {"<missing 1>"}},
      {"From a\n\n\nFrom b\nS: y\n", {"<empty 1>", "S: y\n"}},
      {"From a\nS: x\n\nFrom b\n\r\n\nFrom c\nS: z\n", {"S: x\n", "<empty 2>", "S: z\n"}},
      {"From a\nS: x\n\nFrom b", {"S: x\n", "<missing 2>"}},
      {"From a\nS: x\n\nFrom b\n", {"S: x\n", "<missing 2>"}},
      // Cut inside a message: what there is of it, as it is.
      {"From a\nS: x\n\nFrom b\nS: y\n\nhalf a li", {"S: x\n", "S: y\n\nhalf a li"}},
  };
  for (const Case& c : cases) {
    for (size_t block : {1, 3, 1 << 16}) {
      SCOPED_TRACE(c.mbox + " in blocks of " + std::to_string(block));
      EXPECT_EQ(Read(c.mbox, block), c.steps);
    }
  }
}

// A read error ends the reading there: the messages before it came through, the one under way
// is not given.
TEST(MboxTest, AReadErrorEndsTheReadingAfterTheMessagesBeforeIt) {
  const std::string mbox = "From a\nS: x\n\nFrom b\nS: y\n\nFrom c\nS: z\n";
  size_t at = 0;
  client::MboxReader reader(
      [&](char* buffer, size_t want, std::string* error) -> long {
        if (at >= 24) {
          *error = "mail.mbox: read error: Input/output error";
          return -1;
        }
        size_t n = std::min({want, mbox.size() - at, size_t{4}});
        std::memcpy(buffer, mbox.data() + at, n);
        at += n;
        return static_cast<long>(n);
      },
      8);
  std::string message, error;
  ASSERT_EQ(reader.Next(&message, &error), client::MboxReader::Step::Message);
  EXPECT_EQ(message, "S: x\n");
  EXPECT_EQ(reader.Number(), 1u);
  ASSERT_EQ(reader.Next(&message, &error), client::MboxReader::Step::Failed);
  EXPECT_EQ(error, "mail.mbox: read error: Input/output error");
  EXPECT_EQ(reader.Number(), 2u);
  EXPECT_EQ(reader.BytesRead(), 24u);
  EXPECT_EQ(reader.Next(&message, &error), client::MboxReader::Step::End);
}

TEST(MboxTest, RecognisesTheStartOfAMessage) {
  std::string reason;
  EXPECT_TRUE(client::LooksLikeMessage("Subject: x\n\nbody", &reason));
  EXPECT_TRUE(client::LooksLikeMessage("From a@b Tue Dec 1\nSubject: x\n", &reason));
  EXPECT_TRUE(client::LooksLikeMessage("\xEF\xBB\xBFSubject: x\n\nbody", &reason));
  EXPECT_FALSE(client::LooksLikeMessage("Hello world: not a header\n", &reason));
  EXPECT_FALSE(client::LooksLikeMessage(": no name\n", &reason));
  EXPECT_FALSE(client::LooksLikeMessage("no colon at all\nSubject: late\n", &reason));
  // Blanks before the colon are an old form every reader takes; an odd line after the first
  // field does not end the header.
  EXPECT_TRUE(client::LooksLikeMessage("Subject : x\nwrapped line\n\nbody", &reason));
  EXPECT_FALSE(client::LooksLikeMessage(" : x\n", &reason));
  EXPECT_FALSE(client::LooksLikeMessage("X Bad: y\n", &reason));
  EXPECT_EQ(client::WithoutEnvelopeLine("From a@b x\nSubject: y\n"), "Subject: y\n");
  EXPECT_EQ(client::WithoutEnvelopeLine("From a@b x"), "");
}

// A large real header (thousands of recipients, a long trace) is stored; only a header past
// 6 MB, which no mail system passes on, is refused.
TEST(MboxTest, HeadersOver6MbAreRefused) {
  std::string reason;
  auto mail = [](size_t header, const char* end) {
    return "X: " + std::string(header - 4, 'h') + "\n" + end + "a body as long as it likes" +
           std::string(1 << 20, 'b');
  };
  EXPECT_TRUE(client::HeaderWithinLimit(mail(300 << 10, "\r\n"), &reason));
  EXPECT_TRUE(client::HeaderWithinLimit(mail(4 << 20, "\n"), &reason));
  EXPECT_TRUE(client::HeaderWithinLimit(mail(mail::MaxHeaderBlock, "\n"), &reason));
  EXPECT_TRUE(client::HeaderWithinLimit(mail(mail::MaxHeaderBlock, "\r\n"), &reason));
  EXPECT_FALSE(client::HeaderWithinLimit(mail(mail::MaxHeaderBlock + 1, "\n"), &reason));
  EXPECT_NE(reason.find("over 6 MB"), std::string::npos);
  // No empty line: the whole text is header.
  EXPECT_FALSE(client::HeaderWithinLimit(std::string(mail::MaxHeaderBlock + 1, 'h'), &reason));
}

}  // namespace
