/*
 * Forks a child that execs Xvfb with -displayfd pointing at a pipe, and reads the display number
 * the server writes there. The destructor sends SIGTERM and then SIGKILL. If the pipe or fork
 * fails, or no number arrives, name_ stays empty and Running is false. pid_ stays set after a late
 * or failed start, so the destructor still stops the child.
 */
#include "testing/private_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace qv::testing {

PrivateXvfb::PrivateXvfb(int width, int height, int depth) {
  int fds[2];
  // With O_CLOEXEC both pipe ends close on exec, so only the duplicate made in the child survives.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    // The child keeps the pipe's write end open across exec (below fd 3 would clash with stdio).
    const int wfd = fcntl(fds[1], F_DUPFD, 10);
    const std::string fd = std::to_string(wfd);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  // Closing the parent's write end makes read return 0 once the child exits, instead of blocking.
  close(fds[1]);
  // The server writes its display number and a newline once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // A 200 ms poll keeps the 20 s deadline checked even while the server is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;  // the server ended
    if (c == '\n') {
      if (!number.empty()) name_ = ":" + number;
      break;
    }
    number += c;
  }
  close(fds[0]);
}

PrivateXvfb::~PrivateXvfb() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Up to 500 checks 10 ms apart, about 5 s, before the server is killed outright.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

}  // namespace qv::testing
