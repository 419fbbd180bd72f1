// A file descriptor owned by a scope, for the profile model's file layer
// (profile/input.cpp, profile/output.cpp; not for use outside profile/).
//
// Contract in brief: the descriptor (-1: none) is closed when the guard goes
// out of scope, whatever that close gives; close() closes it at once and
// reports the close's own result, which is where a delayed write error shows;
// release() hands it over open.
#pragma once

#include <unistd.h>

struct ProfileFd {
  int fd;
  explicit ProfileFd(int f) : fd(f) {}
  ProfileFd(const ProfileFd&) = delete;
  ProfileFd& operator=(const ProfileFd&) = delete;
  ~ProfileFd() {
    if (fd >= 0) (void)::close(fd);
  }
  bool close() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
  // Hands the descriptor over, open: the guard no longer closes it.
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};
