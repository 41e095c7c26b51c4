// Test support: runs the zarvo binary and captures its exit status and output.
#ifndef ZARVO_CLIENT_RUN_ZARVO_H_
#define ZARVO_CLIENT_RUN_ZARVO_H_

#include <string>
#include <vector>

namespace client {

struct RunResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the zarvo binary built beside the tests with `args`.
RunResult RunZarvo(const std::vector<std::string>& args);
// The same as the user `uid` when the tests run as root (as themselves otherwise): what a
// user who is not root may not do is then refused to zarvo.
RunResult RunZarvoAs(unsigned uid, const std::vector<std::string>& args);

// The path of the zarvo binary.
std::string ZarvoBinary();

// Splits output into lines, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

}  // namespace client

#endif  // ZARVO_CLIENT_RUN_ZARVO_H_
