// CVELDAUT's keyboard actions end to end against the emulated keyboard:
// exact output, exit status, files and the wire.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs the utility as a separate process and judges it from outside: printed text, exit status,
// files left in a temporary folder, and the emulated keyboard's trace. Simple runs go through
// cveldaut, which passes the words straight to the process; runs that need pipes, redirection or a
// file-size limit go through shell, where $U ends in the link options, so that ",state=K" extends
// them. A trace line starting with "> " is a byte written to the keyboard, and "c a8" is the last
// line once the keyboard is given back. Tests that need the keyboard's memory to outlast one
// process name the same state file in each run.
ProcessResult cveldaut(const std::vector<std::string>& args, const std::string& cwd = "") {
  return run_process(CVELDAUT_PATH, args, cwd);
}

// A profile file: 1280 bytes with a correct LRC in byte 0.
std::string profile_bytes(unsigned seed) {
  // Bytes 1 to 15 and 1232 to 1279 stay zero; the seed sets only the range between. With seed 7,
  // byte 16 is 16 * 7 % 253 = 112. Tests that must tell two profiles apart use different seeds,
  // since equal seeds give equal files.
  std::string p(1280, '\0');
  for (size_t i = 16; i < 1232; ++i) p[i] = char((i * seed) % 253);
  return with_lrc(p);
}

// Counts only the bytes sent towards the keyboard; other trace lines, such as "c a8", do not add
// to it.
int written_to_keyboard(const std::string& trace_path) { return int(trace_lines_starting(trace_path, "> ").size()); }

// No layout, msr or ident option is given, so this pins the emulated keyboard's defaults as well
// as the wording: U.S. layout, a card reader function, three versions and the two identification
// bytes. The comparison is of the whole output, so blank lines and tabs count.
TEST(QueryAction, reports_layout_msr_versions_and_device_id) {
  const ProcessResult r = cveldaut({"-link", "sim:clock=virtual", "query"});
  EXPECT_EQ(r.output, BANNER +
                          "ORV Compact VELDA Keyboard Keyboard Found (U.S. Layout).\nMSR Function Detect ."
                          "\nResident Firmware v1.0.2\tApplication Firmware v1.1.0\tRWConfig v0.0.3\n"
                          "\nKeyboard Device ID : 0x83 0xab\n");
  EXPECT_EQ(r.status, 0);
}

// Each expected text is a fragment that spans a line break, so it also proves which lines follow
// each other. With ident=10 the device ID comes straight after the MSR line, with no firmware line
// between them; with ident=8 the MSR function is absent although msr=0 was not given.
TEST(QueryAction, shows_what_the_keyboard_reports) {
  struct Case {
    const char* options;
    const char* expected;
  };
  const Case cases[] = {
      {"layout=5,msr=0,ident=10",
       "Keyboard Found (unknown Layout)\nNo MSR Function .\nKeyboard Device ID : 0x83 0xab\n"},
      {"layout=2,ident=8",
       "Keyboard Found (EURO Layout: French,German,Spanish,Canadian French,UK).\nNo MSR Function .\n"},
      {"layout=4", "(JAPEN Layout).\nMSR Function Detect .\nResident Firmware"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = cveldaut({"-link", std::string("sim:clock=virtual,") + c.options, "query"});
    // The layout, the MSR line and what follows vary with the options, so a substring is searched
    // for instead of comparing the whole output.
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.options << "\n" << r.output;
    EXPECT_EQ(r.status, 0);
  }
}

// With no -retry option the utility makes five attempts, and each one puts a single e2 on the
// wire, so the number of e2 lines is the number of attempts.
TEST(QueryAction, a_missing_keyboard_is_not_found_after_every_attempt) {
  const std::string dir = make_temp_dir();
  const ProcessResult r = cveldaut({"-link", "sim:absent,clock=virtual,trace=t", "query"}, dir);
  EXPECT_EQ(r.output, BANNER + NOT_FOUND);
  EXPECT_EQ(r.status, 1);
  int queries = 0;
  // The empty prefix matches each trace line, and the comparison adds 1 for an exact "> e2" and 0
  // otherwise.
  for (const std::string& l : trace_lines_starting(dir + "/t", "")) queries += l == "> e2";
  EXPECT_EQ(queries, 5);
  EXPECT_EQ(trace_lines_starting(dir + "/t", "").back(), "c a8") << "the keyboard was given back";
}

TEST(DebugReadAction, prints_the_link_debug_output_without_options) {
  const ProcessResult r = cveldaut({"-link", "sim:clock=virtual", "debugRead"});
  // rfind with position 0 can match only at the start of the text, so this is a prefix test: the
  // debug block must come directly after the banner, though -d was not given.
  EXPECT_EQ(r.output.rfind(BANNER + "***Debug****\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("Get 0 scancode:\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 0);
}

// The two runs are separate processes, so the profile can reach the second one only through the
// state file K. A different name in either run would make the upload read another memory.
TEST(Transfers, a_downloaded_profile_uploads_again_byte_for_byte) {
  const std::string dir = make_temp_dir();
  const std::string image = profile_bytes(7);
  write_file(dir + "/p.bin", image);
  ProcessResult r = cveldaut({"-link", "sim:clock=virtual,state=K", "download", "p.bin"}, dir);
  EXPECT_EQ(r.output, BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n");
  EXPECT_EQ(r.status, 0);
  r = cveldaut({"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
  EXPECT_EQ(r.output, BANNER + FOUND + "ORV Compact VELDA Keyboard profile upload complete .\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/back.bin"), image);
}

// The first three files must fail before a byte goes out, because a transfer broken off later
// could leave the keyboard with part of a profile. The fourth shows that only a file that is too
// short is refused for its size: of 1281 bytes, the last one does not prevent the download.
TEST(Transfers, a_bad_profile_file_is_refused_before_the_keyboard_is_touched) {
  const std::string dir = make_temp_dir();
  std::string flipped = profile_bytes(3);
  // One changed bit is enough for the LRC in byte 0 not to match: byte 700 is 700 * 3 % 253 = 76
  // (0x4c) and becomes 0x5c, while the size stays at a correct 1280.
  flipped[700] = char(flipped[700] ^ 0x10);
  write_file(dir + "/short.bin", profile_bytes(3).substr(0, 1279));
  write_file(dir + "/flipped.bin", flipped);
  std::string longer = profile_bytes(3) + "x";
  write_file(dir + "/long.bin", longer);
  struct Case {
    const char* file;
    std::string output;
    int status;
  };
  const Case cases[] = {
      {"short.bin", BANNER + "Error: Incorrect Profile size or format\n", 1},
      {"flipped.bin", BANNER + "Error: Incorrect Profile LRC \n", 1},
      {"missing.bin", BANNER + "file:missing.bin open failed\n", 1},
      {"long.bin", BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n", 0},
  };
  for (const Case& c : cases) {
    const ProcessResult r = cveldaut({"-link", "sim:clock=virtual,trace=t", "download", c.file}, dir);
    EXPECT_EQ(r.output, c.output) << c.file;
    EXPECT_EQ(r.status, c.status) << c.file;
    // Only refused files must leave the wire silent; the accepted one writes to the keyboard.
    if (c.status) {
      EXPECT_EQ(written_to_keyboard(dir + "/t"), 0) << c.file;
    }
  }
}

// Three failures at different points: no keyboard answers, the target's folder does not exist, and
// the write itself fails. In the first the old content must survive, so the target may not be
// emptied before the profile has been read.
TEST(Transfers, a_failed_upload_leaves_the_existing_file_alone) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/keep.bin", "precious");
  ProcessResult r = cveldaut({"-link", "sim:absent,clock=virtual", "upload", "keep.bin"}, dir);
  EXPECT_EQ(r.output, BANNER + NOT_FOUND);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir + "/keep.bin"), "precious");

  r = cveldaut({"-link", "sim:clock=virtual", "upload", "no/such/dir/p.bin"}, dir);
  EXPECT_NE(r.output.find("file:no/such/dir/p.bin open failed\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.status, 1);

  // The failed step is named.
  r = cveldaut({"-link", "sim:clock=virtual", "upload", "/dev/full"}, dir);
  // On Linux a write to /dev/full fails with "No space left on device" though opening it succeeds,
  // which reaches the write step without filling a disk. The message must name that step, and the
  // next check makes sure that success is not reported as well.
  EXPECT_NE(r.output.find("\nfile:/dev/full write failed (write in place: No space left on device), "
                          "the file was left as it was\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("upload complete"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

// A file with a second name is written in place, and past the file-size
// limit that write would stop halfway (a reservation does not see the limit
// when the size stays the same): it is refused before its first byte, and
// both names keep the old file whole.
TEST(Transfers, an_upload_in_place_past_the_file_size_limit_leaves_the_old_file_whole) {
  const std::string dir = make_temp_dir();
  // The keyboard in this test has no state file and so does not hold this profile; had the upload
  // replaced even part of the file, the comparison with the old bytes would show it.
  const std::string old = profile_bytes(5);
  write_file(dir + "/p.bin", old);
  // The second name is what makes the utility write in place, since renaming a new file over p.bin
  // would leave twin.bin on the old content. Without the link the test would go down the other
  // path, so a failure here ends it.
  ASSERT_EQ(link((dir + "/p.bin").c_str(), (dir + "/twin.bin").c_str()), 0);
  // The profile is 1280 bytes and so crosses the limit after 1024. The limit belongs to the shell
  // that sets it and to what it starts, not to the test program.
  const ProcessResult r = shell("ulimit -f 1; $U upload p.bin", dir);  // 1024 bytes
  EXPECT_EQ(r.output, BANNER + FOUND +
                          "file:p.bin write failed (check file-size limit: File too large), the file was left "
                          "as it was\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir + "/p.bin"), old);
  EXPECT_EQ(read_file(dir + "/twin.bin"), old);
}

// The emulated keyboard reads its memory only from a state file (or an
// empty one), and never writes over anything else: a profile, a FIFO or a
// device given as its state file is refused at once and left as it was.
TEST(EmulatedKeyboard, what_is_no_state_file_is_refused_and_left_as_it_was) {
  // Each kind of wrong state file is tried with an action that only reads the keyboard and with
  // one that changes its memory, as a refusal is needed both before loading and before saving.
  const std::string dir = make_temp_dir();
  const std::string profile = profile_bytes(9);
  write_file(dir + "/p.bin", profile);
  write_file(dir + "/profile.cfg", profile);
  // The first line is a state file's own, but the 100 bytes after it are no valid memory. This
  // gets past the check that turns away profile.cfg and must be reported as damage instead.
  const std::string damaged = "VELDA-KEYBOARD-STATE 1\n" + std::string(100, '\x41');
  write_file(dir + "/damaged", damaged);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // A device node of its own (the numbers of /dev/null), where one can be
  // made; /dev/null itself otherwise.
  const bool own_node = mknod((dir + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const std::string device = own_node ? dir + "/device" : "/dev/null";
  struct Case {
    std::string state;
    std::string why;
    std::string content;  // the file's content, which stays ("" for no regular file)
  };
  const Case cases[] = {
      {"profile.cfg", "is not a keyboard state file", profile},
      {"damaged", "is a damaged keyboard state file", damaged},
      {"fifo", "is a FIFO, not a keyboard state file", ""},
      {device, "is a character device, not a keyboard state file", ""},
  };
  struct stat device_before {};
  // The device number is taken before the runs, so that afterwards the same node can be told from
  // another character device put in its place.
  ASSERT_EQ(stat(device.c_str(), &device_before), 0);
  for (const Case& c : cases) {
    for (const std::vector<std::string>& action : {std::vector<std::string>{"query"}, {"download", "p.bin"}}) {
      const std::string what = c.state + " " + action[0];
      std::vector<std::string> args = {"-link", "sim:clock=virtual,trace=t,state=" + c.state};
      args.insert(args.end(), action.begin(), action.end());
      const auto start = std::chrono::steady_clock::now();
      const ProcessResult r = cveldaut(args, dir);
      // Opening a FIFO for reading waits for a writer by default, and none comes here. The time
      // limit tells a refusal by file type from one that comes only after such a wait.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << what << ": not at once";
      // The output begins with the error and holds no banner, so the refusal comes before the
      // action starts to print.
      EXPECT_EQ(r.output, "Error: " + c.state + " " + c.why + "\n") << what;
      EXPECT_EQ(r.status, 1) << what;
      // The FIFO is left out because reading it here would itself wait for a writer. It and the
      // device are checked by type after the loop.
      if (!c.content.empty()) {
        EXPECT_EQ(read_file(dir + "/" + c.state), c.content) << what;
      }
    }
  }
  // Saving by rename would turn either node into a regular file without an error, so the types are
  // looked at again once both actions have run on each.
  struct stat st {};
  ASSERT_EQ(stat((dir + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still one";
  ASSERT_EQ(stat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == device_before.st_rdev) << "the device node is still one";
}

// The memory is saved like a profile: through a temporary file of its own
// renamed over the state file, which keeps its permissions; a file that
// happens to be named like the state file with a suffix is no part of it.
TEST(EmulatedKeyboard, the_state_file_is_saved_like_a_profile) {
  const std::string dir = make_temp_dir();
  const std::string profile = profile_bytes(11);
  write_file(dir + "/p.bin", profile);
  // An empty file counts as a state file with nothing stored yet. It exists beforehand so that it
  // has permissions which the save must carry over.
  write_file(dir + "/K", "");
  // A newly created file often gets wider permissions than 0600, so a temporary file renamed into
  // place without copying the mode would show up in the check below.
  ASSERT_EQ(chmod((dir + "/K").c_str(), 0600), 0);
  // This is the name that a simple save might pick for its temporary file; using it would
  // overwrite or remove a file that belongs to the user.
  write_file(dir + "/K.tmp", "the user's own file");
  ASSERT_EQ(cveldaut({"-link", "sim:clock=virtual,state=K", "download", "p.bin"}, dir).status, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/K").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the state file's permissions";
  EXPECT_EQ(read_file(dir + "/K.tmp"), "the user's own file");
  // The whole folder listing is compared, so a leftover temporary file is found whatever its name.
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"K", "K.tmp", "p.bin"})) << "no temporary file left";
  const ProcessResult back = cveldaut({"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(read_file(dir + "/back.bin"), profile);
}

// A state file that cannot be saved (past the file-size limit here, in a
// full folder alike) keeps the keyboard from taking the change: the download
// or the code update fails, the file keeps the memory it had, and -v says
// why.
TEST(EmulatedKeyboard, a_change_the_state_file_cannot_take_fails_and_the_file_stays_as_it_was) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/old.bin", profile_bytes(13));
  write_file(dir + "/p.bin", profile_bytes(17));
  write_file(dir + "/fw.bin", "Application Firmware v2.0.1");
  // This first download runs without the limit and gives K a known memory. The failing runs below
  // must leave exactly these bytes.
  ASSERT_EQ(cveldaut({"-link", "sim:clock=virtual,state=K", "download", "old.bin"}, dir).status, 0);
  const std::string kept = read_file(dir + "/K");
  const std::string not_written =
      "Link : the keyboard's state file K was not written (write temporary file: File too large)\n";
  struct Case {
    // The action's words are spliced into a shell command line, hence one string and not a list.
    // The 27 bytes in the expected text are the length of fw.bin, "Application Firmware v2.0.1".
    std::string action;
    std::string output;
  } cases[] = {
      {"download p.bin", BANNER + DOWNLOAD_FOUND + "download failed \n"},
      {"codeupdate fw.bin", BANNER + FOUND + "Estimate time:0 sec , send 27 byte \n code update FAIL\n"},
  };
  for (const Case& c : cases) {
    // A state file is 1307 bytes and more; the limit is 1024.
    ProcessResult r = shell("ulimit -f 1; $U,state=K " + c.action, dir);
    EXPECT_EQ(r.output, c.output) << c.action;
    // Writing past the file-size limit also raises SIGXFSZ, which ends a process by default. An
    // exit status of 1 together with the full message shows that the program outlived it and
    // reported the failure itself.
    EXPECT_EQ(r.status, 1) << c.action;
    EXPECT_EQ(read_file(dir + "/K"), kept) << c.action;
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"K", "fw.bin", "old.bin", "p.bin"})) << c.action;
    // The same run again with -v. The first one left K unchanged, so it starts from the same
    // memory and fails in the same way, now with the reason in its output.
    r = shell("ulimit -f 1; $U,state=K -v " + c.action, dir);
    EXPECT_NE(r.output.find(not_written), std::string::npos) << c.action << ": " << r.output;
    EXPECT_EQ(r.status, 1) << c.action;
  }
  // Without the limit, K must still load and give back the first profile (seed 13), not the one
  // whose download failed (seed 17).
  const ProcessResult back = cveldaut({"-link", "sim:clock=virtual,state=K", "upload", "back.bin"}, dir);
  ASSERT_EQ(back.status, 0) << back.output;
  EXPECT_EQ(read_file(dir + "/back.bin"), profile_bytes(13)) << "the keyboard's memory as it was";
}

// Pipes have no length to ask for beforehand, so the size checks and the "send 3 byte" text have
// to rest on what was read up to the end of the input. The <( ) form passes a path to such a pipe
// and needs a shell like bash.
TEST(InputFiles, download_and_codeupdate_take_what_a_shell_passes) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.cfg", profile_bytes(7));
  write_file(dir + "/fw.bin", std::string("\x02\x10\x20", 3));
  const std::string downloaded = BANNER + DOWNLOAD_FOUND + "download keyboard profile completely\n";
  const std::string updated = BANNER + FOUND +
                              "Estimate time:0 sec , send 3 byte \n "
                              "code update completely\n";
  const struct {
    const char* script;
    // A reference to one of the two strings above, which live until the test ends; a temporary
    // must not be put here, as the table would not make that plain to a reader.
    const std::string& expected;
  } cases[] = {
      {"cat p.cfg | $U download /dev/stdin", downloaded}, {"$U download <(cat p.cfg)", downloaded},
      {"$U download /dev/stdin < p.cfg", downloaded},     {"cat fw.bin | $U codeupdate /dev/stdin", updated},
      {"$U codeupdate <(cat fw.bin)", updated},
  };
  for (const auto& c : cases) {
    const ProcessResult r = shell(c.script, dir);
    EXPECT_EQ(r.output, c.expected) << c.script;
    EXPECT_EQ(r.status, 0) << c.script;
  }
}

// Each name would trap a plain read in its own way: the FIFO waits for a writer, the folder cannot
// be read as a file, and /dev/zero has no end. Pipes with a writer are still accepted, so the FIFO
// cannot be refused for its type alone.
TEST(InputFiles, a_fifo_nobody_writes_to_a_folder_or_a_device_is_refused_at_once) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  for (const char* name : {"fifo", "folder", "/dev/zero"}) {
    for (const char* action : {"download", "codeupdate"}) {
      const std::string what = std::string(action) + " " + name;
      const auto start = std::chrono::steady_clock::now();
      const ProcessResult r = shell("$U,trace=t " + what, dir);
      const auto took = std::chrono::steady_clock::now() - start;
      const bool update = std::string(action) == "codeupdate";
      // The order of work differs: codeupdate looks for the keyboard first and so prints that it
      // was found, while download opens its file before using the keyboard.
      EXPECT_EQ(r.output, BANNER + (update ? FOUND : "") + "file:" + name + " open failed\n") << what;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_LT(took, std::chrono::seconds(5)) << what << ": not at once";
      // The runs share one trace name, so the checks count on the trace starting afresh with each
      // run: a download that must have written nothing follows a codeupdate that did write.
      const std::vector<std::string> trace = trace_lines_starting(dir + "/t", "");
      if (update) {
        ASSERT_FALSE(trace.empty()) << what;
        // The byte e6 opens a code update. The search for the keyboard may write other bytes, so
        // its absence is checked and not a silent wire.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "> e6"), 0) << what << ": the code update began";
        EXPECT_EQ(trace.back(), "c a8") << what << ": the keyboard was not given back";
      } else {
        EXPECT_EQ(written_to_keyboard(dir + "/t"), 0) << what;
      }
    }
  }
}

// Messages must move away from standard output as soon as it is the target, since one stray line
// would corrupt the profile. The third script names the file by its path while standard output is
// redirected to that same file, so comparing the target with "/dev/stdout" would not be enough.
TEST(UploadAction, to_standard_output_the_stream_carries_the_profile_and_the_messages_go_to_standard_error) {
  const std::string dir = make_temp_dir();
  const std::string image = profile_bytes(9);
  write_file(dir + "/p.cfg", image);
  ASSERT_EQ(shell("$U,state=K download p.cfg", dir).status, 0);
  const std::string messages = BANNER + FOUND + "ORV Compact VELDA Keyboard profile upload complete .\n";
  // Without pipefail the status would be that of cat, and a failed upload would pass for a
  // success.
  for (const char* script : {"set -o pipefail; $U,state=K upload /dev/stdout | cat > out.cfg",
                             "$U,state=K upload /dev/stdout > out.cfg", "$U,state=K upload out.cfg > out.cfg"}) {
    const ProcessResult r = shell(script, dir);
    EXPECT_EQ(r.status, 0) << script;
    EXPECT_EQ(r.output, "") << script;
    EXPECT_EQ(r.errors, messages) << script;
    EXPECT_EQ(read_file(dir + "/out.cfg"), image) << script;
  }
}

TEST(CodeUpdateAction, sends_the_file_as_one_checked_block) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/fw.bin", std::string("\x02\x10\x20", 3));
  const ProcessResult r = cveldaut({"-link", "sim:clock=virtual,trace=t", "codeupdate", "fw.bin"}, dir);
  EXPECT_EQ(r.output, BANNER + FOUND +
                          "Estimate time:0 sec , send 3 byte \n "
                          "code update completely\n");
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> sent;
  for (const std::string& l : trace_lines_starting(dir + "/t", "")) {
    if (l.rfind("> ", 0) == 0) sent.push_back(l.substr(2));
  }
  // The block is the opening e6 5a a5 69, the length as two bytes with the high one first (00 03),
  // the three file bytes, and a check byte. The check byte is the XOR of length and data: 00 ^ 03
  // ^ 02 ^ 10 ^ 20 = 31.
  const std::vector<std::string> tail = {"e6", "5a", "a5", "69", "00", "03", "02", "10", "20", "31"};
  // Stepping back ten places from the end is valid only with at least ten entries, so a shorter
  // trace has to stop the test here. What was sent before, to find the keyboard, is not compared.
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(sent.end() - long(tail.size()), sent.end()), tail);
}

// The estimate is the size divided by 220 and rounded down: 219 gives 0, 220 gives 1, and 65535
// gives 297. The upper bound comes from the two length bytes, which hold at most 65535, so 65536
// is refused. An empty file is still sent as a block of length 0 and succeeds.
TEST(CodeUpdateAction, checks_the_file_size_and_estimates_the_time) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/219", std::string(219, '\x02'));
  write_file(dir + "/220", std::string(220, '\x02'));
  write_file(dir + "/max", std::string(65535, '\x02'));
  write_file(dir + "/over", std::string(65536, '\x02'));
  write_file(dir + "/empty", "");
  struct Case {
    const char* file;
    const char* expected;
    int status;
  };
  const Case cases[] = {
      {"219", "Estimate time:0 sec , send 219 byte \n code update completely\n", 0},
      {"220", "Estimate time:1 sec , send 220 byte \n code update completely\n", 0},
      {"max", "Estimate time:297 sec , send 65535 byte \n code update completely\n", 0},
      {"empty", "Estimate time:0 sec , send 0 byte \n code update completely\n", 0},
      {"over", "Keyboard Found\n code update file:over too big\n", 1},
      {"missing", "Keyboard Found\nfile:missing open failed\n", 1},
  };
  for (const Case& c : cases) {
    const ProcessResult r = cveldaut({"-link", "sim:clock=virtual", "codeupdate", c.file}, dir);
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.file << "\n" << r.output;
    EXPECT_EQ(r.status, c.status) << c.file;
  }
}

// Both things are wrong here, the keyboard and the file, so the output shows which is checked
// first: only the missing keyboard is reported.
TEST(CodeUpdateAction, a_missing_keyboard_is_reported_before_the_file_is_looked_at) {
  const ProcessResult r = cveldaut({"-link", "sim:absent,clock=virtual", "codeupdate", "missing"});
  EXPECT_EQ(r.output, BANNER + NOT_FOUND);
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// -version: the update is sent only to a keyboard whose application
// firmware is another, and proven by what the keyboard reports afterwards.
// The emulated keyboard runs the firmware it takes and reports the version
// the image names (the query's own words, "Application Firmware vX.Y.Z").
TEST(CodeUpdateAction, with_a_version_only_a_keyboard_on_another_one_is_updated_and_then_asked) {
  const std::string dir = make_temp_dir();
  // The image is 58 bytes: the leading 02, the 27 characters that name the version, and the 30
  // characters of text around them. A changed wording changes the size in the expected outputs.
  write_file(dir + "/fw120.bin", std::string("\x02 image of Application Firmware v1.2.0, built for the test"));
  write_file(dir + "/plain.bin", std::string("\x02\x10\x20", 3));
  const std::string found = BANNER + FOUND;
  const std::string sent = "code update completely\n";
  struct Case {
    const char* keyboard;  // its -link sim options beyond the clock and trace
    const char* file;
    std::string output;  // after the banner and "Keyboard Found"
    int status;
    bool updated;  // the image went out
  };
  // The last case has a keyboard already on the wanted version and yet fails, so the file is
  // opened before the version can settle the matter; a mistyped name is not hidden by "already".
  const Case cases[] = {
      {"firmware=1.0.9", "fw120.bin",
       "Estimate time:0 sec , send 58 byte \n " + sent + "The keyboard runs application firmware v1.2.0 now\n", 0,
       true},
      {"firmware=1.2.0", "fw120.bin", "The keyboard runs application firmware v1.2.0 already: nothing was sent\n", 0,
       false},
      // An image that names no version: the keyboard keeps reporting its own.
      {"firmware=1.0.9", "plain.bin",
       "Estimate time:0 sec , send 3 byte \n " + sent +
           "The keyboard took the update, but runs application firmware v1.0.9, not v1.2.0\n",
       1, true},
      // A keyboard that reports no versions cannot be checked: nothing is sent.
      {"ident=10", "fw120.bin",
       "The keyboard does not report its firmware version: -version 1.2.0 cannot be checked, nothing was sent\n", 1,
       false},
      // Refused at the opening: the image never went out.
      {"fault=noack,fault-skip=1", "fw120.bin", "Estimate time:0 sec , send 58 byte \n code update FAIL\n", 1, false},
      {"firmware=1.2.0", "missing.bin", "file:missing.bin open failed\n", 1, false},
  };
  for (const Case& c : cases) {
    const ProcessResult r = cveldaut(
        {"-link", std::string("sim:clock=virtual,trace=t,") + c.keyboard, "-version", "1.2.0", "codeupdate", c.file},
        dir);
    const std::string what = std::string(c.keyboard) + " " + c.file;
    EXPECT_EQ(r.output, found + c.output) << what;
    EXPECT_EQ(r.status, c.status) << what;
    // The image went out when more than the guard followed the opening.
    const std::vector<std::string> trace = trace_lines_starting(dir + "/t", "");
    ASSERT_FALSE(trace.empty()) << what << ": the keyboard was not used";
    // If the update was not opened, find returns the end and the count below is 0.
    const auto opening = std::find(trace.begin(), trace.end(), "> e6");
    const auto after_opening = std::count_if(opening, trace.end(), [](const std::string& l) { return l[0] == '>'; });
    // The count includes e6 itself, so the four opening bytes alone give 4. The 3-byte image gives
    // 4 + 2 length + 3 data + 1 check = 10, while a refusal at the opening stays at 4 or below.
    EXPECT_EQ(after_opening > 4, c.updated) << what;
    EXPECT_EQ(trace.back(), "c a8") << what << ": the keyboard was not given back";
  }
}

// The keyboard keeps the firmware it took: a later run (its memory in the
// state file) finds the new version, in the query's text and in -json.
TEST(CodeUpdateAction, the_emulated_keyboard_reports_the_new_version_from_then_on) {
  const std::string dir = make_temp_dir();
  // The blank after \x02 is needed: a hex escape takes as many hex digits as follow, and the A of
  // "Application" is one. The blank before \xff ends the version number.
  write_file(dir + "/fw.bin", std::string("\x02 Application Firmware v2.0.1 \xff"));
  // The same options, firmware=1.0.9 included, go to the three runs, so finding 2.0.1 later proves
  // that the version in the state file wins over the option.
  const std::string link = "sim:clock=virtual,state=K,firmware=1.0.9";
  ASSERT_EQ(cveldaut({"-link", link, "codeupdate", "fw.bin"}, dir).status, 0);
  const ProcessResult r = cveldaut({"-link", link, "query"}, dir);
  // The tabs on both sides pin the end of the version, so bytes of the image after it cannot have
  // slipped into the report.
  EXPECT_NE(r.output.find("\tApplication Firmware v2.0.1\t"), std::string::npos) << r.output;
  const ProcessResult again = cveldaut({"-link", link, "-version", "2.0.1", "codeupdate", "fw.bin"}, dir);
  EXPECT_EQ(again.output, BANNER + FOUND + "The keyboard runs application firmware v2.0.1 already: nothing was sent\n");
  EXPECT_EQ(again.status, 0);
}

}  // namespace
