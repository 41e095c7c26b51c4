// Work run in a child process under a time limit.
#include "platform/testing/bounded_run.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testhost {

bool RunWithin(unsigned seconds, const std::function<std::string()>& work, std::string* out) {
  out->clear();
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0)
    return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  if (pid == 0) {
    close(pipeEnds[0]);
    alarm(seconds * BuildSlowdown);  // its default action ends the child
    std::string result = work();
    for (size_t done = 0; done < result.size();) {
      ssize_t n = write(pipeEnds[1], result.data() + done, result.size() - done);
      if (n <= 0)
        _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);  // no exit handlers or destructors of the parent's objects in the copy
  }
  close(pipeEnds[1]);
  char buffer[65536];
  while (true) {
    ssize_t n = read(pipeEnds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testhost
