// The exit and signal guards: the PC always gets its keyboard back.

#include "link/link_internal.h"
#include "link/trace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

// Signals whose default action ends the process and that a handler can
// catch; the real-time signals SIGRTMIN..SIGRTMAX (which end it too) are
// added at run time, their numbers being the C library's to choose.
static const int GUARD_FATAL_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Raised by a write to a pipe nobody reads and by a write past the file-size
// limit. Ignored, the write fails (EPIPE, EFBIG) and the program reports it
// like any failed write, with the keyboard given back and its work done.
static const int GUARD_IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

static void (*volatile guard_cleanup)() = nullptr;
// Each guarded signal's action from before the guard was installed: put back
// before the signal is raised again, so that it ends the process as it would
// have (or reaches the handler that was there first, such as a sanitizer's).
static struct sigaction guard_inherited[NSIG];

template <typename Fn> static void guard_each_fatal(Fn&& fn) {
  for (int sig : GUARD_FATAL_SIGNALS) fn(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fn(sig);
}

static void guard_fatal_set(sigset_t* set) {
  sigemptyset(set);
  guard_each_fatal([set](int sig) { sigaddset(set, sig); });
}

LinkSignalHold::LinkSignalHold() {
  sigset_t fatal;
  guard_fatal_set(&fatal);
  sigprocmask(SIG_BLOCK, &fatal, &saved);
}

LinkSignalHold::~LinkSignalHold() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

// A fault of the instruction itself (a bad address, a division by zero),
// reported by the kernel: returning runs the instruction again, and the
// fault comes again, to the inherited action. A signal sent by a process or
// a timer is raised again instead.
static bool guard_instruction_fault(int sig, const siginfo_t* info) {
  return (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
}

// Async-signal-safe: the give-back uses only port writes and open, write,
// tcsetattr and close, and every guarded signal waits while it runs, so the
// keyboard is given back once, not by two handlers at the same time.
static void guard_on_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  link_emergency_release();
  if (void (*cleanup)() = guard_cleanup) cleanup();
  sigaction(sig, &guard_inherited[sig], nullptr);
  errno = saved_errno;
  // Pending until this handler returns, then acted on as if never caught.
  if (!guard_instruction_fault(sig, info)) (void)raise(sig);
}

static void guard_at_exit() {
  const LinkSignalHold hold;
  link_emergency_release();
  const LinkBackend* b = link_backend();
  if (b && b->close) b->close();
  link_trace_close();
}

void link_set_signal_cleanup(void (*fn)()) { guard_cleanup = fn; }

void link_arm_guards() {
  // atexit fails only when its table is full; it is then tried again at the
  // next call (each initDevice that opens the link). The signals are guarded
  // either way.
  static bool exit_armed = false;
  if (!exit_armed) exit_armed = atexit(guard_at_exit) == 0;
  static bool signals_armed = false;
  if (signals_armed) return;
  signals_armed = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : GUARD_IGNORED_SIGNALS) sigaction(sig, &ignore, nullptr);
  struct sigaction guard {};
  guard.sa_sigaction = guard_on_signal;
  guard.sa_flags = SA_SIGINFO;
  guard_fatal_set(&guard.sa_mask);
  guard_each_fatal([&guard](int sig) {
    if (sigaction(sig, nullptr, &guard_inherited[sig]) != 0) return;
    // Inherited as ignored (nohup, a background job): it cannot end the
    // process, and whoever started it meant it so.
    if (guard_inherited[sig].sa_handler == SIG_IGN) return;
    sigaction(sig, &guard, nullptr);
  });
}
