// Temporary folders for tests.
#include "platform/testing/temp_dir.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testhost {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must sit in a writable
  // std::string; if mkdtemp fails, path_ keeps the pattern unreplaced.
  std::string pattern = (std::filesystem::temp_directory_path() / "zarvo-test-XXXXXX").string();
  char* made = mkdtemp(&pattern[0]);
  path_ = made != nullptr ? made : pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const {
  return path_ + "/" + name;
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string path = File(name);
  // The temporary stream is destroyed at the end of this statement, so the content is flushed and
  // the file closed before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t n;
  // Reads in 4 KiB chunks until fread returns 0, at the end of the output or on error; the exit
  // status from pclose is discarded.
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

PrivateTmpDir::PrivateTmpDir(const TempDir& dir) : path_(dir.File("tmp")) {
  // The value is copied at once, because the pointer getenv returns need not stay valid after the
  // setenv below.
  if (const char* previous = std::getenv("TMPDIR")) {
    hadPrevious_ = true;
    previous_ = previous;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path_, ignored);
  ::setenv("TMPDIR", path_.c_str(), 1);
}

PrivateTmpDir::~PrivateTmpDir() {
  if (hadPrevious_)
    ::setenv("TMPDIR", previous_.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace testhost
