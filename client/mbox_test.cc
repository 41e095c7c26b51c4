#include "client/mbox.h"

#include <gtest/gtest.h>

#include "platform/common/header_text.h"

namespace {

TEST(MboxTest, SplitsAtSeparatorsAfterBlankLinesAndUnquotesFromLines) {
  const std::string mbox =
      "From ada@example.org Tue Dec  1 09:15:00 2026\n"
      "Subject: one\n\nHello,\nFrom here on, a line starting with From inside a paragraph.\n"
      ">From quoted\n>>From twice\n\n"
      "From bob@example.org Tue Dec  1 10:00:00 2026\n"
      "Subject: two\n\nbody two\n";
  std::vector<std::string> messages;
  std::string error;
  ASSERT_TRUE(client::SplitMbox(mbox, &messages, &error)) << error;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "Subject: one\n\nHello,\nFrom here on, a line starting with From inside a paragraph.\n"
            "From quoted\n>From twice\n");
  EXPECT_EQ(messages[1], "Subject: two\n\nbody two\n");
}

// The empty line that ends a message belongs to the mbox, also after the last message; a
// message's own empty lines before it stay.
TEST(MboxTest, TheEmptyLineAfterEachMessageIsNotPartOfIt) {
  struct Case {
    std::string mbox;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"From a\nSubject: x\n\nb\n\nFrom b\nSubject: y\n\nc\n\n",
       {"Subject: x\n\nb\n", "Subject: y\n\nc\n"}},
      {"From a\nSubject: x\n\nb\n", {"Subject: x\n\nb\n"}},
      {"From a\nSubject: x\n\nb\n\n\n\nFrom b\nSubject: y\n\nc\n\n\n",
       {"Subject: x\n\nb\n\n\n", "Subject: y\n\nc\n\n"}},
      {"From a\nSubject: x\n\nno line feed", {"Subject: x\n\nno line feed"}},
      {"From a\r\nSubject: x\r\n\r\nb\r\n\r\nFrom b\r\nSubject: y\r\n",
       {"Subject: x\r\n\r\nb\r\n", "Subject: y\r\n"}},
      {"From a\r\nSubject: x\r\n\r\nb\r\n\r\n", {"Subject: x\r\n\r\nb\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mbox);
    std::vector<std::string> messages;
    std::string error;
    ASSERT_TRUE(client::SplitMbox(c.mbox, &messages, &error)) << error;
    EXPECT_EQ(messages, c.messages);
  }
}

TEST(MboxTest, RefusesFilesThatAreNotMboxes) {
  std::vector<std::string> messages;
  std::string error;
  for (const char* bad : {"Subject: x\n\nbody\n", "", "From a\n", "From a\n\n\nFrom b\nS: y\n",
                          "From a\nS: x\n\nFrom b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(client::SplitMbox(bad, &messages, &error));
    EXPECT_FALSE(error.empty());
  }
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
