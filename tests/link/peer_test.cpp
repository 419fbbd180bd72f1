// The utility through a real byte stream to the emulated keyboard: emu_peer
// (tests/hil) on the far side of a pseudo-terminal, answering with the same
// keyboard and device firmware as -link sim, at a keyboard's pace. The QEMU
// guest runs the same peer behind the kernel's userio port; here it proves
// the peer and the stream link on this machine. Real time.

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The peer sleeps between bytes and events; a peer that spun would use a
// whole core. Far above the first, far below the second.
constexpr double MAX_PEER_CPU_SHARE = 0.1;
// The utility takes the keyboard over within milliseconds of its start.
constexpr int TAKEN_OVER_WAIT_MS = 2000;

// emu_peer on a pseudo-terminal, its keys typed through a pipe, ended by
// its PID.
struct EmuPeer {
  std::string dir = make_temp_dir();
  std::string trace = dir + "/keyboard.trace";
  std::string path;
  RunningProcess run;
  int keys = -1;

  explicit EmuPeer(const std::string& options = "") {
    int in[2];
    // Close-on-exec: the peer gets the read end as its standard input, and
    // nothing started meanwhile holds the keys open.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    run = start_process(EMU_PEER_PATH, {"pty", "trace=" + trace + (options.empty() ? "" : "," + options)}, "", in[0]);
    close(in[0]);
    keys = in[1];
    const std::string line = run.pid > 0 ? read_output_line(run) : "";
    if (line.rfind("pty ", 0) == 0) path = line.substr(4);
  }
  ~EmuPeer() {
    if (keys >= 0) close(keys);
    if (run.pid > 0) {
      kill(run.pid, SIGTERM);
      std::fputs(finish_process(run).errors.c_str(), stderr);  // what went wrong, if anything did
    }
  }
  void type(const std::string& names) const {
    const std::string line = names + "\n";
    EXPECT_EQ(write(keys, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // CPU seconds the peer has used so far.
  double cpu_seconds() const { return process_cpu_seconds(run.pid); }
};

ProcessResult utility(const std::vector<std::string>& args, const std::string& dir) {
  return run_process(CVELDAUT_PATH, args, dir);
}

const std::string FRONT_TEXT =
    "ORV Compact VELDA Keyboard profile, text form 1\n"
    "PF1+PF17: F1 ^F1\n"
    "PF2: O ^O K ^K Enter ^Enter\n"
    "Key to Key Delay: 10\n";

TEST(PeerStream, every_transfer_reaches_the_emulated_keyboard_whole_and_its_log_matches_the_keyboards) {
  EmuPeer peer;
  ASSERT_FALSE(peer.path.empty());
  const std::string dir = peer.dir;
  write_file(dir + "/front.txt", FRONT_TEXT);
  ASSERT_EQ(utility({"import", "front.txt", "front.cfg"}, dir).status, 0);
  std::string firmware(1100, '\0');
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = char(i * 7 + 2);
  write_file(dir + "/fw.bin", firmware);
  const double wall0 = wall_seconds();
  const double cpu0 = peer.cpu_seconds();

  const std::string link = "serio:" + peer.path;
  ProcessResult r = utility({"-link", link + ",trace=link.trace", "download", "front.cfg"}, dir);
  EXPECT_EQ(r.output, BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n");
  EXPECT_EQ(r.status, 0);
  // The same download on the emulated link, for its log.
  ASSERT_EQ(utility({"-link", "sim:clock=virtual,trace=sim.trace", "download", "front.cfg"}, dir).status, 0);
  for (const char* kind : {">", "<"}) {
    const std::vector<std::string> on_link = trace_lines_starting(dir + "/link.trace", kind);
    EXPECT_GT(on_link.size(), 1280u) << kind;
    EXPECT_EQ(on_link, trace_lines_starting(peer.trace, kind)) << kind << ": the link's log against the keyboard's";
    EXPECT_EQ(on_link, trace_lines_starting(dir + "/sim.trace", kind)) << kind << ": against the emulated link's";
  }

  r = utility({"-link", link, "upload", "up.cfg"}, dir);
  EXPECT_EQ(r.output, BANNER + FOUND + "ORV Compact VELDA Keyboard profile upload complete .\n");
  EXPECT_EQ(read_file(dir + "/up.cfg"), read_file(dir + "/front.cfg")) << "the profile came back byte for byte";

  r = utility({"-link", link, "codeupdate", "fw.bin"}, dir);
  EXPECT_EQ(r.output, BANNER + FOUND +
                          "Estimate time:5 sec , send 1100 byte \n "
                          "code update completely\n");
  EXPECT_EQ(r.status, 0) << "acknowledged: the keyboard's check byte matched every byte";

  const double wall = wall_seconds() - wall0;
  const double cpu = peer.cpu_seconds() - cpu0;
  EXPECT_LT(cpu, wall * MAX_PEER_CPU_SHARE) << "the peer spun: " << cpu << " s of CPU in " << wall << " s";
}

TEST(PeerStream, keys_typed_on_the_emulated_keyboard_reach_the_program_that_listens) {
  EmuPeer peer;
  ASSERT_FALSE(peer.path.empty());
  RunningProcess run =
      start_process(CVELDAUT_PATH, {"-link", "serio:" + peer.path + ",trace=t", "debugRead"}, peer.dir);
  // Once the keyboard is taken over and the listening has begun (past the
  // link's own 50 ms settling), the keys come.
  const bool taken =
      eventually([&] { return read_file(peer.dir + "/t").find("c a7\n") != std::string::npos; }, TAKEN_OVER_WAIT_MS);
  ASSERT_TRUE(taken);
  std::this_thread::sleep_for(300ms);
  peer.type("a shift-a left esc");
  const ProcessResult r = finish_process(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("Get 12 scancode: 0x1e 0x9e 0x2a 0x1e 0x9e 0xaa 0xe0 0x4b 0xe0 0xcb 0x1 0x81\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
