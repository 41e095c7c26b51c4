// Every input the fuzzers found a fault with, kept under fuzz/regressions/<target>/, goes
// through the same body as the fuzz target that found it. Under `make test SANITIZE=1` a
// fault that comes back shows as the sanitizer report it first gave (a leak, at exit).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_bodies.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressionTest, EveryFindingReplaysCleanly) {
  fs::path root = fs::path(ZARVO_SOURCE_DIR) / "fuzz" / "regressions";
  int replayed = 0;
  for (const fuzzing::Target& target : fuzzing::Targets()) {
    fs::path folder = root / target.name;
    if (!fs::is_directory(folder))
      continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::string input = bytes.str();
      EXPECT_EQ(target.body(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "no regression inputs under " << root;
}

}  // namespace
