// Every input kept under fuzz/regressions/<target>/ goes through the same body as the fuzz
// target it belongs to: the inputs the fuzzers found a fault with, and for each target one that
// its first refusal lets through. Under `make test SANITIZE=1` a fault that comes back shows as
// the sanitizer report it first gave (a leak, at exit).
//
// Replaying an input proves something only if the input still reaches the code it was saved
// for: one that the target now turns away at its door would pass whatever that code does. So
// every saved input must be taken past its target's first refusal, every target must keep at
// least one, and each target must refuse an input that is not of its kind, which shows that its
// answer tells the two apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/fuzz_bodies.h"

namespace {

namespace fs = std::filesystem;

const char* Name(fuzzing::Reach reach) {
  return reach == fuzzing::Reach::Taken ? "taken" : "refused";
}

fuzzing::Reach Replay(const fuzzing::Target& target, const std::string& input) {
  return target.body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(FuzzRegressionTest, EveryFindingReplaysCleanly) {
  // For each target, bytes that it turns away at its first refusal. MIME text with more
  // possible delimiter lines than one run takes is passed over before the converter.
  std::string delimiters;
  for (int i = 0; i <= 10000; ++i)
    delimiters += "--\n";
  const std::map<std::string, std::string> refused = {
      {"msg_read", "no compound file"},
      {"msg_to_mime", "no compound file"},
      {"msg_struct", "no compound file"},
      {"mime_to_msg", delimiters},
      {"rtf", "{\\rtf1 plain RTF, not compressed}"},
      {"mail_store", "a line of text and no header"},
      {"tnef", "no TNEF stream"},
      {"ical", "no calendar"},
  };
  fs::path root = fs::path(ZARVO_SOURCE_DIR) / "fuzz" / "regressions";
  for (const fuzzing::Target& target : fuzzing::Targets()) {
    SCOPED_TRACE(target.name);
    auto other = refused.find(target.name);
    ASSERT_NE(other, refused.end()) << "no refused input for " << target.name;
    EXPECT_STREQ(Name(Replay(target, other->second)), "refused") << other->second;

    fs::path folder = root / target.name;
    int replayed = 0;
    if (fs::is_directory(folder)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        EXPECT_STREQ(Name(Replay(target, bytes.str())), "taken")
            << "the input no longer gets past the target's first refusal";
        ++replayed;
      }
    }
    EXPECT_GT(replayed, 0) << "no saved input under " << folder;
  }
}

}  // namespace
