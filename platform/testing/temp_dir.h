// A temporary folder for one test, removed with everything in it at the end; and reading a
// file, or what a command prints, whole.
#ifndef ZARVO_PLATFORM_TESTING_TEMP_DIR_H_
#define ZARVO_PLATFORM_TESTING_TEMP_DIR_H_

#include <string>

namespace testhost {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;
  // Writes `content` to the file `name` in the folder; returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// TMPDIR pointed at a folder of its own (made in `dir`) for its lifetime, then as it was: for
// tests that check what a run leaves among the temporary files.
class PrivateTmpDir {
 public:
  explicit PrivateTmpDir(const TempDir& dir);
  ~PrivateTmpDir();
  PrivateTmpDir(const PrivateTmpDir&) = delete;
  PrivateTmpDir& operator=(const PrivateTmpDir&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool hadPrevious_ = false;
  std::string previous_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// What `command`, run by the shell, writes to its standard output; "" when it cannot be run.
std::string RunCommand(const std::string& command);

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_TEMP_DIR_H_
