// The exit and signal guards: the PC always gets its keyboard back.

#include "link/link_internal.h"
#include "link/trace.h"

#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

// Signals whose default action ends the process and that a handler can
// catch; the real-time signals SIGRTMIN..SIGRTMAX (which end it too) are
// added at run time, their numbers being the C library's to choose.
static const int GUARD_FATAL_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Signals whose default action stops the process: a stop asked for (Ctrl-Z,
// kill -TSTP) and the stops of a background job that reads its terminal, or
// writes it under "stty tostop". SIGSTOP stops it too, and cannot be caught.
static const int GUARD_STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Raised by a write to a pipe nobody reads and by a write past the file-size
// limit. Ignored, the write fails (EPIPE, EFBIG) and the program reports it
// like any failed write, with the keyboard given back and its work done.
static const int GUARD_IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

static void (*volatile guard_cleanup)() = nullptr;
static void (*volatile guard_stop_asked)(int) = nullptr;
static void (*volatile guard_resumed)() = nullptr;
// link_hold_stops: the stop signals are held off, and which of them the
// program had held off itself before (those stay so at the release).
static bool guard_stops_held = false;
static sigset_t guard_stops_before;
// Each guarded signal's action from before the guard was installed: put back
// before the signal is raised again, so that it ends the process as it would
// have (or reaches the handler that was there first, such as a sanitizer's).
static struct sigaction guard_inherited[NSIG];

template <typename Fn>
static void guard_each_fatal(Fn&& fn) {
  for (int sig : GUARD_FATAL_SIGNALS) fn(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fn(sig);
}

static void guard_fatal_set(sigset_t* set) {
  sigemptyset(set);
  guard_each_fatal([set](int sig) { sigaddset(set, sig); });
}

static void guard_stop_set(sigset_t* set) {
  sigemptyset(set);
  for (int sig : GUARD_STOP_SIGNALS) sigaddset(set, sig);
}

// Lets through those signals of `set` that were not held off in `before`,
// leaving every other signal as it is now.
static void guard_unblock_new(const sigset_t& set, const sigset_t& before) {
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&set, sig) == 1 && sigismember(&before, sig) == 0) sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

LinkSignalHold::LinkSignalHold() {
  sigset_t fatal;
  guard_fatal_set(&fatal);
  sigprocmask(SIG_BLOCK, &fatal, &saved);
}

// Only what the hold blocked: a hold of the stops taken or given up
// meanwhile (a take-over, a give-back) stands.
LinkSignalHold::~LinkSignalHold() {
  sigset_t fatal;
  guard_fatal_set(&fatal);
  guard_unblock_new(fatal, saved);
}

void link_hold_stops() {
  if (guard_stops_held) return;
  sigset_t stops;
  guard_stop_set(&stops);
  sigprocmask(SIG_BLOCK, &stops, &guard_stops_before);
  guard_stops_held = true;
}

void link_release_stops() {
  if (!guard_stops_held) return;
  guard_stops_held = false;
  sigset_t stops;
  guard_stop_set(&stops);
  // A stop that came while the keyboard was taken over acts here, on its
  // handler, now that the keyboard is the system's again.
  guard_unblock_new(stops, guard_stops_before);
}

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

bool link_stop_process(int sig) {
  if (link_taken_over()) return false;
  // The signal's own default action stops the process, so that the shell
  // reports the stop as it always does ("Stopped", "Stopped (tty output)").
  struct sigaction stop {
  }, mine{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  if (sigaction(sig, &stop, &mine) != 0) return false;
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, &before);
  // Stopped here until continued. In an orphaned process group (no shell
  // left to continue it) the kernel discards the stop instead.
  (void)kill(getpid(), sig);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(sig, &mine, nullptr);
  return true;
}

// Reached only while the keyboard is the system's: while it is taken over
// the stops are held off (link_hold_stops). SIGTSTP is the program's to act
// on when it asked for that; the stops of a background job act at once,
// since the read or write that raised them is tried again when the handler
// returns and would raise them again.
static void guard_on_stop(int sig) {
  const int saved_errno = errno;
  void (*asked)(int) = guard_stop_asked;
  if (sig == SIGTSTP && asked) {
    asked(sig);
  } else {
    link_stop_process(sig);
  }
  errno = saved_errno;
}

static void guard_on_continue(int) {
  const int saved_errno = errno;
  if (void (*resumed)() = guard_resumed) resumed();
  errno = saved_errno;
}

// Installs `handler` for `sig` unless the program inherited it as ignored.
// `restart`: a call the signal cut short is carried on (SA_RESTART);
// otherwise it fails with EINTR, which wakes a program waiting for a key.
static void guard_install(int sig, void (*handler)(int), bool restart) {
  struct sigaction now {};
  if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
  struct sigaction act {};
  act.sa_handler = handler;
  act.sa_flags = restart ? SA_RESTART : 0;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

static void guard_install_stops() {
  for (int sig : GUARD_STOP_SIGNALS) guard_install(sig, guard_on_stop, !(sig == SIGTSTP && guard_stop_asked));
  if (guard_resumed) guard_install(SIGCONT, guard_on_continue, false);
}

void link_set_stop_hooks(void (*asked)(int sig), void (*resumed)()) {
  link_arm_guards();
  guard_stop_asked = asked;
  guard_resumed = resumed;
  guard_install_stops();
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
  guard_install_stops();
}
