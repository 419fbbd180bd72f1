// Terminal harness on a private tmux server per terminal.
#include "tests/support/terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

// Polls between looks at the screen: short enough that a test waits hardly
// longer than the program takes, long enough that tmux is not kept busy.
constexpr int TERM_POLL_MS = 15;
// While a program looks idle, two looks this far apart must agree before it
// counts as answered: time for tmux to take in what it wrote last.
constexpr int TERM_ANSWER_POLL_MS = 2;
// Processes below the pane's shell looked at: the shell, a wrapper or two, a
// recorder and the program are a handful; a deeper tree is not waited on.
constexpr int TERM_LOOK_DEPTH = 16;
// A killed server's pane shell ends within milliseconds; past this it is left be.
constexpr int TERM_SHELL_GONE_MS = 1000;
// Shift out and shift in: tmux marks cells of the line-drawing set with them.
constexpr char TERM_SHIFT_OUT = '\016';
constexpr char TERM_SHIFT_IN = '\017';

// Everything of the current terminal lives in one private folder: the
// server's socket, its configuration and the program's exit status.
static std::string term_dir;     // "" when no terminal runs
static std::string term_socket;  // the private server's socket
static std::string term_config;
static std::string term_status;  // written once the program has ended
static pid_t term_shell = -1;    // the shell tmux runs the program in
static int term_shell_fd = -1;   // a pidfd of that shell, -1 where there is none
static int term_cols = 80;
static int term_rows = 25;
static bool term_atexit_set = false;
// Reads done by the pane's processes when keys last went out, or -1 when every
// key sent has been answered.
static long long term_reads_at_keys = -1;

struct TermRun {
  int status;
  std::string out;
};

// Run one tmux command on the private server; its exit status and output.
static TermRun term_tmux(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"tmux", "-S", term_socket, "-f", term_config};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipefd[2];
  if (pipe(pipefd) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  posix_spawn_file_actions_addclose(&actions, pipefd[1]);
  pid_t pid;
  int rc = posix_spawnp(&pid, "tmux", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  TermRun run{-1, ""};
  if (rc == 0) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipefd[0], chunk, sizeof chunk)) > 0) run.out.append(chunk, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(pipefd[0]);
  return run;
}

static void term_sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

static auto term_now() { return std::chrono::steady_clock::now(); }

static bool term_elapsed(std::chrono::steady_clock::time_point start, int ms) {
  return term_now() - start >= std::chrono::milliseconds(ms);
}

// ---- What the pane's program does, as /proc tells ----------------------------------
// The text of a small /proc file, "" when it cannot be read.
static std::string term_proc(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(fd);
  return text;
}

struct TermLook {
  bool known = true;    // every process could be looked at
  bool busy = false;    // some thread runs, or waits for something but a key
  int live = 0;         // processes not yet ended
  long long reads = 0;  // read calls made by them so far
};

// Whether a sleeping thread waits for input or for others, from its /proc
// syscall line: a read (a key), a wait for a child (the shell) or a wait for
// input with no time limit (a recorder between two terminals). Anything else,
// a wait with a time limit included, is work still going on.
static bool term_waits_for_others(const std::string& syscall) {
  unsigned long long v[7] = {};
  int n = std::sscanf(syscall.c_str(), "%lld %llx %llx %llx %llx %llx %llx", reinterpret_cast<long long*>(&v[0]), &v[1],
                      &v[2], &v[3], &v[4], &v[5], &v[6]);
  if (n < 7) return false;  // "running", or not in a system call
  long long nr = static_cast<long long>(v[0]);
  auto forever_int = [](unsigned long long arg) { return static_cast<int>(static_cast<unsigned>(arg)) < 0; };
  bool waits = nr == SYS_read || nr == SYS_readv || nr == SYS_wait4 || nr == SYS_waitid ||
               (nr == SYS_ppoll && v[3] == 0) || (nr == SYS_pselect6 && v[5] == 0) ||
               (nr == SYS_epoll_pwait && forever_int(v[4]));
#ifdef SYS_poll
  waits = waits || (nr == SYS_poll && forever_int(v[3])) || (nr == SYS_select && v[5] == 0) ||
          (nr == SYS_epoll_wait && forever_int(v[4]));
#endif
  return waits;
}

// The state letter of a /proc stat line (after the command in parentheses,
// which may hold blanks and parentheses itself); 'X' when there is none.
static char term_state_of(const std::string& stat) {
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? 'X' : stat[paren + 2];
}

// Look at process pid, its threads and everything started below it.
static void term_look_at(pid_t pid, TermLook& look, int depth) {
  const std::string dir = "/proc/" + std::to_string(pid);
  DIR* tasks = opendir((dir + "/task").c_str());
  if (tasks == nullptr) return;  // ended since its parent named it
  bool alive = false;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = dir + "/task/" + e->d_name;
    char state = term_state_of(term_proc(task + "/stat"));
    if (state == 'Z' || state == 'X') continue;
    alive = true;
    if (state != 'S') {
      look.busy = true;  // running, or in an uninterruptible wait
    } else {
      std::string syscall = term_proc(task + "/syscall");
      if (syscall.empty())
        look.known = false;  // not ours to look at
      else if (!term_waits_for_others(syscall))
        look.busy = true;
    }
    // A kernel without the children lists leaves the program unseen.
    std::string children = term_proc(task + "/children");
    if (depth > TERM_LOOK_DEPTH || access((task + "/children").c_str(), R_OK) != 0) look.known = false;
    char* end = children.data();
    for (long child; (child = std::strtol(end, &end, 10)) > 0;)
      term_look_at(static_cast<pid_t>(child), look, depth + 1);
  }
  closedir(tasks);
  if (!alive) return;
  look.live++;
  const std::string io = term_proc(dir + "/io");
  size_t at = io.find("syscr:");
  if (at == std::string::npos)
    look.known = false;
  else
    look.reads += std::atoll(io.c_str() + at + 6);
}

static TermLook term_look() {
  TermLook look;
  if (term_shell <= 0)
    look.known = false;
  else
    term_look_at(term_shell, look, 0);
  return look;
}

std::string term_quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// True once `pid` has ended. A process whose parent is gone may stay a zombie
// for ever where PID 1 reaps no orphans, and kill(pid, 0) still finds a
// zombie; the state in /proc tells it apart.
static bool term_process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char state = term_state_of(term_proc("/proc/" + std::to_string(pid) + "/stat"));
  return state == 'Z' || state == 'X';
}

// Until the pane's shell has ended, at most timeout_ms. A pidfd turns readable
// the moment the process ends, zombie or not; without one the state is
// looked at between short sleeps.
static void term_wait_shell_gone(int timeout_ms) {
  if (term_shell <= 0) return;
  if (term_shell_fd >= 0) {
    pollfd p{term_shell_fd, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {}
    return;
  }
  auto start = term_now();
  while (!term_process_gone(term_shell) && !term_elapsed(start, timeout_ms)) term_sleep(TERM_POLL_MS);
}

void term_stop() {
  if (term_dir.empty()) return;
  term_tmux({"kill-server"});
  // The shell around the program still writes its status as it goes; wait
  // for it (bounded) so nothing lands in the folder after it is removed.
  term_wait_shell_gone(TERM_SHELL_GONE_MS);
  if (term_shell_fd >= 0) close(term_shell_fd);
  term_shell_fd = -1;
  std::error_code ec;
  std::filesystem::remove_all(term_dir, ec);
  term_dir.clear();
  term_shell = -1;
}

bool term_start(const std::string& command, int cols, int rows, const std::string& term) {
  term_stop();
  if (!term_atexit_set) {
    std::atexit(term_stop);
    term_atexit_set = true;
  }
  char templ[] = "/tmp/termh-XXXXXX";
  if (mkdtemp(templ) == nullptr) return false;
  term_dir = templ;
  term_socket = term_dir + "/socket";
  term_config = term_dir + "/tmux.conf";
  term_status = term_dir + "/status";
  term_cols = cols;
  term_rows = rows;
  term_reads_at_keys = -1;
  // The pane outlives the program so its last screen and exit status can be
  // read; without a status line the whole window is the program's.
  FILE* f = std::fopen(term_config.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(
      "set -g remain-on-exit on\n"
      "set -g status off\n"
      "set -g history-limit 0\n",
      f);
  std::fclose(f);
  // tmux records a dead pane's exit status only when it reaps the program
  // before it sees the terminal close, so the shell around the program
  // writes the status itself (128 + the signal number after a signal).
  std::string shell = "env -u LINES -u COLUMNS TERM=" + term + " " + command + "; echo $? > " +
                      term_quote(term_status + ".part") + " && mv " + term_quote(term_status + ".part") + " " +
                      term_quote(term_status);
  TermRun run = term_tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), "-P",
                           "-F", "#{pane_pid}", shell});
  term_shell = static_cast<pid_t>(std::atoi(run.out.c_str()));
  // Taken at once, while the shell certainly runs: the pidfd names this
  // process even if its number is later used again.
  if (term_shell > 0) term_shell_fd = static_cast<int>(syscall(SYS_pidfd_open, term_shell, 0));
  return run.status == 0;
}

// Keys go out: the program has not answered them until it has read again.
bool term_start_shell(const std::string& dir, int cols, int rows, const std::string& term) {
  // bash reads no file here and keeps the prompt given in its environment.
  const std::string shell = "cd " + term_quote(dir) + " && PS1=" + term_quote(TERM_SHELL_PROMPT) +
                            " LC_ALL=C exec bash --noprofile --norc -i";
  return term_start("sh -c " + term_quote(shell), cols, rows, term) && term_wait_for(TERM_SHELL_PROMPT);
}

static void term_keys_going_out() {
  if (term_reads_at_keys < 0) {
    TermLook look = term_look();
    term_reads_at_keys = look.known ? look.reads : -1;
  }
}

void term_keys(const std::vector<std::string>& keys) {
  term_keys_going_out();
  std::vector<std::string> args = {"send-keys", "-t", "t"};
  args.insert(args.end(), keys.begin(), keys.end());
  term_tmux(args);
}

void term_keys(std::initializer_list<std::string> keys) { term_keys(std::vector<std::string>(keys)); }

void term_type(const std::string& text) {
  if (text.empty()) return;
  term_keys_going_out();
  term_tmux({"send-keys", "-t", "t", "-l", text});
}

static std::vector<std::string> term_split_rows(const std::string& out) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < out.size() && static_cast<int>(rows.size()) < term_rows) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    rows.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  while (static_cast<int>(rows.size()) < term_rows) rows.emplace_back();
  return rows;
}

// The pane's rows with their colour and attribute codes: what term_cells
// reads, and what the waits compare to see whether the screen changed.
static std::string term_capture_styled() { return term_tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}).out; }

std::vector<std::string> term_screen() {
  std::vector<std::string> rows = term_split_rows(term_tmux({"capture-pane", "-p", "-N", "-t", "t"}).out);
  for (auto& r : rows)
    if (static_cast<int>(r.size()) < term_cols) r.append(static_cast<size_t>(term_cols) - r.size(), ' ');
  return rows;
}

// Apply one SGR sequence's parameters to the running cell style.
static void term_apply_sgr(TermCell& style, const std::vector<int>& params) {
  for (size_t i = 0; i < params.size(); i++) {
    int p = params[i];
    if (p == 0) {
      bool line_drawing = style.line_drawing;  // SGR 0 leaves the character set alone
      style = TermCell{};
      style.line_drawing = line_drawing;
    } else if (p == 1) {
      style.bold = true;
    } else if (p == 2) {
      style.dim = true;
    } else if (p == 4) {
      style.underline = true;
    } else if (p == 5) {
      style.blink = true;
    } else if (p == 7) {
      style.reverse = true;
    } else if (p == 22) {
      style.bold = style.dim = false;
    } else if (p == 24) {
      style.underline = false;
    } else if (p == 25) {
      style.blink = false;
    } else if (p == 27) {
      style.reverse = false;
    } else if (p >= 30 && p <= 37) {
      style.fg = p - 30;
    } else if (p == 39) {
      style.fg = -1;
    } else if (p >= 40 && p <= 47) {
      style.bg = p - 40;
    } else if (p == 49) {
      style.bg = -1;
    } else if (p >= 90 && p <= 97) {
      style.fg = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      style.bg = p - 100 + 8;
    } else if ((p == 38 || p == 48) && i + 1 < params.size()) {
      int colour = -1;
      if (params[i + 1] == 5 && i + 2 < params.size()) {
        colour = params[i + 2];
        i += 2;
      } else if (params[i + 1] == 2 && i + 4 < params.size()) {
        i += 4;  // direct colour: not used by curses programs here
      }
      (p == 38 ? style.fg : style.bg) = colour;
    }
  }
}

std::vector<std::vector<TermCell>> term_cells() {
  std::vector<std::string> rows = term_split_rows(term_capture_styled());
  std::vector<std::vector<TermCell>> screen;
  // tmux writes each row's codes relative to the row before: the style runs on.
  TermCell style;
  for (const auto& r : rows) {
    std::vector<TermCell> line;
    for (size_t i = 0; i < r.size();) {
      if (r[i] == TERM_SHIFT_OUT || r[i] == TERM_SHIFT_IN) {
        style.line_drawing = r[i] == TERM_SHIFT_OUT;
        i++;
        continue;
      }
      if (r[i] == '\033' && i + 1 < r.size() && r[i + 1] == '[') {
        size_t end = i + 2;
        while (end < r.size() && (std::isdigit(static_cast<unsigned char>(r[end])) || r[end] == ';')) end++;
        if (end < r.size() && r[end] == 'm') {
          std::vector<int> params;
          std::string body = r.substr(i + 2, end - i - 2);
          size_t s = 0;
          do {
            size_t semi = body.find(';', s);
            std::string num = body.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
            params.push_back(num.empty() ? 0 : std::atoi(num.c_str()));
            s = semi == std::string::npos ? body.size() + 1 : semi + 1;
          } while (s <= body.size());
          term_apply_sgr(style, params);
        }
        i = end + 1;
        continue;
      }
      size_t len = 1;
      unsigned char lead = static_cast<unsigned char>(r[i]);
      if (lead >= 0xF0)
        len = 4;
      else if (lead >= 0xE0)
        len = 3;
      else if (lead >= 0xC0)
        len = 2;
      TermCell cell = style;
      cell.ch = r.substr(i, len);
      line.push_back(cell);
      i += len;
    }
    while (static_cast<int>(line.size()) < term_cols) {
      TermCell blank;
      blank.ch = " ";
      line.push_back(blank);
    }
    screen.push_back(line);
  }
  return screen;
}

std::string term_dump() {
  std::string text;
  for (const auto& r : term_screen()) text += "|" + r + "|\n";
  TermCursor c = term_cursor();
  text += "cursor " + std::to_string(c.row) + "," + std::to_string(c.col) + "\n";
  return text;
}

TermCursor term_cursor() {
  std::string out = term_tmux({"display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}).out;
  TermCursor c{-1, -1};
  std::sscanf(out.c_str(), "%d %d", &c.row, &c.col);
  return c;
}

TermModes term_modes() {
  std::string out =
      term_tmux({"display-message", "-p", "-t", "t", "#{alternate_on} #{keypad_flag} #{keypad_cursor_flag}"}).out;
  int alternate = -1, keypad = -1, cursor_keys = -1;
  std::sscanf(out.c_str(), "%d %d %d", &alternate, &keypad, &cursor_keys);
  return {alternate != 0, keypad != 0, cursor_keys != 0};
}

bool term_wait_for(const std::string& text, int timeout_ms) {
  auto start = term_now();
  for (;;) {
    for (const auto& r : term_screen())
      if (r.find(text) != std::string::npos) return true;
    if (term_elapsed(start, timeout_ms)) return false;
    term_sleep(TERM_POLL_MS);
  }
}

// Until the screen has not changed for quiet_ms or, when `watch` is set, the
// program has answered the keys sent (term_answered); false at the timeout.
static bool term_wait_still(bool watch, int quiet_ms, int timeout_ms) {
  auto start = term_now();
  auto still_since = term_now();
  std::string last = term_capture_styled();
  bool idle_before = false;
  for (;;) {
    bool idle = false;
    if (watch) {
      TermLook look = term_look();
      idle = look.known && !look.busy && (look.live == 0 || term_reads_at_keys < 0 || look.reads > term_reads_at_keys);
    }
    term_sleep(idle ? TERM_ANSWER_POLL_MS : TERM_POLL_MS);
    std::string now = term_capture_styled();
    bool same = now == last;
    if (!same) {
      last = now;
      still_since = term_now();
    }
    // Idle at two looks with the same screen between them, or quiet long enough.
    if ((same && idle && idle_before) || (same && term_elapsed(still_since, quiet_ms))) {
      if (watch) term_reads_at_keys = -1;
      return true;
    }
    idle_before = idle;
    if (term_elapsed(start, timeout_ms)) return false;
  }
}

bool term_settle(int quiet_ms, int timeout_ms) { return term_wait_still(false, quiet_ms, timeout_ms); }

bool term_answered(int timeout_ms, int quiet_ms) { return term_wait_still(true, quiet_ms, timeout_ms); }

int term_wait_exit(int timeout_ms) {
  auto start = term_now();
  for (;;) {
    std::ifstream in(term_status);
    int status = -1;
    if (in >> status) return status;
    if (term_elapsed(start, timeout_ms)) return -1;
    term_sleep(TERM_POLL_MS);
  }
}

bool term_resize(int cols, int rows) {
  TermRun run = term_tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  if (run.status != 0) return false;
  term_cols = cols;
  term_rows = rows;
  return true;
}
