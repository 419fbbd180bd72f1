// The serio link (-link serio:...) and the default choice of the link, on a
// pseudo-terminal whose far side answers like the keyboard (kbd_peer) and on
// fake sysfs trees. Real time: the waits here are short.

#include "link/link.h"
#include "link/link_testing.h"
#include "link/seam.h"
#include "link/sysfs.h"
#include "tests/link/raw_view.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"
#include "wire/device.h"
#include "wire/ps2.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A wait that sleeps costs microseconds of CPU; one that spins costs all of
// it. Far above the first, far below the second.
constexpr double MAX_CPU_SHARE_OF_WAIT = 0.1;
// Short answer waits: the peer answers within a millisecond.
constexpr int ANSWER_WAIT_MS = 150;
// A write to the fake tree's drvctl FIFO comes within moments.
constexpr int DRVCTL_WRITE_WAIT_MS = 5000;
// The utility's query reaches the peer within moments of its start.
constexpr int QUERY_REACHED_WAIT_MS = 5000;

// The keyboard on the far side of a pseudo-terminal, ended by its PID.
struct Peer {
  std::string dir = make_temp_dir();
  std::string log = dir + "/received";
  std::string path;
  RunningProcess run;

  explicit Peer(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"--log", log, "--seconds", "30"};
    all.insert(all.end(), args.begin(), args.end());
    run = start_process(KBD_PEER_PATH, all);
    if (run.pid > 0) path = read_output_line(run);
  }
  ~Peer() { hang_up(); }
  void hang_up() {
    if (run.pid <= 0) return;
    kill(run.pid, SIGTERM);
    std::fputs(finish_process(run).errors.c_str(), stderr);  // what went wrong, if anything did
  }
  Bytes received() const {
    Bytes out;
    const std::string text = read_file(log);
    for (size_t i = 0; i + 2 <= text.size(); i += 3) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
  }
};

// The link started afresh on a -link SPEC; at the end the keyboard is given
// back and the backend closed, as the exit guard does.
struct Link {
  explicit Link(const std::string& spec) {
    link_test_restart();
    std::string why;
    selected = link_select(spec.c_str(), &why);
    EXPECT_TRUE(selected) << spec << ": " << why;
  }
  ~Link() {
    if (!selected) return;
    enableMouse();
    const LinkBackend* b = link_backend();
    if (b && b->close) b->close();
  }
  bool selected = false;
};

void send_all(const Bytes& bytes, int timeout_ms) {
  for (size_t i = 0; i < bytes.size(); ++i) send_cmd(bytes[i], 0, i + 1 == bytes.size() ? timeout_ms : UNIT_TIMEOUT);
}

Bytes with_ack(const Bytes& answer) { return cat({{KBD_ACK}, answer}); }

const Bytes IDENT_ANSWER = {0x14, 0x94, 0x18, 0x98, 0x26, 0xA6,   // IDENT_PREFIX
                            0x02, 0x82, 0x02, 0x82,               // layout 1, MSR present
                            0x02, 0x82, 0x0B, 0x8B, 0x03, 0x83,   // resident 1.0.2
                            0x02, 0x82, 0x02, 0x82, 0x0B, 0x8B,   // application 1.1.0
                            0x0B, 0x8B, 0x0B, 0x8B, 0x04, 0x84};  // RWConfig 0.0.3

TEST(SerioStream, bytes_go_to_the_device_and_its_answers_are_captured_in_order) {
  static_assert(sizeof IDENT_PREFIX == 6);
  Peer peer;
  ASSERT_FALSE(peer.path.empty());
  Link link("serio:" + peer.path);
  ASSERT_TRUE(initDevice());
  disableMouse();
  ASSERT_TRUE(link_taken_over());
  const Bytes query = {CMD_QUERY_OPEN, QUERY_GUARD[0], QUERY_GUARD[1], CMD_QUERY_IDENT};
  struct Case {
    const char* what;
    Bytes sent;
    Bytes raw;
  } cases[] = {
      {"query", query, cat({{KBD_ACK, KBD_ACK, KBD_ACK, KBD_ACK}, IDENT_ANSWER})},
      {"read ID", {KBD_CMD_READ_ID}, with_ack({0xAB, 0x41})},
      {"reset", {KBD_CMD_RESET}, with_ack({KBD_BAT_OK})},
      {"unknown command", {0x77}, {KBD_RESEND}},
      {"every byte value passes unchanged (no terminal mapping)", {0x0A, 0x0D, 0x11, 0x13, 0x03}, Bytes(5, KBD_RESEND)},
  };
  Bytes all_sent;
  for (const Case& c : cases) {
    reset_keyboard();
    send_all(c.sent, ANSWER_WAIT_MS);
    EXPECT_EQ(hex(raw_view()), hex(c.raw)) << c.what;
    all_sent = cat({all_sent, c.sent});
  }
  reset_keyboard();
  send_all(query, ANSWER_WAIT_MS);
  EXPECT_EQ(get_compat_buf_size(), 28) << "the compat view is the identification answer";
  all_sent = cat({all_sent, query});
  EXPECT_EQ(hex(peer.received()), hex(all_sent)) << "the device got exactly the bytes sent, in order";
}

TEST(SerioStream, waits_sleep_in_poll_and_end_on_time_also_after_a_hang_up) {
  Peer peer;
  Link link("serio:" + peer.path);
  disableMouse();
  for (const char* phase : {"device silent", "peer hung up"}) {
    const double cpu0 = cpu_seconds(), wall0 = wall_seconds();
    read_input_buf(0, 400);
    delay(200);
    const double wall = wall_seconds() - wall0, cpu = cpu_seconds() - cpu0;
    EXPECT_GE(wall, 0.6) << phase;
    EXPECT_LT(wall, 1.5) << phase;
    EXPECT_LT(cpu, wall * MAX_CPU_SHARE_OF_WAIT) << phase << ": the wait spun";
    peer.hang_up();
  }
  send_cmd(KBD_CMD_RESET, 0, ANSWER_WAIT_MS);  // a write to a hung-up device is dropped
  EXPECT_EQ(get_buf_size(), 0);
}

TEST(SerioStream, nothing_is_captured_while_the_system_has_the_keyboard) {
  Peer peer;
  Link link("serio:" + peer.path);
  ASSERT_TRUE(initDevice());
  send_cmd(KBD_CMD_RESET, 0, ANSWER_WAIT_MS);
  EXPECT_EQ(get_buf_size(), 0) << "the answer waits in the device, not in the buffer";
  disableMouse();  // the drain throws the waiting answer away
  read_input_buf(0, ANSWER_WAIT_MS);
  EXPECT_EQ(get_buf_size(), 0);
}

// The kernel's serio_raw keeps 64 bytes and drops what comes while they
// wait; a transfer writes thousands of bytes with no wait in between, each
// acknowledged by the keyboard. What came is taken at every byte written,
// so none waits for the next wait.
TEST(SerioStream, what_the_keyboard_sent_is_taken_at_every_byte_written) {
  Peer peer;
  Link link("serio:" + peer.path);
  disableMouse();
  reset_keyboard();
  send_cmd(KBD_CMD_READ_ID, 0, UNIT_TIMEOUT);
  std::this_thread::sleep_for(std::chrono::milliseconds(ANSWER_WAIT_MS));  // the answer is there now
  send_cmd(KBD_CMD_RESET, 0, UNIT_TIMEOUT);
  // The bytes that came are taken right after the byte is written: the ID's
  // answer is there with no wait; a peer quick enough may have answered the
  // reset too by then, and that is taken with it.
  const auto taken = raw_view();
  const auto id_answer = with_ack({0xAB, 0x41});
  ASSERT_GE(taken.size(), id_answer.size()) << "taken at the second write, with no wait: " << hex(taken);
  EXPECT_EQ(hex({taken.begin(), taken.begin() + long(id_answer.size())}), hex(id_answer))
      << "taken at the second write, with no wait";
  const Bytes reset_answer = {KBD_ACK, KBD_BAT_OK};
  ASSERT_LE(taken.size(), id_answer.size() + reset_answer.size()) << hex(taken);
  EXPECT_TRUE(std::equal(taken.begin() + long(id_answer.size()), taken.end(), reset_answer.begin()))
      << "only the reset's answer may follow: " << hex(taken);
  read_input_buf(0, ANSWER_WAIT_MS);
  EXPECT_EQ(hex(raw_view()), hex({KBD_ACK, 0xAB, 0x41, KBD_ACK, KBD_BAT_OK}));
}

TEST(SerioSpec, a_missing_device_or_option_fails_with_its_reason) {
  {
    link_test_restart();
    std::string why;
    EXPECT_FALSE(link_select("serio", &why));
    EXPECT_EQ(why, "-link serio needs a device or a serio port (serio:/dev/serio_raw0, serio:serio0)");
  }
  struct Case {
    const char* spec;
    const char* why;
  } refused[] = {
      {"serio:port=/dev/serio_raw0",
       "\"port=/dev/serio_raw0\" names no serio port (serioN, or its folder in "
       "/sys/bus/serio/devices)"},
      {"serio:serio0,/dev/serio_raw0", "-link serio names one device or port; \"/dev/serio_raw0\" is another"},
      {"serio:/dev/serio_raw0,speed=9", "unknown option \"speed=9\" of -link serio"},
      {"serio:trace=t", "-link serio needs a device or a serio port (serio:/dev/serio_raw0, serio:serio0)"},
  };
  for (const Case& c : refused) {
    link_test_restart();
    std::string why;
    EXPECT_FALSE(link_select(c.spec, &why)) << c.spec;
    EXPECT_EQ(why, c.why) << c.spec;
  }
  Link link("serio:/nonexistent/serio_raw9");
  setVerbose(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(initDevice());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Link : serio (selected with -link serio:/nonexistent/serio_raw9)\n"
            "Link : not available: cannot open /nonexistent/serio_raw9: No such file or directory\n");
}

// What the utility prints for the keyboard that kbd_peer answers for.
const std::string QUERY_FOUND = BANNER +
                                "ORV Compact VELDA Keyboard Keyboard Found (U.S. Layout).\n"
                                "MSR Function Detect .\n"
                                "Resident Firmware v1.0.2\tApplication Firmware v1.1.0\tRWConfig v0.0.3\n\n"
                                "Keyboard Device ID : 0x83 0xab\n";

TEST(SerioStream, the_utility_queries_the_peer_as_it_queries_the_keyboard) {
  struct Case {
    const char* what;
    std::vector<std::string> peer_args;
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {"device keyboard", {}, {"query"}, 0, QUERY_FOUND},
      {"standard keyboard", {"--no-ident"}, {"-retry", "2", "query"}, 1, BANNER + NOT_FOUND},
  };
  for (const Case& c : cases) {
    Peer peer(c.peer_args);
    std::vector<std::string> args = {"-link", "serio:" + peer.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_process(CVELDAUT_PATH, args);
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

// Waits at most `limit` for the program to end, without collecting it
// (finish_process does); ends it when it does not.
bool ends_within(const RunningProcess& run, std::chrono::microseconds limit) {
  const bool ended = eventually(
      [&] {
        siginfo_t info{};
        return waitid(P_PID, id_t(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run.pid;
      },
      int(std::chrono::ceil<std::chrono::milliseconds>(limit).count()));
  if (!ended) kill(run.pid, SIGKILL);
  return ended;
}

// A keyboard stuck sending status bytes (each restarts the silence and none
// counts toward an answer) holds no wait past its bound: a query attempt
// ends after twice the silence time and 5 ms for each byte the keyboard may
// send for it (its 28-byte answer and the status bytes of the 4 command
// bytes), and fails, the answer being cut.
TEST(SerioStream, a_keyboard_stuck_sending_status_bytes_ends_the_query_within_its_bound) {
  constexpr int ATTEMPTS = 2;
  const auto attempt_bound =
      std::chrono::milliseconds(2 * 1500) + std::chrono::microseconds((28 + 4) * ANSWER_BYTE_TIME_US);
  // The 50 ms of each attempt's clean start, the settle step, the start of
  // the program and a loaded machine.
  const auto slack = std::chrono::milliseconds(1500);
  Peer peer({"--stream", "fe:500"});
  const auto start = std::chrono::steady_clock::now();
  RunningProcess run =
      start_process(CVELDAUT_PATH, {"-link", "serio:" + peer.path, "-retry", std::to_string(ATTEMPTS), "query"});
  const bool ended = ends_within(run, ATTEMPTS * attempt_bound + slack);
  const auto took = std::chrono::steady_clock::now() - start;
  const ProcessResult r = finish_process(run);
  EXPECT_TRUE(ended) << "still waiting after the bound";
  EXPECT_EQ(r.output, BANNER + NOT_FOUND);
  EXPECT_EQ(r.status, 1);
  EXPECT_GE(took, ATTEMPTS * std::chrono::milliseconds(2 * 1500)) << "the bound, not the silence, ended each attempt";
}

// One typo (serio:/dev/sda) must not write into a disk: what cannot be a way
// to a keyboard is refused with the command line, before a byte is written,
// with the path and what it is, and left byte for byte as it was.
TEST(SerioStream, what_cannot_be_a_keyboard_is_refused_and_left_as_it_was) {
  const std::string dir = make_temp_dir();
  std::string pattern(64 * 1024, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 7 + i / 256);
  write_file(dir + "/file", pattern);
  write_file(dir + "/disk.img", pattern);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s/socket", dir.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path;
    std::string kind;
    std::string content_file;  // what must stay as it was ("" none)
  };
  std::vector<Case> cases = {
      {dir + "/file", "a regular file", dir + "/file"},
      {dir + "/fifo", "a FIFO", ""},
      {dir + "/folder", "a folder", ""},
      {dir + "/socket", "a socket", ""},
  };
  // A SCSI generic node (no such disk behind it: opening it would fail).
  if (mknod((dir + "/sg").c_str(), S_IFCHR | 0600, makedev(21, 250)) == 0)
    cases.push_back({dir + "/sg", "a disk's character device", ""});
  // A loop device on an image: a disk as the kernel has it (needs root).
  const ProcessResult loop = run_process("/usr/sbin/losetup", {"--find", "--show", dir + "/disk.img"});
  const std::string loop_device = loop.status == 0 ? loop.output.substr(0, loop.output.find('\n')) : "";
  if (!loop_device.empty()) cases.push_back({loop_device, "a block device (a disk)", ""});
  for (const Case& c : cases) {
    for (const char* action : {"reset", "query"}) {
      const ProcessResult r = run_process(CVELDAUT_PATH, {"-link", "serio:" + c.path, action});
      EXPECT_EQ(r.output, "Error: " + c.path + " is " + c.kind +
                              ": -link serio takes a serio_raw device, a terminal, or a character device that is "
                              "neither a disk nor memory\n")
          << c.path << " " << action;
      EXPECT_EQ(r.status, 1) << c.path << " " << action;
    }
    if (!c.content_file.empty()) {
      EXPECT_EQ(read_file(c.content_file), pattern) << c.path;
    }
  }
  if (!loop_device.empty()) {
    const ProcessResult detached = run_process("/usr/sbin/losetup", {"-d", loop_device});
    EXPECT_EQ(detached.status, 0) << detached.errors;
  }
  EXPECT_EQ(read_file(dir + "/disk.img"), pattern) << "the disk behind " << loop_device;
  close(sock);
  if (loop_device.empty()) GTEST_SKIP() << "no loop device could be made here (losetup: " << loop.errors << ")";
}

// The kind is told from what was opened: a name that pointed at a keyboard
// when the command line was read and at a file when the link opens is
// refused all the same, and nothing is written.
TEST(SerioStream, the_kind_is_checked_on_what_was_opened) {
  Peer peer;
  const std::string dir = make_temp_dir();
  const std::string name = dir + "/keyboard";
  write_file(dir + "/file", "the file as it was");
  fs::create_symlink(peer.path, name);
  Link link("serio:" + name);
  fs::remove(name);
  fs::create_symlink(dir + "/file", name);
  setVerbose(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(initDevice());
  send_cmd(KBD_CMD_RESET, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Link : not available: " + name + " is a regular file: "), std::string::npos) << out;
  EXPECT_EQ(read_file(dir + "/file"), "the file as it was");
}

// ---- Fake sysfs trees ------------------------------------------------------------

struct Tree {
  std::string root = make_temp_dir();
  // The keyboard locks are kept in the tree too, in its /run.
  Tree() {
    sysfs_set_root_for_tests(root);
    dir("/run");
  }
  ~Tree() {
    sysfs_set_root_for_tests("");
    fs::remove_all(root);
  }
  void file(const std::string& path, const std::string& content = "") {
    fs::create_directories(fs::path(root + path).parent_path());
    write_file(root + path, content);
  }
  void dir(const std::string& path) { fs::create_directories(root + path); }
  void link(const std::string& path, const std::string& target) {
    fs::create_directories(fs::path(root + path).parent_path());
    fs::create_symlink(target, root + path);
  }
  // A serio port of the 8042 with its driver ("" none); drvctl absent when
  // `rebindable` is false.
  void serio_port(const std::string& name, const std::string& description, const std::string& driver,
                  bool rebindable = true) {
    const std::string dir_path = "/sys/bus/serio/devices/" + name;
    file(dir_path + "/description", description + "\n");
    if (rebindable) file(dir_path + "/drvctl");
    if (!driver.empty()) {
      dir("/sys/bus/serio/drivers/" + driver);
      link(dir_path + "/driver", "../../../../bus/serio/drivers/" + driver);
    }
  }
  void i8042(bool bound) {
    dir("/sys/bus/platform/drivers/i8042");
    if (bound) link("/sys/bus/platform/drivers/i8042/i8042", "../../../../devices/platform/i8042");
  }
  std::string drvctl(const std::string& port = "serio0") const {
    return read_file(root + "/sys/bus/serio/devices/" + port + "/drvctl");
  }
};

std::string default_description() {
  link_test_restart_default();
  return link_description();
}

TEST(DefaultLink, the_first_that_can_work_is_chosen_and_the_reason_given) {
  struct Case {
    const char* what;
    void (*build)(Tree&);
    const char* description;
  } cases[] = {
      {"serio_raw device present",
       [](Tree& t) {
         t.file("/dev/serio_raw0");
         t.i8042(true);
         t.serio_port("serio0", "i8042 KBD port", "serio_raw");
       },
       "serio (default: /dev/serio_raw0 exists)"},
      {"keyboard port driven by atkbd",
       [](Tree& t) {
         t.i8042(true);
         t.serio_port("serio0", "i8042 KBD port", "atkbd");
         t.serio_port("serio1", "i8042 AUX port", "");
       },
       "serio (default: serio0 is the keyboard controller's keyboard port (atkbd); taking the keyboard over "
       "binds it to serio_raw)"},
      {"keyboard port found by its description, not its number",
       [](Tree& t) {
         t.i8042(true);
         t.serio_port("serio2", "i8042 AUX port", "");
         t.serio_port("serio3", "i8042 KBD port", "atkbd");
       },
       "serio (default: serio3 is the keyboard controller's keyboard port (atkbd); taking the keyboard over "
       "binds it to serio_raw)"},
      {"controller free", [](Tree& t) { t.i8042(false); },
       "port (default: no /dev/serio_raw0, no serio port of the keyboard controller; no kernel driver owns the "
       "keyboard controller)"},
      {"keyboard port cannot be rebound, kernel owns the controller",
       [](Tree& t) {
         t.i8042(true);
         t.serio_port("serio0", "i8042 KBD port", "atkbd", false);
       },
       "port (default: nothing can work here: no /dev/serio_raw0, serio0 (atkbd) cannot be rebound: drvctl: No "
       "such file or directory, the kernel's i8042 driver owns the keyboard controller)"},
      {"no sysfs", [](Tree&) {},
       "port (default: nothing can work here: no /dev/serio_raw0, no serio port of the keyboard controller, sysfs "
       "cannot tell who owns the keyboard controller)"},
  };
  for (const Case& c : cases) {
    Tree tree;
    c.build(tree);
    EXPECT_EQ(default_description(), c.description) << c.what;
  }
}

// -link trace=FILE: the link chosen by default, logged.
TEST(DefaultLink, a_trace_alone_logs_the_link_chosen_by_default) {
  Peer peer;
  Tree tree;
  tree.link("/dev/serio_raw0", peer.path);
  link_test_restart_default();
  std::string why;
  ASSERT_TRUE(link_select(("trace=" + tree.root + "/t").c_str(), &why)) << why;
  EXPECT_EQ(link_description(), "serio (default: /dev/serio_raw0 exists)");
  disableMouse();
  reset_keyboard();
  send_cmd(KBD_CMD_READ_ID, 2, ANSWER_WAIT_MS);
  enableMouse();
  EXPECT_EQ(read_file(tree.root + "/t"), READ_ID_LOG);
  link_backend()->close();
  EXPECT_FALSE(link_select(("trace=" + tree.root + "/u,serio:x").c_str(), &why));
  EXPECT_EQ(why, "unknown option \"serio:x\" of -link trace=FILE (name the link before other options)");
}

TEST(DefaultLink, direct_port_access_refuses_while_the_kernel_driver_owns_the_controller) {
  Tree tree;
  tree.i8042(true);
  link_test_restart_default();
  setVerbose(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(initDevice());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Link : not available: the kernel's i8042 driver owns the keyboard controller\n"),
            std::string::npos)
      << out;
}

// ---- Binding mode on a fake tree: drvctl is a plain file, the node a link ----------

struct BoundPort {
  Peer peer;
  Tree tree;
  explicit BoundPort(const std::string& driver = "atkbd") {
    tree.i8042(true);
    tree.serio_port("serio0", "i8042 KBD port", driver);
    tree.dir("/sys/bus/serio/drivers/serio_raw");
    tree.dir("/sys/bus/serio/devices/serio0/misc/serio_raw4");
    tree.link("/dev/serio_raw4", peer.path);
  }
};

TEST(SerioBinding, taking_over_binds_serio_raw_and_giving_back_binds_the_drivers_own_again) {
  BoundPort port;
  Link link("serio:serio0");
  ASSERT_TRUE(initDevice());
  EXPECT_EQ(port.tree.drvctl(), "") << "opening the link binds nothing";
  disableMouse();
  EXPECT_EQ(port.tree.drvctl(), "serio_raw");
  reset_keyboard();
  send_cmd(KBD_CMD_READ_ID, 2, ANSWER_WAIT_MS);
  EXPECT_EQ(hex(raw_view()), hex(with_ack({0xAB, 0x41}))) << "bytes flow through the serio_raw node";
  enableMouse();
  EXPECT_EQ(port.tree.drvctl(), "atkbd");
  EXPECT_FALSE(link_taken_over());
}

// The port named in each form a user may give it: the port's name, port=,
// or its folder in sysfs (by the bus's list, or where it really is).
TEST(SerioBinding, a_port_is_named_by_its_name_port_or_its_sysfs_folder) {
  BoundPort port;
  const std::string devices = port.tree.root + "/sys/bus/serio/devices";
  port.tree.dir("/sys/devices/platform/i8042/serio0");
  for (const std::string& spec :
       std::vector<std::string>{"serio:port=serio0", "serio:" + devices + "/serio0", "serio:" + devices + "/serio0/",
                                "serio:port=" + devices + "/serio0,trace=" + port.tree.root + "/t"}) {
    Link link(spec);
    ASSERT_TRUE(initDevice()) << spec;
    disableMouse();
    EXPECT_EQ(port.tree.drvctl(), "serio_raw") << spec;
    reset_keyboard();
    send_cmd(KBD_CMD_READ_ID, 2, ANSWER_WAIT_MS);
    EXPECT_EQ(hex(raw_view()), hex(with_ack({0xAB, 0x41}))) << spec;
    enableMouse();
    EXPECT_EQ(port.tree.drvctl(), "atkbd") << spec;
  }
  EXPECT_EQ(read_file(port.tree.root + "/t").substr(0, READ_ID_LOG.size()), READ_ID_LOG) << "and its log";
  // A folder of that name that is not the port's.
  Link elsewhere("serio:" + port.tree.root + "/sys/devices/platform/i8042/serio0");
  setVerbose(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(initDevice());
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Link : not available: " + port.tree.root +
                "/sys/devices/platform/i8042/serio0 is not the folder of the serio port serio0\n"),
            std::string::npos);
}

TEST(SerioBinding, a_write_while_released_binds_the_port_until_the_end_of_use) {
  BoundPort port;
  Link link("serio:serio0");
  send_cmd(KBD_CMD_RESET, 0, 0);  // the utility's reset takes nothing over
  reset_keyboard();
  EXPECT_EQ(port.tree.drvctl(), "serio_raw");
  link_backend()->close();  // the exit guard's end of use
  EXPECT_EQ(port.tree.drvctl(), "atkbd");
  EXPECT_EQ(hex(port.peer.received()), hex({KBD_CMD_RESET}));
}

TEST(SerioBinding, a_port_that_serio_raw_drives_already_is_used_as_it_is) {
  BoundPort port("serio_raw");
  Link link("serio:serio0");
  disableMouse();
  reset_keyboard();
  send_cmd(KBD_CMD_READ_ID, 2, ANSWER_WAIT_MS);
  EXPECT_EQ(get_buf_size(), 3);
  enableMouse();
  EXPECT_EQ(port.tree.drvctl(), "") << "drvctl never written";
}

TEST(SerioBinding, a_bind_without_device_node_costs_one_wait_and_is_given_back) {
  BoundPort port;
  fs::remove(port.tree.root + "/sys/bus/serio/devices/serio0/misc/serio_raw4");
  Link link("serio:serio0");
  setVerbose(true);
  testing::internal::CaptureStdout();
  const double wall0 = wall_seconds();
  disableMouse();
  const double bind_wait = wall_seconds() - wall0;
  send_all({CMD_QUERY_OPEN, QUERY_GUARD[0], QUERY_GUARD[1], CMD_QUERY_IDENT}, UNIT_TIMEOUT);
  const double rest = wall_seconds() - wall0 - bind_wait;
  enableMouse();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(bind_wait, 2.0) << "the node is waited for as long as udev may need";
  EXPECT_LT(rest, 0.5) << "the bytes after it do not wait again";
  EXPECT_NE(out.find("Link : serio0: no serio_raw device node after 2000 ms\n"), std::string::npos) << out;
  EXPECT_EQ(port.tree.drvctl(), "atkbd");
}

TEST(SerioBinding, a_fatal_signal_gives_the_port_back_before_the_process_ends) {
  // SIGPIPE and SIGXFSZ are ignored (a write fails instead): the process
  // goes on and ends normally, the port given back at its exit.
  constexpr int ENDED_NORMALLY = 3;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN, SIGPIPE, SIGXFSZ}) {
    const bool ignored = sig == SIGPIPE || sig == SIGXFSZ;
    BoundPort port;
    const pid_t child = fork();
    if (child == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      link_test_restart();
      std::string why;
      link_select("serio:serio0", &why);
      disableMouse();
      raise(sig);
      exit(ENDED_NORMALLY);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == ENDED_NORMALLY) << "signal " << sig << " is ignored";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " ends the process";
    }
    EXPECT_EQ(port.tree.drvctl(), "atkbd") << "signal " << sig;
  }
}

// drvctl as a FIFO: the give-back's write to it waits until the test reads,
// and a SIGTERM sent meanwhile must wait for the give-back to end.
TEST(SerioBinding, a_signal_during_the_give_back_waits_until_the_port_is_given_back) {
  BoundPort port;
  const std::string drvctl = port.tree.root + "/sys/bus/serio/devices/serio0/drvctl";
  fs::remove(drvctl);
  ASSERT_EQ(mkfifo(drvctl.c_str(), 0600), 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    link_test_restart();
    std::string why;
    link_select("serio:serio0", &why);
    disableMouse();
    char c;
    (void)read(go[0], &c, 1);
    enableMouse();  // blocks in the write to drvctl
    _exit(0);
  }
  int status = 0;
  auto read_fifo = [&](bool until_child_ends) {
    std::string got;
    const int fd = open(drvctl.c_str(), O_RDONLY | O_NONBLOCK);
    eventually(
        [&] {
          char chunk[64];
          const ssize_t n = read(fd, chunk, sizeof chunk);
          if (n > 0) got.append(chunk, size_t(n));
          if (!until_child_ends && !got.empty() && n == 0) return true;  // the writer closed
          if (until_child_ends && waitpid(child, &status, WNOHANG) == child) {
            while (read(fd, chunk, sizeof chunk) > 0) {}
            return true;
          }
          return false;
        },
        DRVCTL_WRITE_WAIT_MS);
    close(fd);
    return got;
  };
  EXPECT_EQ(read_fifo(false), "serio_raw") << "taken over";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child now waits in the give-back
  kill(child, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_fifo(true), "atkbd") << "the give-back was not cut off by the signal";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "and then the signal ended the process";
  close(go[0]);
  close(go[1]);
}

// The keyboard's own module loader is run by the path the kernel names, not
// the first "modprobe" in the caller's PATH.
TEST(SerioBinding, serio_raw_is_loaded_by_the_kernels_module_loader_never_one_found_by_path) {
  BoundPort port;
  const std::string& root = port.tree.root;
  fs::remove(root + "/sys/bus/serio/drivers/serio_raw");
  const std::string loader = root + "/sbin/kernel-modprobe";
  port.tree.file("/sbin/kernel-modprobe",
                 "#!/bin/sh\necho \"$@\" > " + root + "/loaded\nmkdir " + root + "/sys/bus/serio/drivers/serio_raw\n");
  port.tree.file("/proc/sys/kernel/modprobe", loader + "\n");
  port.tree.file("/path/modprobe", "#!/bin/sh\ntouch " + root + "/found-by-path\n");
  fs::permissions(loader, fs::perms::owner_all);
  fs::permissions(root + "/path/modprobe", fs::perms::owner_all);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (root + "/path:" + path).c_str(), 1);
  {
    Link link("serio:serio0");
    EXPECT_TRUE(initDevice());
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(read_file(root + "/loaded"), "-q serio_raw\n");
  EXPECT_FALSE(fs::exists(root + "/found-by-path"));
}

// A serio_raw node is its serio port's keyboard: a program on the node and
// one that binds the port exclude each other (here the port's lock is held
// by this test).
TEST(SerioStream, a_serio_raw_node_is_locked_by_its_port_and_the_holder_named) {
  BoundPort port;
  struct stat st {};
  ASSERT_EQ(stat(port.peer.path.c_str(), &st), 0);
  port.tree.link("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)),
                 port.tree.root + "/sys/bus/serio/devices/serio0/misc/serio_raw4");
  port.tree.dir(KEYBOARD_LOCK_DIR);
  const int held = open((port.tree.root + KEYBOARD_LOCK_DIR + "/serio0").c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ShortWait wait(KEYBOARD_LOCK_WAIT_TEST_VARIABLE);
  Link link("serio:" + port.tree.root + "/dev/serio_raw4");
  const double wall0 = wall_seconds();
  EXPECT_FALSE(initDevice());
  EXPECT_GE(wall_seconds() - wall0, link_lock_wait_ms() / 1000.0) << "waited for the holder";
  EXPECT_LT(wall_seconds() - wall0, KEYBOARD_LOCK_WAIT_MS / 1000.0) << "the wait the test shortened";
  EXPECT_EQ(link_keyboard_holder(), "process " + std::to_string(getpid()) + " (serio_tests)");
  EXPECT_EQ(link_status().cause, LINK_CAUSE_BUSY);
  close(held);
}

// Makes this process the user nobody; false when it cannot.
bool become_nobody() {
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// Forks a child that becomes the user nobody and runs `fn`; returns its pid.
// The child ends with fn's result (127 when it could not become nobody).
template <typename Fn>
pid_t as_nobody(Fn fn) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!become_nobody()) _exit(127);
  _exit(fn());
}

// Only root (and the lock folder's group) can open a keyboard's lock. A user
// who can read the port's sysfs folder, as everyone can, and lock it cannot
// keep root from the keyboard, and cannot open the keyboard's lock.
TEST(KeyboardLock, an_unprivileged_process_cannot_hold_the_keyboard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a process as the user nobody";
  BoundPort port;
  // Everyone may look into the fake tree, as into the real /sys.
  fs::permissions(port.tree.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  const std::string port_dir = port.tree.root + "/sys/bus/serio/devices/serio0";
  const LockHolder squatter = hold_lock_in_child(port_dir, O_RDONLY | O_DIRECTORY, become_nobody);
  ASSERT_TRUE(squatter.holds) << "nobody could not lock " << port_dir;
  {
    Link link("serio:serio0");
    const double wall0 = wall_seconds();
    EXPECT_TRUE(initDevice());
    EXPECT_LT(wall_seconds() - wall0, 1.0) << "a lock nobody took kept root waiting";
    const std::string lock = port.tree.root + KEYBOARD_LOCK_DIR + "/serio0";
    ASSERT_TRUE(fs::exists(lock));
    const pid_t opener = as_nobody([&] {
      const int fd = open(lock.c_str(), O_RDONLY);
      return fd < 0 && errno == EACCES ? 0 : 1;
    });
    int status = 0;
    waitpid(opener, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could open the keyboard's lock";
  }
}

// A lock folder others may write to lets them put anything in a lock's
// place: it is not used.
TEST(KeyboardLock, a_lock_folder_others_may_write_to_is_refused) {
  BoundPort port;
  const std::string folder = port.tree.root + KEYBOARD_LOCK_DIR;
  port.tree.dir(KEYBOARD_LOCK_DIR);
  fs::permissions(folder, fs::perms::all);
  Link link("serio:serio0");
  setVerbose(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(initDevice());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Link : not available: the keyboard lock folder " + folder +
                     " is not safe: it must be root's and not writable by others\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(port.tree.drvctl(), "") << "the port was not touched";
}

// Two utility runs at once on one keyboard: the second waits for the first,
// so neither takes the other's answers, and both report the keyboard whole.
TEST(SerioStream, two_utility_runs_at_once_on_one_keyboard_both_get_their_answers) {
  Peer peer;
  const std::vector<std::string> args = {"-link", "serio:" + peer.path, "-retry", "1", "query"};
  RunningProcess first = start_process(CVELDAUT_PATH, args);
  RunningProcess second = start_process(CVELDAUT_PATH, args);
  for (RunningProcess* run : {&first, &second}) {
    const ProcessResult r = finish_process(*run);
    EXPECT_EQ(r.output, QUERY_FOUND);
    EXPECT_EQ(r.status, 0);
  }
}

// A pseudo-terminal link gets its settings back whatever signal ends the
// utility: the far side found it set up as it was.
TEST(SerioStream, a_signal_leaves_the_pseudo_terminal_as_it_was) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1}) {
    Peer peer;
    const int tty = open(peer.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    termios cooked{};
    tcgetattr(tty, &cooked);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST;
    tcsetattr(tty, TCSANOW, &cooked);
    tcgetattr(tty, &cooked);
    RunningProcess run = start_process(CVELDAUT_PATH, {"-link", "serio:" + peer.path, "query"});
    const bool asked = eventually(
        [&] {
          const Bytes got = peer.received();
          return std::find(got.begin(), got.end(), CMD_QUERY_IDENT) != got.end();
        },
        QUERY_REACHED_WAIT_MS);
    kill(run.pid, sig);
    const ProcessResult r = finish_process(run);
    ASSERT_TRUE(asked) << "signal " << sig << ": the query never reached the keyboard";
    EXPECT_EQ(r.status, 128 + sig) << "signal " << sig;
    termios after{};
    tcgetattr(tty, &after);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag) << "signal " << sig;
    EXPECT_EQ(after.c_iflag, cooked.c_iflag) << "signal " << sig;
    EXPECT_EQ(after.c_oflag, cooked.c_oflag) << "signal " << sig;
    close(tty);
  }
}

TEST(SerioBinding, a_port_that_cannot_be_rebound_fails_with_its_reason) {
  struct Case {
    const char* what;
    bool port_exists;
    const char* message;
  } cases[] = {
      {"no such port", false,
       "Link : not available: no serio port serio0 (the kernel lists its ports in /sys/bus/serio/devices)\n"},
      {"no drvctl", true,
       "Link : not available: cannot rebind serio0: /sys/bus/serio/devices/serio0/drvctl: No such file or "
       "directory\n"},
  };
  for (const Case& c : cases) {
    Tree tree;
    if (c.port_exists) tree.serio_port("serio0", "i8042 KBD port", "atkbd", false);
    Link link("serio:serio0");
    setVerbose(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(initDevice()) << c.what;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
  }
}

// What the utility's JSON objects report when the link cannot be had: the
// cause, so that a fleet script can say what to do, and the link's words.
TEST(LinkStatus, a_link_that_cannot_be_had_names_its_cause_and_reason) {
  struct Case {
    const char* what;
    const char* spec;  // null: the default choice
    void (*build)(Tree&);
    LinkCause cause;
    const char* reason;
  } cases[] = {
      {"no such serio port", "serio:serio0", [](Tree&) {}, LINK_CAUSE_ABSENT,
       "no serio port serio0 (the kernel lists its ports in /sys/bus/serio/devices)"},
      {"serio_raw cannot be loaded", "serio:serio0",
       [](Tree& t) {
         t.i8042(true);
         t.serio_port("serio0", "i8042 KBD port", "atkbd");
         t.file("/sbin/kernel-modprobe", "#!/bin/sh\nexit 1\n");
         fs::permissions(t.root + "/sbin/kernel-modprobe", fs::perms::owner_all);
         t.file("/proc/sys/kernel/modprobe", t.root + "/sbin/kernel-modprobe\n");
       },
       LINK_CAUSE_MODULE, "the serio_raw driver is not loaded and \"modprobe serio_raw\" failed"},
      {"the kernel's driver owns the controller", "port", [](Tree& t) { t.i8042(true); }, LINK_CAUSE_BUSY,
       "the kernel's i8042 driver owns the keyboard controller"},
      {"nothing can work: the port cannot be rebound", nullptr,
       [](Tree& t) {
         t.i8042(true);
         t.serio_port("serio0", "i8042 KBD port", "atkbd", false);
       },
       LINK_CAUSE_ABSENT,
       "nothing can work here: no /dev/serio_raw0, serio0 (atkbd) cannot be rebound: drvctl: No such file or "
       "directory, the kernel's i8042 driver owns the keyboard controller"},
      {"nothing can work: no controller", nullptr, [](Tree&) {}, LINK_CAUSE_ABSENT,
       "nothing can work here: no /dev/serio_raw0, no serio port of the keyboard controller, sysfs cannot tell who "
       "owns the keyboard controller; port: cannot tell whether the kernel's i8042 driver owns the keyboard "
       "controller (no /sys/bus/platform)"},
  };
  for (const Case& c : cases) {
    Tree tree;
    c.build(tree);
    std::unique_ptr<Link> link;
    if (c.spec) {
      link = std::make_unique<Link>(c.spec);
    } else {
      link_test_restart_default();
    }
    EXPECT_EQ(link_status().available, -1) << c.what << ": not tried yet";
    EXPECT_FALSE(initDevice()) << c.what;
    const LinkStatus status = link_status();
    EXPECT_EQ(status.available, 0) << c.what;
    EXPECT_STREQ(link_cause_name(status.cause), link_cause_name(c.cause)) << c.what;
    EXPECT_EQ(status.reason, c.reason) << c.what;
    EXPECT_EQ(status.spec, c.spec ? c.spec : "port") << c.what;
  }
}

}  // namespace
