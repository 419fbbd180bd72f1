// The fault matrix: every device command and every utility action against
// every fault the emulated keyboard can inject, on the virtual clock.
//
// One row per fault. The device commands run in this process on the
// emulated PC that `-link sim:...,fault=...` builds: the query with the fault
// on its own answers, and each transfer after a clean query with the fault
// on the transfer's answers (fault-skip=1). The utility runs as a process
// with the fault on every answer ("all": the query meets it first) and on
// the transfer's answers only; each run is checked for its exit status, its
// exact output, the files of its folder (a failed action creates or changes
// none) and the wire trace (the keyboard was given back: the last
// controller command is 0xA8).

#include "emu/emu.h"
#include "emu/firmware.h"
#include "link/link_testing.h"
#include "protocol/protocol.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

enum Outcome { DONE, FAILED, ABSENT };  // ABSENT: the keyboard was not found

// The actions that move data, in the order of the matrix's columns.
enum Transfer { UPLOAD, DOWNLOAD, CODEUPDATE, TRANSFERS };
const char* const TRANSFER_WORDS[TRANSFERS] = {"upload", "download", "codeupdate"};

const char* outcome_name(Outcome o) { return o == DONE ? "done" : o == FAILED ? "failed" : "not found"; }

// What a query reports, as the query action prints it after its banner.
struct QueryReport {
  const char* layout;  // "(U.S. Layout)." ...
  bool msr;
  const char* rwconfig;  // the RWConfig version, the only one the faults change
};
const QueryReport FULL = {"(U.S. Layout).", true, "v0.0.3"};

struct FaultRow {
  const char* name;
  const char* option;           // the -link sim option that injects it
  int query;                    // TolvaSystem_queryDevice, fault on its answers
  bool upload;                  // TolvaSystem_uploadProfile gave an image (fault on its answers)
  int download;                 // TolvaSystem_downloadProfile
  int codeupdate;               // TolvaSystem_codeUpdate
  QueryReport report;           // the query action (fault on every answer); layout null: not found
  Outcome all[TRANSFERS];       // upload, download, codeupdate actions, fault on every answer
  Outcome transfer[TRANSFERS];  // the same, fault on the transfer's answers only
  // The download could not go by the keyboard's answer: the profile read
  // back decided, and the download action says so.
  bool read_back = false;
};

// Every byte takes the PS/2 wire time (about 1 ms each way). The silence
// time that ends an answer is 1500 ms; "late" answers start 10 ms inside or
// outside it. A late answer to a transfer's guard comes in one of the forms
// a keyboard may send: 1.6 or 1.7 s after the guard it lands in the middle
// of the image (sent from about 1.5 s to 4.07 s) or of the 1000 bytes of
// code (to 3.5 s), 4.5 s after it after 0xE5. An answer longer than any its
// command can bring is a failed answer: two bytes more fail the
// identification (28 bytes at most) and the upload (2566), not an
// acknowledgement (12); the oversized answers fail all of them. The flood is
// larger than the link's 256 KiB receive buffer and comes faster than a
// keyboard sends (no byte time), as a device that is no keyboard may.
const char* const FLOOD = "fault=extra:300000,byte=0";
const QueryReport NONE = {nullptr, false, ""};
// One row per fault, as the matrix it is.
// clang-format off
const FaultRow FAULTS[] = {
    {"silence", "fault=silent", -3, false, -1, -1, NONE, {ABSENT, ABSENT, ABSENT}, {FAILED, FAILED, FAILED}},
    {"short answers", "fault=drop:1", 1, false, -1, -1, {"(U.S. Layout).", false, "v0.0.0"}, {FAILED, FAILED, FAILED}, {FAILED, FAILED, FAILED}},
    {"long answers", "fault=extra:2", -3, false, 0, 0, NONE, {ABSENT, ABSENT, ABSENT}, {FAILED, DONE, DONE}},
    {"oversized answers", "fault=extra:3000", -3, false, -1, -1, NONE, {ABSENT, ABSENT, ABSENT}, {FAILED, FAILED, FAILED}},
    {"wrong header", "fault=header", 5, false, 0, 0, {"(unknown Layout)", false, "v0.0.3"}, {FAILED, DONE, DONE}, {FAILED, DONE, DONE}},
    {"wrong first nibble", "fault=nibble:0", 0x11, false, 0, 0, FULL, {FAILED, DONE, DONE}, {FAILED, DONE, DONE}},
    {"wrong middle nibble", "fault=nibble:1280", 0x11, false, 0, 0, FULL, {FAILED, DONE, DONE}, {FAILED, DONE, DONE}},
    {"wrong last nibble", "fault=nibble:2559", 0x11, false, 0, 0, FULL, {FAILED, DONE, DONE}, {FAILED, DONE, DONE}},
    {"0xFA storm", "fault=storm:fa", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    {"0xFE storm", "fault=storm:fe", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    {"0xFF storm", "fault=storm:ff", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    {"mixed status storm", "fault=storm", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    {"no ACK", "fault=noack", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}},
    // The acknowledgement is all a download is judged by: verify and apply
    // read the profile back to see that it was kept.
    {"download not kept", "fault=forget", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    {"late, inside the silence time", "fault=late:1490", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    // The guard's late answer lands in the middle of the image, the
    // image's after 0xE5's silence time: nothing acknowledges the image.
    {"late, past the silence time", "fault=late:1510", -3, false, -1, -1, NONE, {ABSENT, ABSENT, ABSENT}, {FAILED, FAILED, FAILED}},
    {"late guard answer during the image, refused", "fault=lateguard:1600", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}},
    {"two late guard answers during the image, refused", "fault=lateguard:1700:twice", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}},
    {"two late guard answers during the image, taken", "fault=lateguard:1700:twice:take", 0x11, true, 0, -1, FULL, {DONE, DONE, FAILED}, {DONE, DONE, FAILED}, true},
    {"late guard answer after 0xE5, refused", "fault=lateguard:4500", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}, true},
    {"two late guard answers after 0xE5, taken", "fault=lateguard:4500:twice:take", 0x11, true, 0, -1, FULL, {DONE, DONE, FAILED}, {DONE, DONE, FAILED}, true},
    {"guard unanswered, refused", "fault=lateguard:0:none", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}},
    {"guard unanswered, taken", "fault=lateguard:0:none:take", 0x11, true, 0, -1, FULL, {DONE, DONE, FAILED}, {DONE, DONE, FAILED}, true},
    {"guard answered in time and again during the transfer, refused", "fault=lateguard:2500:again", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}},
    {"guard answered in time and again during the transfer, taken", "fault=lateguard:2500:again:take", 0x11, true, 0, 0, FULL, {DONE, DONE, DONE}, {DONE, DONE, DONE}},
    {"guard answered twice in time, refused", "fault=lateguard:0:twice", 0x11, true, -1, -1, FULL, {DONE, FAILED, FAILED}, {DONE, FAILED, FAILED}},
    {"flood past the receive buffer", FLOOD, -3, false, -1, -1, NONE, {ABSENT, ABSENT, ABSENT}, {FAILED, FAILED, FAILED}},
};
// clang-format on

std::string query_text(const QueryReport& q) {
  if (!q.layout) return BANNER + NOT_FOUND;
  return BANNER + "ORV Compact VELDA Keyboard Keyboard Found " + q.layout +
         (q.msr ? "\nMSR Function Detect ." : "\nNo MSR Function .") +
         "\nResident Firmware v1.0.2\tApplication Firmware v1.1.0\tRWConfig " + q.rwconfig +
         "\n\nKeyboard Device ID : 0x83 0xab\n";
}

// ---- The device commands in this process ---------------------------------------------

// Builds the emulated PC the way the programs do, from a -link SPEC.
void build_pc(const std::string& options) {
  std::string why;
  ASSERT_TRUE(link_select(("sim:clock=virtual," + options).c_str(), &why)) << why;
  link_test_restart();
}

std::vector<unsigned char> profile_image() {
  std::vector<unsigned char> image(1280, 0);
  for (size_t i = 16; i < 400; ++i) image[i] = static_cast<unsigned char>(i * 5);
  return with_lrc(image);
}

// 1000 bytes of firmware: 2 s on the wire, long enough for an answer to land
// in the middle of it.
std::vector<unsigned char> firmware_image() {
  std::vector<unsigned char> code(1000, 0x5A);
  code[0] = 0x02;
  return code;
}

bool given_back() { return emu_get_irq1() == emu_system_handler && emu_stats().aux_enabled; }

TEST(FaultMatrix, device_commands_judge_every_fault_and_give_the_keyboard_back) {
  for (const FaultRow& f : FAULTS) {
    SCOPED_TRACE(f.name);
    build_pc(f.option);
    disableMouse();
    EXPECT_EQ(TolvaSystem_queryDevice(), f.query);
    enableMouse();
    if (f.option == FLOOD) {
      EXPECT_GT(link_dropped_bytes(), 0) << "the flood filled the receive buffer";
    }
    EXPECT_TRUE(given_back());

    const std::string transfer_only = std::string(f.option) + ",fault-skip=1";
    build_pc(transfer_only);
    disableMouse();
    ASSERT_EQ(TolvaSystem_queryDevice(), 0x11);
    std::unique_ptr<unsigned char[]> image(TolvaSystem_uploadProfile());
    enableMouse();
    EXPECT_EQ(image != nullptr, f.upload) << "upload";
    EXPECT_TRUE(given_back());

    build_pc(transfer_only);
    std::vector<unsigned char> sent = profile_image();
    disableMouse();
    ASSERT_EQ(TolvaSystem_queryDevice(), 0x11);
    EXPECT_EQ(TolvaSystem_downloadProfile(sent.data()), f.download) << "download";
    EXPECT_EQ(TolvaSystem_downloadReadBack(), f.read_back) << "download judged by the read-back";
    enableMouse();
    EXPECT_TRUE(given_back());

    build_pc(transfer_only);
    std::vector<unsigned char> code = firmware_image();
    disableMouse();
    ASSERT_EQ(TolvaSystem_queryDevice(), 0x11);
    EXPECT_EQ(TolvaSystem_codeUpdate(code.data(), int(code.size())), f.codeupdate) << "code update";
    enableMouse();
    EXPECT_TRUE(given_back());
  }
}

// ---- The utility's actions as processes ----------------------------------------------

// A folder with a profile to download, a firmware image, and an earlier
// upload that a failed upload must leave alone.
struct Folder {
  std::string dir = make_temp_dir();
  std::string profile;
  Folder() {
    const std::vector<unsigned char> image = profile_image();
    profile.assign(image.begin(), image.end());
    write_file(dir + "/p.bin", profile);
    const std::vector<unsigned char> code = firmware_image();
    write_file(dir + "/fw.bin", std::string(code.begin(), code.end()));
    write_file(dir + "/old.bin", "the earlier upload");
  }
};

struct ActionRun {
  ProcessResult result;
  std::set<std::string> created;  // files that were not there before (the trace aside)
  std::vector<std::string> commands;
  std::string old_upload;  // old.bin afterwards
};

ActionRun run_action(const Folder& folder, const std::string& option, const std::vector<std::string>& action) {
  const std::set<std::string> before = files_in(folder.dir);
  std::vector<std::string> args = {"-link", "sim:clock=virtual,trace=t," + option};
  args.insert(args.end(), action.begin(), action.end());
  ActionRun run;
  run.result = run_process(CVELDAUT_PATH, args, folder.dir);
  for (const std::string& n : files_in(folder.dir)) {
    if (!before.count(n) && n != "t") run.created.insert(n);
  }
  run.commands = trace_lines_starting(folder.dir + "/t", "c ");
  run.old_upload = read_file(folder.dir + "/old.bin");
  unlink((folder.dir + "/t").c_str());
  return run;
}

// The keyboard was taken over and given back: the last command to the
// controller enabled the auxiliary device again.
void expect_given_back(const ActionRun& run) {
  ASSERT_FALSE(run.commands.empty()) << "the keyboard was never taken over";
  EXPECT_EQ(run.commands.back(), "c a8");
}

std::string transfer_text(Transfer action, Outcome o, bool read_back) {
  if (o == ABSENT) return BANNER + NOT_FOUND;
  switch (action) {
    case UPLOAD:
      return BANNER + FOUND +
             (o == DONE ? "ORV Compact VELDA Keyboard profile upload complete .\n"
                        : "upload from ORV Compact VELDA Keyboard Profile Abort : upload Failed\n");
    case DOWNLOAD:
      return BANNER + DOWNLOAD_FOUND + (read_back ? LATE : "") +
             (o == DONE ? "download keyboard profile completely\n" : "download failed \n");
    default:
      return BANNER + FOUND + "Estimate time:4 sec , send 1000 byte \n " +
             (o == DONE ? "code update completely\n" : "code update FAIL\n");
  }
}

TEST(FaultMatrix, query_action_reports_every_fault) {
  for (const FaultRow& f : FAULTS) {
    SCOPED_TRACE(f.name);
    Folder folder;
    const ActionRun run = run_action(folder, f.option, {"query"});
    EXPECT_EQ(run.result.output, query_text(f.report));
    EXPECT_EQ(run.result.status, f.report.layout ? 0 : 1);
    EXPECT_TRUE(run.created.empty());
    expect_given_back(run);
  }
}

void check_transfer_action(Transfer a) {
  for (const FaultRow& f : FAULTS) {
    for (int hits = 0; hits < 2; ++hits) {
      const std::string option = std::string(f.option) + (hits ? ",fault-skip=1" : "");
      const Outcome expected = hits ? f.transfer[a] : f.all[a];
      SCOPED_TRACE(std::string(f.name) + ", " + TRANSFER_WORDS[a] +
                   (hits ? ", fault on the transfer" : ", fault on every answer") + ", expected " +
                   outcome_name(expected));
      Folder folder;
      // A new name when the query meets the fault too, the earlier upload's
      // name otherwise: neither may be touched by a failure.
      const std::string target = hits ? "old.bin" : "new.bin";
      const std::vector<std::string> action =
          a == UPLOAD ? std::vector<std::string>{"upload", target}
                      : std::vector<std::string>{TRANSFER_WORDS[a], a == DOWNLOAD ? "p.bin" : "fw.bin"};
      const ActionRun run = run_action(folder, option, action);
      EXPECT_EQ(run.result.output, transfer_text(a, expected, f.read_back && expected != ABSENT));
      EXPECT_EQ(run.result.status, expected == DONE ? 0 : 1);
      expect_given_back(run);
      const bool uploaded = a == UPLOAD && expected == DONE;
      EXPECT_EQ(run.created, (uploaded && !hits ? std::set<std::string>{"new.bin"} : std::set<std::string>{}));
      if (uploaded) {
        EXPECT_EQ(read_file(folder.dir + "/" + target), std::string(1280, '\0')) << "the keyboard's empty profile";
      }
      if (!(uploaded && hits)) {
        EXPECT_EQ(run.old_upload, "the earlier upload");
      }
      EXPECT_EQ(read_file(folder.dir + "/p.bin"), folder.profile);
    }
  }
}

TEST(FaultMatrix, upload_action_writes_its_file_only_on_success) { check_transfer_action(UPLOAD); }
TEST(FaultMatrix, download_action_reports_every_fault) { check_transfer_action(DOWNLOAD); }
TEST(FaultMatrix, codeupdate_action_reports_every_fault) { check_transfer_action(CODEUPDATE); }

TEST(FaultMatrix, actions_without_device_answers_are_untouched_by_faults) {
  for (const FaultRow& f : FAULTS) {
    SCOPED_TRACE(f.name);
    Folder folder;
    ActionRun run = run_action(folder, f.option, {"debugRead"});
    EXPECT_EQ(run.result.output.rfind(BANNER + "***Debug****\n", 0), 0u) << run.result.output;
    EXPECT_NE(run.result.output.find("Get 0 scancode:\n"), std::string::npos) << "nothing was sent, nothing answered";
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(run.created.empty());
    expect_given_back(run);

    run = run_action(folder, f.option, {"reset"});
    EXPECT_EQ(run.result.output, BANNER);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(run.commands.empty()) << "the reset takes nothing over";
    EXPECT_TRUE(run.created.empty());
  }
}

}  // namespace
