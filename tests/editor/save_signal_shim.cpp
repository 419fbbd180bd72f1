// Preloaded into the editor by a signal test (LD_PRELOAD): the first fsync,
// a save flushing its temporary file, first writes the name of the file it
// flushes to $SAVE_SIGNAL_NOTE and raises the signal numbered $SAVE_SIGNAL,
// as if the signal had been sent in the middle of the save.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  static bool raised = false;
  const char* sig = std::getenv("SAVE_SIGNAL");
  const char* note = std::getenv("SAVE_SIGNAL_NOTE");
  if (!raised && sig != nullptr && note != nullptr) {
    raised = true;
    char self[64];
    char name[PATH_MAX];
    (void)std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(self, name, sizeof name);
    const int out = open(note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      if (len > 0) (void)!write(out, name, static_cast<size_t>(len));
      close(out);
    }
    raise(std::atoi(sig));
  }
  return real(fd);
}
