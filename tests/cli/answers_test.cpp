// A success is true: the utility reports what the keyboard answered to the
// command it sent, not an answer that belongs to something else (a late
// guard acknowledgement) or noise from a device that is no keyboard.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::string profile_bytes() {
  std::string p(1280, '\0');
  for (size_t i = 16; i < 1232; ++i) p[i] = char((i * 11) % 253);
  return with_lrc(p);
}

// A keyboard busy when the transfer opened answers its guard late or twice,
// in the middle of the image or the code (the PS/2 wire takes about 2 s for
// either) or after 0xE5, and refuses or takes what follows: each action's
// status is what the keyboard did, and the keyboard keeps its profile when
// it refused.
TEST(TrueResults, a_late_or_repeated_guard_answer_is_never_taken_for_the_transfers) {
  struct Case {
    std::vector<std::string> words;
    const char* fault;
    std::string tail;  // after the banner
    int status;
    bool stored;  // the keyboard holds p.bin afterwards
  };
  const Case cases[] = {
      {{"download", "p.bin"}, "lateguard:1700:twice", DOWNLOAD_FOUND + "download failed \n", 1, false},
      {{"download", "p.bin"},
       "lateguard:1700:twice:take",
       DOWNLOAD_FOUND + LATE + "download keyboard profile completely\n",
       0,
       true},
      {{"download", "p.bin"}, "lateguard:4500:twice", DOWNLOAD_FOUND + LATE + "download failed \n", 1, false},
      {{"download", "p.bin"},
       "lateguard:4500:twice:take",
       DOWNLOAD_FOUND + LATE + "download keyboard profile completely\n",
       0,
       true},
      {{"download", "p.bin"}, "lateguard:2500:again", DOWNLOAD_FOUND + "download failed \n", 1, false},
      {{"codeupdate", "fw.bin"},
       "lateguard:2500:again",
       FOUND + "Estimate time:4 sec , send 1000 byte \n code update FAIL\n",
       1,
       false},
      {{"codeupdate", "fw.bin"},
       "lateguard:2500:again:take",
       FOUND + "Estimate time:4 sec , send 1000 byte \n code update completely\n",
       0,
       false},
  };
  for (const Case& c : cases) {
    const std::string name = c.words[0] + " " + c.fault;
    const std::string dir = make_temp_dir();
    write_file(dir + "/p.bin", profile_bytes());
    std::string code(1000, '\x5A');
    code[0] = '\x02';
    write_file(dir + "/fw.bin", code);
    std::vector<std::string> args = {"-link", std::string("sim:clock=virtual,state=K,trace=t,fault=") + c.fault};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ProcessResult r = run_process(CVELDAUT_PATH, args, dir);
    EXPECT_EQ(r.output, BANNER + c.tail) << name;
    EXPECT_EQ(r.status, c.status) << name;
    const std::string trace = read_file(dir + "/t");
    EXPECT_EQ(trace.substr(trace.rfind("c ")), "c a8\n") << name << ": the keyboard was given back";

    const ProcessResult back =
        run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(read_file(dir + "/back.bin"), c.stored ? profile_bytes() : std::string(1280, '\0')) << name;
  }
}

TEST(TrueResults, a_device_that_sends_noise_is_never_a_keyboard) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.bin", profile_bytes());
  write_file(dir + "/fw.bin", std::string("\x02\x10\x20", 3));
  const std::vector<std::vector<std::string>> actions = {{"query"}, {"download", "p.bin"}, {"codeupdate", "fw.bin"}};
  for (const char* device : {"/dev/urandom", "/dev/zero"}) {
    for (const std::vector<std::string>& action : actions) {
      const std::string name = std::string(device) + " " + action[0];
      std::vector<std::string> args = {"-link", std::string("serio:") + device};
      args.insert(args.end(), action.begin(), action.end());
      const auto start = std::chrono::steady_clock::now();
      const ProcessResult r = run_process(CVELDAUT_PATH, args, dir);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(r.output, BANNER + NOT_FOUND) << name;
      EXPECT_EQ(r.status, 1) << name;
      // Every attempt ends as soon as its answer is longer than an
      // identification answer: the noise does not hold the program (it held
      // it 1.5 s per attempt once the receive buffer was full).
      EXPECT_LT(took, std::chrono::seconds(5)) << name;
    }
  }
}

}  // namespace
