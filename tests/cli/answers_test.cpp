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

TEST(TrueResults, a_download_refused_after_a_late_guard_answer_fails_and_the_keyboard_keeps_its_profile) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.bin", profile_bytes());
  const ProcessResult r = run_process(
      CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K,trace=t,fault=lateguard:1600", "download", "p.bin"}, dir);
  EXPECT_EQ(r.output, BANNER + "ORV Compact VELDA Keyboard Found\ndownload failed \n");
  EXPECT_EQ(r.status, 1);
  const std::string trace = read_file(dir + "/t");
  EXPECT_EQ(trace.substr(trace.rfind("c ")), "c a8\n") << "the keyboard was given back";

  const ProcessResult back =
      run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(read_file(dir + "/back.bin"), std::string(1280, '\0')) << "the refused image is not in the keyboard";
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

} // namespace
