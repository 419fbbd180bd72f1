// Benchmark of the text viewer: open, PgDn, End, PgUp, PgDn again and Home on
// large files, each key timed inside the viewer's own process, with the peak
// memory of that process.
//
//   bench_textbox            figures for 1 KiB and 1 GiB files (ordinary lines,
//                            no line feed, 16 MiB lines; written and sparse)
//   bench_textbox --memory   the test suite's check: fails when a large file
//                            or a long line costs more memory than 1 KiB
//
// Each run is a fresh process on its own pseudo-terminal (80 x 25) showing the
// editor's help box (20 x 70), the keys queued ahead. A key's time runs from
// the viewer taking it to the viewer asking for the next one, drawing
// included (the wrapped wgetch marks both ends). The files live in the
// temporary folder without a name (unlinked at once, read through
// /proc/self/fd), so nothing is left behind even when the bench is stopped.
// Beside each file a plain memchr and memrchr pass over it in 8 KiB reads
// gives the cost of reading it once. Timing is reported, never judged.
#include "dialog/dialog.h"
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

constexpr long long BENCH_GIB = 1LL << 30;
constexpr long long BENCH_MIB = 1LL << 20;
constexpr long long BENCH_LONG_LINE = 16 * BENCH_MIB;
constexpr int BENCH_SMALL_SIZE = 1024;
// Text at both ends of the sparse file of ordinary lines: End and Home find
// lines to show there, as in a file written whole.
constexpr int BENCH_TEXT_BYTES = 64 * 1024;
// Runs per file: a median that holds on a loaded machine.
constexpr int BENCH_RUNS = 5;
constexpr int BENCH_MEMORY_RUNS = 2;
// The reads of the plain scans, as the viewer's window.
constexpr int BENCH_SCAN_READ = 8192;
// Peak RSS is counted in KiB pages of the whole process; a few pages of noise
// are not the file. Reading a file or a line whole would add megabytes.
constexpr long BENCH_RSS_NOISE_KB = 256;

// The keys, in the order they are pressed; the last one leaves.
struct BenchKey {
  const char* name;
  int code;
};
const BenchKey BENCH_KEYS[] = {
    {"PgDn", KEY_NPAGE},  {"End", KEY_END},   {"PgUp", KEY_PPAGE},
    {"PgDn'", KEY_NPAGE}, {"Home", KEY_HOME}, {"leave", 'q'},
};
constexpr int BENCH_KEY_COUNT = sizeof BENCH_KEYS / sizeof BENCH_KEYS[0];
constexpr int BENCH_TIMED = BENCH_KEY_COUNT;  // open and every key but the last

// ---- In the viewer's process ------------------------------------------------------
// Bytes taken with operator new while the viewer runs. Not inlined: the
// compiler would otherwise pair a new it sees through with a mismatched free.
static std::atomic<long long> bench_new_bytes{0};
static std::atomic<bool> bench_counting{false};

[[gnu::noinline]] void* operator new(std::size_t n) {
  if (bench_counting) bench_new_bytes += static_cast<long long>(n);
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (bench_counting) bench_new_bytes += static_cast<long long>(n);
  return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

static double bench_now_ms() { return wall_seconds() * 1000.0; }

// When the viewer asked for each key and when it got it.
static double bench_asked[BENCH_KEY_COUNT + 1];
static double bench_got[BENCH_KEY_COUNT + 1];
static int bench_reads = 0;

extern "C" int __real_wgetch(WINDOW* win);
extern "C" int __wrap_wgetch(WINDOW* win) {
  int i = std::min(bench_reads, BENCH_KEY_COUNT);
  bench_asked[i] = bench_now_ms();
  int key = __real_wgetch(win);
  bench_got[i] = bench_now_ms();
  bench_reads++;
  return key;
}

// Peak resident size of this program since it was started, in KiB: VmHWM of
// its memory map. (getrusage's figure would count the forking process's
// pages, which the child held until its exec.)
static long bench_peak_rss_kb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// The child (the bench started again with --child PATH FD on the
// pseudo-terminal): the viewer, its figures down the pipe FD.
[[noreturn]] static void bench_child(const std::string& path, int report) {
  unsetenv("LINES");
  unsetenv("COLUMNS");
  setenv("TERM", "screen", 1);
  init_dialog();
  for (int k = BENCH_KEY_COUNT - 1; k >= 0; k--)
    ungetch(BENCH_KEYS[k].code);  // keys come back in the reverse order of ungetch
  bench_counting = true;
  double start = bench_now_ms();
  int r = dialog_textbox("Benchmark", path.c_str(), 20, 70);
  bench_counting = false;
  end_dialog();
  std::string line = std::to_string(r == 0 && bench_reads == BENCH_KEY_COUNT ? 0 : 1);
  line += " " + std::to_string(bench_peak_rss_kb()) + " " + std::to_string(bench_new_bytes.load());
  for (int k = 0; k < BENCH_TIMED; k++) {
    double from = k == 0 ? start : bench_got[k - 1];
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.4f", bench_asked[k] - from);
    line += figure;
  }
  line += "\n";
  if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
  _exit(0);
}

struct BenchRun {
  bool ok = false;
  long rss_kb = 0;
  long long news = 0;
  double ms[BENCH_TIMED] = {};
};

static BenchRun bench_once(const std::string& path) {
  BenchRun run;
  int report[2];
  if (pipe(report) != 0) return run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    close(report[0]);
    close(report[1]);
    return run;
  }
  std::string slave_name = ptsname(master);
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(1);
    ioctl(slave, TIOCSCTTY, 0);
    ioctl(slave, TIOCSWINSZ, &ws);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    close(master);
    close(report[0]);
    // A fresh program, so its peak memory is the viewer's and not what
    // this process happened to hold when it forked.
    std::string fd = std::to_string(report[1]);
    execl("/proc/self/exe", "bench_textbox", "--child", path.c_str(), fd.c_str(), static_cast<char*>(nullptr));
    _exit(1);
  }
  close(report[1]);
  // Take everything the viewer draws, until the terminal closes.
  char sink[4096];
  while (read(master, sink, sizeof sink) > 0) {}
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  std::string text;
  ssize_t n;
  while ((n = read(report[0], sink, sizeof sink)) > 0) text.append(sink, static_cast<size_t>(n));
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  const char* p = text.c_str();
  char* next = nullptr;
  long failed = std::strtol(p, &next, 10);
  run.rss_kb = std::strtol(next, &next, 10);
  run.news = std::strtoll(next, &next, 10);
  for (double& ms : run.ms) ms = std::strtod(next, &next);
  run.ok = next != p && failed == 0;
  return run;
}

// ---- Files ------------------------------------------------------------------------------
// A file of the temporary folder that has no name: open as `fd` and shown by
// the viewer as path, it goes with the bench.
struct BenchFile {
  std::string name;
  int fd = -1;
  std::string path;
};

static bool bench_create(BenchFile& f) {
  std::string templ = (std::filesystem::temp_directory_path() / "textbox-bench-XXXXXX").string();
  f.fd = mkstemp(templ.data());
  if (f.fd < 0) return false;
  unlink(templ.c_str());
  f.path = "/proc/self/fd/" + std::to_string(f.fd);
  return true;
}

static bool bench_write(int fd, const std::string& s, long long at) {
  return pwrite(fd, s.data(), s.size(), at) == static_cast<ssize_t>(s.size());
}

// Ordinary numbered lines, `bytes` long in all, ending with a line feed.
static std::string bench_lines(long long bytes) {
  std::string s;
  for (int k = 1; static_cast<long long>(s.size()) < bytes; k++) {
    char line[64];
    std::snprintf(line, sizeof line, "line %07d of the benchmark file\n", k);
    s += line;
  }
  s.resize(static_cast<size_t>(bytes));
  s.back() = '\n';
  return s;
}

// `size` bytes written whole, block after block of `block` (cut at the end);
// the line feeds of a block keep their places.
static bool bench_fill(int fd, long long size, const std::string& block) {
  for (long long at = 0; at < size; at += static_cast<long long>(block.size()))
    if (!bench_write(fd, block.substr(0, static_cast<size_t>(std::min<long long>(size - at, block.size()))), at))
      return false;
  return true;
}

// Lines of `line` bytes (with their line feed), as text or as holes.
static bool bench_long_lines(int fd, long long size, long long line, bool sparse) {
  if (ftruncate(fd, size) != 0) return false;
  if (!sparse) {
    std::string block(static_cast<size_t>(BENCH_MIB), 'x');
    if (!bench_fill(fd, size, block)) return false;
  }
  for (long long at = line - 1; at < size; at += line)
    if (!bench_write(fd, "\n", at)) return false;
  return true;
}

static bool bench_sparse_lines(int fd, long long size) {
  std::string text = bench_lines(BENCH_TEXT_BYTES);
  return ftruncate(fd, size) == 0 && bench_write(fd, text, 0) && bench_write(fd, text, size - BENCH_TEXT_BYTES);
}

// ---- Plain scans of a file, for comparison ----------------------------------------
// One pass over the file in the viewer's reads, in a fresh program as the
// viewer runs (the bench started again with --scan PATH); prints the
// milliseconds forward (memchr) and backward (memrchr).
[[noreturn]] static void bench_scan_child(const char* path) {
  int fd = ::open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) _exit(1);
  std::vector<char> buf(BENCH_SCAN_READ);
  long long hits = 0;
  double ms[2];
  for (int backward = 0; backward < 2; backward++) {
    double start = bench_now_ms();
    for (long long done = 0; done < st.st_size; done += BENCH_SCAN_READ) {
      long long at = backward ? std::max<long long>(st.st_size - done - BENCH_SCAN_READ, 0) : done;
      size_t want = static_cast<size_t>(std::min<long long>(BENCH_SCAN_READ, st.st_size - done));
      ssize_t n = pread(fd, buf.data(), want, at);
      if (n <= 0) break;
      const void* lf = backward ? memrchr(buf.data(), '\n', static_cast<size_t>(n))
                                : std::memchr(buf.data(), '\n', static_cast<size_t>(n));
      hits += lf != nullptr;
    }
    ms[backward] = bench_now_ms() - start;
  }
  std::printf("%.4f %.4f %lld\n", ms[0], ms[1], hits);  // the hits keep the scan from being left out
  std::fflush(stdout);
  _exit(0);
}

// Median of BENCH_RUNS plain scans: forward in fwd_ms, backward in back_ms.
static void bench_scans(const std::string& path, double& fwd_ms, double& back_ms) {
  std::vector<double> fwd, back;
  for (int i = 0; i < BENCH_RUNS; i++) {
    int out[2];
    if (pipe(out) != 0) break;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl("/proc/self/exe", "bench_textbox", "--scan", path.c_str(), static_cast<char*>(nullptr));
      _exit(1);
    }
    close(out[1]);
    char text[128] = {};
    ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    double f = 0, b = 0;
    if (n > 0 && std::sscanf(text, "%lf %lf", &f, &b) == 2) {
      fwd.push_back(f);
      back.push_back(b);
    }
  }
  fwd_ms = back_ms = -1;
  if (fwd.empty()) return;
  std::sort(fwd.begin(), fwd.end());
  std::sort(back.begin(), back.end());
  fwd_ms = fwd[fwd.size() / 2];
  back_ms = back[back.size() / 2];
}

// ---- Figures ------------------------------------------------------------------------------
struct BenchFigures {
  double median[BENCH_TIMED] = {};
  double max[BENCH_TIMED] = {};
  long rss_kb = 0;
  long long news = 0;
};

static bool bench_runs(const BenchFile& f, int runs, BenchFigures& out) {
  std::vector<std::vector<double>> times(BENCH_TIMED);
  for (int i = 0; i < runs; i++) {
    BenchRun run = bench_once(f.path);
    if (!run.ok) {
      std::fprintf(stderr, "%s: run %d failed\n", f.name.c_str(), i);
      return false;
    }
    for (int k = 0; k < BENCH_TIMED; k++) times[static_cast<size_t>(k)].push_back(run.ms[k]);
    out.rss_kb = std::max(out.rss_kb, run.rss_kb);
    out.news = std::max(out.news, run.news);
  }
  for (int k = 0; k < BENCH_TIMED; k++) {
    auto& t = times[static_cast<size_t>(k)];
    std::sort(t.begin(), t.end());
    out.median[k] = t[t.size() / 2];
    out.max[k] = t.back();
  }
  return true;
}

static void bench_header() {
  std::printf("%-30s %9s", "file (ms: median / max)", "open");
  for (int k = 0; k + 1 < BENCH_KEY_COUNT; k++) std::printf(" %17s", BENCH_KEYS[k].name);
  std::printf(" %9s %9s %9s %9s\n", "RSS KiB", "new'd B", "memchr", "memrchr");
}

static void bench_row(const BenchFile& f, const BenchFigures& b, double fwd_ms, double back_ms) {
  std::printf("%-30s", f.name.c_str());
  for (int k = 0; k < BENCH_TIMED; k++) std::printf(k == 0 ? " %9.3f" : " %8.3f/%8.3f", b.median[k], b.max[k]);
  std::printf(" %9ld %9lld %9.1f %9.1f\n", b.rss_kb, b.news, fwd_ms, back_ms);
  std::fflush(stdout);
}

struct BenchCase {
  const char* kind;
  long long size;
  std::function<bool(int fd, long long size)> make;
};

static std::string bench_size_name(long long size) {
  if (size >= BENCH_GIB) return std::to_string(size / BENCH_GIB) + " GiB ";
  if (size >= BENCH_MIB) return std::to_string(size / BENCH_MIB) + " MiB ";
  return std::to_string(size / 1024) + " KiB ";
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) bench_child(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "--scan") == 0) bench_scan_child(argv[2]);
  const bool memory_check = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
  // The check keeps the files it writes small: four lines of 16 MiB show
  // what a long line costs, holes of 1 GiB what a large file costs, without
  // writing gigabytes at every test run.
  const long long written = memory_check ? 4 * BENCH_LONG_LINE : BENCH_GIB;
  std::vector<BenchCase> cases = {
      {"lines", BENCH_SMALL_SIZE, [](int fd, long long size) { return bench_write(fd, bench_lines(size), 0); }},
      {"lines", written,
       [](int fd, long long size) { return bench_fill(fd, size, bench_lines(BENCH_MIB - BENCH_MIB % 40)); }},
      {"lines, sparse middle", BENCH_GIB, bench_sparse_lines},
      {"no line feed", written,
       [](int fd, long long size) { return bench_fill(fd, size, std::string(BENCH_MIB, 'x')); }},
      {"no line feed, sparse", BENCH_GIB, [](int fd, long long size) { return ftruncate(fd, size) == 0; }},
      {"of 16 MiB lines", written,
       [](int fd, long long size) { return bench_long_lines(fd, size, BENCH_LONG_LINE, false); }},
      {"of 16 MiB lines, sparse", BENCH_GIB,
       [](int fd, long long size) { return bench_long_lines(fd, size, BENCH_LONG_LINE, true); }},
  };
  if (!memory_check) {
    std::printf(
        "keys in order: open, PgDn, End, PgUp, PgDn' (to the page End showed), Home; "
        "%d runs each; memchr/memrchr: one pass over the file in %d-byte reads\n",
        BENCH_RUNS, BENCH_SCAN_READ);
    bench_header();
  }
  BenchFigures small{};
  bool ok = true;
  for (const BenchCase& c : cases) {
    const std::string name = bench_size_name(c.size) + c.kind;
    BenchFile f{name, -1, ""};
    if (!bench_create(f) || !c.make(f.fd, c.size)) {
      std::fprintf(stderr, "%s: the file could not be made\n", name.c_str());
      return 1;
    }
    BenchFigures b{};
    bool ran = bench_runs(f, memory_check ? BENCH_MEMORY_RUNS : BENCH_RUNS, b);
    if (ran && !memory_check) {
      double fwd_ms, back_ms;
      bench_scans(f.path, fwd_ms, back_ms);
      bench_row(f, b, fwd_ms, back_ms);
    }
    close(f.fd);
    if (!ran) return 1;
    if (&c == &cases.front()) {
      small = b;
    } else if (b.news != small.news || b.rss_kb > small.rss_kb + BENCH_RSS_NOISE_KB) {
      std::printf("%s: peak RSS %ld KiB and %lld bytes allocated; 1 KiB lines: %ld KiB and %lld bytes\n", name.c_str(),
                  b.rss_kb, b.news, small.rss_kb, small.news);
      ok = false;
    }
  }
  std::printf("memory of every large file %s that of the 1 KiB file\n", ok ? "is" : "is NOT");
  return ok ? 0 : 1;
}
