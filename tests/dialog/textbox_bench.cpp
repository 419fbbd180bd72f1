// Benchmark of the text viewer on a large file: open it, press End, leave.
// Each run is a fresh process on its own pseudo-terminal (80 x 25), the keys
// queued ahead so only the viewer's own work is timed. Prints the figures for
// a 1 KiB file and a 1 GiB file; fails only when the large file costs more
// memory than the small one (the viewer holds an 8 KiB window of any file).
// Timing is reported, never judged: machines differ.
#include "dialog/dialog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs per file: enough for a stable median on a loaded machine.
constexpr int BENCH_RUNS = 15;
constexpr long long BENCH_HUGE_SIZE = 1LL << 30;
constexpr int BENCH_SMALL_SIZE = 1024;
// Text at both ends of the sparse 1 GiB file, so End finds lines to show.
constexpr int BENCH_TEXT_BYTES = 64 * 1024;

// Bytes the program takes with operator new while the viewer runs.
static std::atomic<long long> bench_new_bytes{0};
static std::atomic<bool> bench_counting{false};

void* operator new(std::size_t n)
{
    if (bench_counting)
        bench_new_bytes += static_cast<long long>(n);
    void* p = std::malloc(n ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    if (bench_counting)
        bench_new_bytes += static_cast<long long>(n);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept
{
    return operator new(n, t);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

struct BenchRun {
    bool ok;
    int result;
    double ms;      // open, first page, End, leave
    long rss_kb;    // peak resident size of the whole process
    long long news; // bytes taken with operator new during the call
};

static std::string bench_lines(int bytes)
{
    std::string s;
    for (int k = 1; static_cast<int>(s.size()) < bytes; k++) {
        char line[64];
        std::snprintf(line, sizeof line, "line %07d of the benchmark file\n", k);
        s += line;
    }
    s.resize(static_cast<size_t>(bytes));
    s.back() = '\n';
    return s;
}

// The child: the viewer on the pseudo-terminal, its figures down `report`.
[[noreturn]] static void bench_child(const std::string& path, int report)
{
    unsetenv("LINES");
    unsetenv("COLUMNS");
    setenv("TERM", "screen", 1);
    init_dialog();
    ungetch('q'); // read last: keys come back in the reverse order of ungetch
    ungetch('G');
    bench_counting = true;
    auto t0 = std::chrono::steady_clock::now();
    int r = dialog_textbox("Benchmark", path.c_str(), 20, 70);
    auto t1 = std::chrono::steady_clock::now();
    bench_counting = false;
    // What the terminal shows where the percentage stands: "(100%)" proves
    // the End key was taken before the exit key.
    char shown[8] = {};
    mvwinnstr(curscr, 19, 66, shown, 6);
    bool at_end = std::strcmp(shown, "(100%)") == 0;
    end_dialog();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    char line[160];
    int n = std::snprintf(line, sizeof line, "%d %.3f %ld %lld\n", at_end ? r : -100,
                          std::chrono::duration<double, std::milli>(t1 - t0).count(), ru.ru_maxrss,
                          bench_new_bytes.load());
    if (write(report, line, static_cast<size_t>(n)) != n)
        _exit(1);
    _exit(0);
}

static BenchRun bench_once(const std::string& path)
{
    BenchRun run{false, 0, 0, 0, 0};
    int report[2];
    if (pipe(report) != 0)
        return run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return run;
    std::string slave_name = ptsname(master);
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = ::open(slave_name.c_str(), O_RDWR);
        if (slave < 0)
            _exit(1);
        ioctl(slave, TIOCSCTTY, 0);
        ioctl(slave, TIOCSWINSZ, &ws);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        close(master);
        close(report[0]);
        bench_child(path, report[1]);
    }
    close(report[1]);
    // Take everything the viewer draws, until the terminal closes.
    char sink[4096];
    while (read(master, sink, sizeof sink) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    char line[160] = {};
    ssize_t n = read(report[0], line, sizeof line - 1);
    close(report[0]);
    if (n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(line, "%d %lf %ld %lld", &run.result, &run.ms, &run.rss_kb, &run.news) == 4)
        run.ok = true;
    return run;
}

struct BenchFigures {
    double median_ms, max_ms;
    long rss_kb;
    long long news;
};

static bool bench_file(const char* name, const std::string& path, BenchFigures& f)
{
    std::vector<double> times;
    f = {0, 0, 0, 0};
    for (int i = 0; i < BENCH_RUNS; i++) {
        BenchRun run = bench_once(path);
        if (!run.ok || run.result != 0) {
            std::fprintf(stderr, "%s: run %d failed\n", name, i);
            return false;
        }
        times.push_back(run.ms);
        f.rss_kb = std::max(f.rss_kb, run.rss_kb);
        f.news = std::max(f.news, run.news);
    }
    std::sort(times.begin(), times.end());
    f.median_ms = times[times.size() / 2];
    f.max_ms = times.back();
    std::printf("%-8s open + End + leave: median %.3f ms, max %.3f ms over %d runs; "
                "peak RSS %ld KiB; viewer's allocations %lld bytes\n",
                name, f.median_ms, f.max_ms, BENCH_RUNS, f.rss_kb, f.news);
    return true;
}

int main()
{
    char templ[] = "/tmp/textbox-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        return 1;
    std::filesystem::path dir = templ;
    std::string small = (dir / "small.txt").string();
    std::string huge = (dir / "huge.txt").string();

    std::string text = bench_lines(BENCH_SMALL_SIZE);
    int fd = ::open(small.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);
    text = bench_lines(BENCH_TEXT_BYTES);
    fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    written = written && fd >= 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
              pwrite(fd, text.data(), text.size(), BENCH_HUGE_SIZE - BENCH_TEXT_BYTES) ==
                  static_cast<ssize_t>(text.size());
    if (fd >= 0)
        close(fd);

    BenchFigures s{}, h{};
    bool ok = written && bench_file("1 KiB", small, s) && bench_file("1 GiB", huge, h);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ok)
        return 1;
    // Peak RSS is counted in KiB pages of the whole process; a few pages of
    // noise are not the file. Reading the file whole would add a gigabyte.
    constexpr long RSS_NOISE_KB = 256;
    bool same_memory = h.news == s.news && h.rss_kb <= s.rss_kb + RSS_NOISE_KB;
    std::printf("memory of the 1 GiB file %s that of the 1 KiB file\n",
                same_memory ? "is" : "is NOT");
    return same_memory ? 0 : 1;
}
