// Terminal harness on a private tmux server per terminal.
#include "tests/support/terminal.h"

#include <cctype>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// Polls between looks at the screen: short enough that a test waits hardly
// longer than the program takes, long enough that tmux is not kept busy.
constexpr int TERM_POLL_MS = 15;
// A killed server's pane shell ends within milliseconds; past this it is left be.
constexpr int TERM_SHELL_GONE_MS = 1000;
// Shift out and shift in: tmux marks cells of the line-drawing set with them.
constexpr char TERM_SHIFT_OUT = '\016';
constexpr char TERM_SHIFT_IN = '\017';

// Everything of the current terminal lives in one private folder: the
// server's socket, its configuration and the program's exit status.
static std::string term_dir;    // "" when no terminal runs
static std::string term_socket; // the private server's socket
static std::string term_config;
static std::string term_status; // written once the program has ended
static pid_t term_shell = -1;   // the shell tmux runs the program in
static int term_cols = 80;
static int term_rows = 25;
static bool term_atexit_set = false;

struct TermRun {
    int status;
    std::string out;
};

// Run one tmux command on the private server; its exit status and output.
static TermRun term_tmux(const std::vector<std::string>& args)
{
    std::vector<std::string> full = {"tmux", "-S", term_socket, "-f", term_config};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipefd[2];
    if (pipe(pipefd) != 0)
        return {-1, ""};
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
        while ((n = read(pipefd[0], chunk, sizeof chunk)) > 0)
            run.out.append(chunk, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipefd[0]);
    return run;
}

static void term_sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

static auto term_now()
{
    return std::chrono::steady_clock::now();
}

static bool term_elapsed(std::chrono::steady_clock::time_point start, int ms)
{
    return term_now() - start >= std::chrono::milliseconds(ms);
}

std::string term_quote(const std::string& word)
{
    std::string q = "'";
    for (char c : word) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

void term_stop()
{
    if (term_dir.empty())
        return;
    term_tmux({"kill-server"});
    // The shell around the program still writes its status as it goes; wait
    // for it (bounded) so nothing lands in the folder after it is removed.
    auto start = term_now();
    while (term_shell > 0 && kill(term_shell, 0) == 0 && !term_elapsed(start, TERM_SHELL_GONE_MS))
        term_sleep(TERM_POLL_MS);
    std::error_code ec;
    std::filesystem::remove_all(term_dir, ec);
    term_dir.clear();
    term_shell = -1;
}

bool term_start(const std::string& command, int cols, int rows, const std::string& term)
{
    term_stop();
    if (!term_atexit_set) {
        std::atexit(term_stop);
        term_atexit_set = true;
    }
    char templ[] = "/tmp/termh-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        return false;
    term_dir = templ;
    term_socket = term_dir + "/socket";
    term_config = term_dir + "/tmux.conf";
    term_status = term_dir + "/status";
    term_cols = cols;
    term_rows = rows;
    // The pane outlives the program so its last screen and exit status can be
    // read; without a status line the whole window is the program's.
    FILE* f = std::fopen(term_config.c_str(), "w");
    if (f == nullptr)
        return false;
    std::fputs("set -g remain-on-exit on\n"
               "set -g status off\n"
               "set -g history-limit 0\n",
               f);
    std::fclose(f);
    // tmux records a dead pane's exit status only when it reaps the program
    // before it sees the terminal close, so the shell around the program
    // writes the status itself (128 + the signal number after a signal).
    std::string shell = "env -u LINES -u COLUMNS TERM=" + term + " " + command + "; echo $? > " +
                        term_quote(term_status + ".part") + " && mv " + term_quote(term_status + ".part") +
                        " " + term_quote(term_status);
    TermRun run = term_tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y",
                             std::to_string(rows), "-P", "-F", "#{pane_pid}", shell});
    term_shell = static_cast<pid_t>(std::atoi(run.out.c_str()));
    return run.status == 0;
}

void term_keys(const std::vector<std::string>& keys)
{
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    term_tmux(args);
}

void term_keys(std::initializer_list<std::string> keys)
{
    term_keys(std::vector<std::string>(keys));
}

void term_type(const std::string& text)
{
    if (!text.empty())
        term_tmux({"send-keys", "-t", "t", "-l", text});
}

static std::vector<std::string> term_split_rows(const std::string& out)
{
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < out.size() && static_cast<int>(rows.size()) < term_rows) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        rows.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    while (static_cast<int>(rows.size()) < term_rows)
        rows.emplace_back();
    return rows;
}

std::vector<std::string> term_screen()
{
    std::vector<std::string> rows = term_split_rows(term_tmux({"capture-pane", "-p", "-N", "-t", "t"}).out);
    for (auto& r : rows)
        if (static_cast<int>(r.size()) < term_cols)
            r.append(static_cast<size_t>(term_cols) - r.size(), ' ');
    return rows;
}

// Apply one SGR sequence's parameters to the running cell style.
static void term_apply_sgr(TermCell& style, const std::vector<int>& params)
{
    for (size_t i = 0; i < params.size(); i++) {
        int p = params[i];
        if (p == 0) {
            bool line_drawing = style.line_drawing; // SGR 0 leaves the character set alone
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
                i += 4; // direct colour: not used by curses programs here
            }
            (p == 38 ? style.fg : style.bg) = colour;
        }
    }
}

std::vector<std::vector<TermCell>> term_cells()
{
    std::vector<std::string> rows =
        term_split_rows(term_tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}).out);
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
                while (end < r.size() && (std::isdigit(static_cast<unsigned char>(r[end])) || r[end] == ';'))
                    end++;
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

std::string term_dump()
{
    std::string text;
    for (const auto& r : term_screen())
        text += "|" + r + "|\n";
    TermCursor c = term_cursor();
    text += "cursor " + std::to_string(c.row) + "," + std::to_string(c.col) + "\n";
    return text;
}

TermCursor term_cursor()
{
    std::string out = term_tmux({"display-message", "-p", "-t", "t", "#{cursor_y} #{cursor_x}"}).out;
    TermCursor c{-1, -1};
    std::sscanf(out.c_str(), "%d %d", &c.row, &c.col);
    return c;
}

TermModes term_modes()
{
    std::string out = term_tmux({"display-message", "-p", "-t", "t",
                                 "#{alternate_on} #{keypad_flag} #{keypad_cursor_flag}"})
                          .out;
    int alternate = -1, keypad = -1, cursor_keys = -1;
    std::sscanf(out.c_str(), "%d %d %d", &alternate, &keypad, &cursor_keys);
    return {alternate != 0, keypad != 0, cursor_keys != 0};
}

bool term_wait_for(const std::string& text, int timeout_ms)
{
    auto start = term_now();
    for (;;) {
        for (const auto& r : term_screen())
            if (r.find(text) != std::string::npos)
                return true;
        if (term_elapsed(start, timeout_ms))
            return false;
        term_sleep(TERM_POLL_MS);
    }
}

bool term_settle(int quiet_ms, int timeout_ms)
{
    auto start = term_now();
    auto still_since = term_now();
    std::string last = term_tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}).out;
    for (;;) {
        term_sleep(TERM_POLL_MS);
        std::string now = term_tmux({"capture-pane", "-p", "-e", "-N", "-t", "t"}).out;
        if (now != last) {
            last = now;
            still_since = term_now();
        } else if (term_elapsed(still_since, quiet_ms)) {
            return true;
        }
        if (term_elapsed(start, timeout_ms))
            return false;
    }
}

int term_wait_exit(int timeout_ms)
{
    auto start = term_now();
    for (;;) {
        std::ifstream in(term_status);
        int status = -1;
        if (in >> status)
            return status;
        if (term_elapsed(start, timeout_ms))
            return -1;
        term_sleep(TERM_POLL_MS);
    }
}

bool term_resize(int cols, int rows)
{
    TermRun run = term_tmux({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    if (run.status != 0)
        return false;
    term_cols = cols;
    term_rows = rows;
    return true;
}
