// CVELDAUT with -json as a fleet script meets it: every action and every
// refused command line is one JSON object on standard output and nothing
// else; the object carries the link's status and, when the keyboard could
// not be reached, the cause; the link's -v and -d lines go to standard error.

#include "tests/cli/texts.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The object on standard output, which must be all of it, its status the
// exit status.
json object_of(const ProcessResult& r, const std::string& what) {
  json j;
  try {
    j = json::parse(r.output);
  } catch (const json::exception& e) {
    ADD_FAILURE() << what << ": " << e.what() << "\n" << r.output;
    return json::object();
  }
  EXPECT_TRUE(j.is_object()) << what << "\n" << r.output;
  EXPECT_EQ(j.value("status", -1), r.status) << what << "\n" << r.output;
  return j;
}

std::string profile_file() {
  std::string p(1280, '\0');
  p[16] = 0x1E;
  p[17] = char(0x9E);
  return with_lrc(p);
}

// Every word, on the emulated keyboard: one object each, with the link where
// the word uses it, and no banner or other line anywhere on standard output.
TEST(Json, every_action_prints_one_object_with_the_link_where_it_uses_one) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.cfg", profile_file());
  write_file(dir + "/fw.bin", std::string("\x02\x10\x20", 3));
  const std::string link = "sim:clock=virtual,state=K";
  struct Case {
    std::vector<std::string> words;
    const char* action;
    bool uses_link;
    const char* message;  // null: the object's message is null
  };
  const Case cases[] = {
      {{"query"}, "query", true, nullptr},
      {{"reset"}, "reset", true, nullptr},
      {{"debugRead"}, "debugRead", true, nullptr},
      {{"download", "p.cfg"}, "download", true, "download keyboard profile completely"},
      {{"upload", "back.cfg"}, "upload", true, "ORV Compact VELDA Keyboard profile upload complete ."},
      {{"codeupdate", "fw.bin"}, "codeupdate", true, "code update completely"},
      {{"verify", "p.cfg"}, "verify", true, "The keyboard holds p.cfg"},
      {{"apply", "p.cfg"}, "apply", true, "The keyboard already holds p.cfg: nothing was sent"},
      {{"export", "p.cfg", "p.txt"}, "export", false, "Profile p.cfg written as text to p.txt"},
      {{"import", "p.txt", "q.cfg"}, "import", false, "Text profile p.txt written as configuration file q.cfg"},
      {{"show", "q.cfg"}, "show", false, nullptr},
      {{"diff", "p.cfg", "q.cfg"}, "diff", false, "p.cfg and q.cfg hold the same profile"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-json", "-link", link};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const std::string what = testing::PrintToString(c.words);
    const ProcessResult r = run_process(CVELDAUT_PATH, args, dir);
    json j = object_of(r, what);
    EXPECT_EQ(r.status, 0) << what << "\n" << r.output;
    EXPECT_EQ(j["action"], c.action) << what;
    EXPECT_EQ(j["message"], c.message ? json(c.message) : json(nullptr)) << what;
    EXPECT_EQ(j.contains("link"), c.uses_link) << what;
    if (c.uses_link) {
      EXPECT_EQ(j["link"], json::parse(R"({"name": "sim", "spec": "sim:clock=virtual,state=K", "available": true,
                                           "cause": null, "reason": null})"))
          << what;
    }
  }
  EXPECT_EQ(read_file(dir + "/back.cfg"), profile_file());
  EXPECT_EQ(read_file(dir + "/q.cfg"), profile_file());
}

// A command line refused before any action runs: the object names the
// action (null without one) and, for a -link, the link refused and why;
// -json counts wherever it stands, also after the refusal.
TEST(Json, a_refused_command_line_is_an_object_with_the_link_refused) {
  struct Case {
    std::vector<std::string> words;
    json action;
    const char* message;
    json link;  // null: whatever link the default choice would take, not tried
  };
  const Case cases[] = {
      {{"-json", "-link", "bogus", "query"},
       "query",
       "Error: unknown link \"bogus\" (known: sim, port, serio)",
       json::parse(R"j({"name": null, "spec": "bogus", "available": false, "cause": "option",
                       "reason": "unknown link \"bogus\" (known: sim, port, serio)"})j")},
      // Words after the refused -link still count: the action and -json.
      {{"-link", "sim:nonsense", "reset", "-link", "sim", "-json"},
       "reset",
       "Error: unknown option \"nonsense\" of -link sim",
       json::parse(R"j({"name": "sim", "spec": "sim:nonsense", "available": false, "cause": "option",
                       "reason": "unknown option \"nonsense\" of -link sim"})j")},
      // What can be no keyboard's: refused with the command line, by the
      // backend or by the wire log that every link takes.
      {{"-json", "-link", "serio:p.cfg", "query"},
       "query",
       "Error: p.cfg is a regular file: -link serio takes a serio_raw device, a terminal, or a character device that "
       "is neither a disk nor memory",
       json::parse(R"j({"name": "serio", "spec": "serio:p.cfg", "available": false, "cause": "option",
                       "reason": "p.cfg is a regular file: -link serio takes a serio_raw device, a terminal, or a character device that is neither a disk nor memory"})j")},
      {{"-json", "-link", "sim:state=p.cfg", "query"},
       "query",
       "Error: p.cfg is not a keyboard state file",
       json::parse(R"j({"name": "sim", "spec": "sim:state=p.cfg", "available": false, "cause": "option",
                       "reason": "p.cfg is not a keyboard state file"})j")},
      {{"-json", "-link", "trace=no/such/folder/t", "-link", "sim", "query"},
       "query",
       "Error: cannot write the trace to no/such/folder/t: No such file or directory",
       json::parse(R"j({"name": null, "spec": "trace=no/such/folder/t", "available": false, "cause": "option",
                       "reason": "cannot write the trace to no/such/folder/t: No such file or directory"})j")},
      {{"-json", "query", "-link"},
       "query",
       "Error: -link needs a link name (sim, port, ...)",
       json::parse(R"j({"name": null, "spec": null, "available": false, "cause": "option",
                       "reason": "-link needs a link name (sim, port, ...)"})j")},
      {{"-link", "sim", "-json", "download"},
       "download",
       "Error: download needs a file name",
       json::parse(R"j({"name": "sim", "spec": "sim", "available": null, "cause": null, "reason": null})j")},
      {{"-json", "-link", "sim", "diff", "a"},
       "diff",
       "Error: diff needs two file names",
       json::parse(R"j({"name": "sim", "spec": "sim", "available": null, "cause": null, "reason": null})j")},
      {{"-link", "sim", "-version", "1.10.0", "codeupdate", "fw.bin", "-json"},
       "codeupdate",
       "Error: -version 1.10.0: a firmware version is X.Y.Z, three numbers 0 to 9 (1.2.0)",
       json::parse(R"j({"name": "sim", "spec": "sim", "available": null, "cause": null, "reason": null})j")},
      {{"-json", "-link", "sim", "apply", "p.cfg", "-backup"},
       "apply",
       "Error: -backup needs a file name",
       json::parse(R"j({"name": "sim", "spec": "sim", "available": null, "cause": null, "reason": null})j")},
  };
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.cfg", profile_file());
  for (const Case& c : cases) {
    const std::string what = testing::PrintToString(c.words);
    const ProcessResult r = run_process(CVELDAUT_PATH, c.words, dir);
    json j = object_of(r, what);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(j["action"], c.action) << what;
    EXPECT_EQ(j["message"], c.message) << what;
    EXPECT_EQ(j["link"], c.link) << what;
    EXPECT_EQ(r.errors, "") << what;
  }
  // Without -json the same lines as ever.
  const ProcessResult r = run_process(CVELDAUT_PATH, {"-link", "sim", "-version", "x", "codeupdate", "f"});
  EXPECT_EQ(r.output, "Error: -version x: a firmware version is X.Y.Z, three numbers 0 to 9 (1.2.0)\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Json, without_an_action_word_the_object_holds_the_usage) {
  const ProcessResult r = run_process(CVELDAUT_PATH, {"-json", "-v"});
  json j = object_of(r, "-json -v");
  EXPECT_EQ(
      j, json({{"action", nullptr}, {"status", 0}, {"message", "No action word: nothing was done"}, {"usage", USAGE}}));
}

// The link's cause as the object gives it, for the failures a counter meets:
// a device that is not there, no keyboard on a link that works, a keyboard
// held by another program (the emulated one's state file locked here).
TEST(Json, the_link_object_says_why_the_keyboard_could_not_be_reached) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/x", profile_file());
  struct Case {
    const char* link;
    json available;
    const char* cause;
    const char* reason;
    const char* message;
  };
  const Case cases[] = {
      {"serio:/nonexistent/serio_raw9", false, "absent",
       "cannot open /nonexistent/serio_raw9: No such file or directory",
       "Message : ORV Compact VELDA Keyboard I/O Error , please check your driver(Win32) or permission(Linux)"},
      {"sim:absent,clock=virtual", true, "no_answer",
       "the link works, but no ORV Compact VELDA keyboard answered the query",
       "Message : Couldn't Found ORV Compact VELDA Keyboard"},
      {"sim:fault=silent,clock=virtual", true, "no_answer",
       "the link works, but no ORV Compact VELDA keyboard answered the query",
       "Message : Couldn't Found ORV Compact VELDA Keyboard"},
  };
  for (const Case& c : cases) {
    for (const char* action : {"upload", "codeupdate", "apply"}) {
      const std::string what = std::string(c.link) + " " + action;
      const ProcessResult r = run_process(CVELDAUT_PATH, {"-json", "-link", c.link, action, "x"}, dir);
      json j = object_of(r, what);
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(j["message"], c.message) << what;
      EXPECT_EQ(j["link"]["available"], c.available) << what;
      EXPECT_EQ(j["link"]["cause"], c.cause) << what;
      EXPECT_EQ(j["link"]["reason"], c.reason) << what;
    }
  }
}

// With -v and -d the link's lines are printed as ever, on standard error;
// standard output holds the object alone. An upload to standard output puts
// the profile there and the object on standard error.
TEST(Json, diagnostics_go_to_standard_error_and_an_uploaded_profile_keeps_standard_output) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.cfg", profile_file());
  ProcessResult r = run_process(CVELDAUT_PATH, {"-json", "-v", "-d", "-link", "sim:clock=virtual", "query"});
  json j = object_of(r, "query -v -d");
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(r.errors.rfind("***Debug****\n", 0), 0u) << r.errors;
  EXPECT_NE(r.errors.find("Link : sim (selected with -link sim:clock=virtual)\n"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("compat size :28\n"), std::string::npos) << r.errors;

  const std::string utility = std::string("'") + CVELDAUT_PATH + "' -json -link sim:clock=virtual,state=K";
  ASSERT_EQ(run_process("/bin/bash", {"-c", utility + " download p.cfg >/dev/null"}, dir).status, 0);
  r = run_process("/bin/bash", {"-c", "set -o pipefail; " + utility + " upload /dev/stdout | cat > out.cfg"}, dir);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(read_file(dir + "/out.cfg"), profile_file());
  json object;
  EXPECT_NO_THROW(object = json::parse(r.errors)) << r.errors;
  EXPECT_EQ(object["message"], "ORV Compact VELDA Keyboard profile upload complete .");
  EXPECT_EQ(object["written"], true);
}

// The object is what the program says: one it could not write (a closed
// pipe) is a failure, as any output is.
TEST(Json, an_object_that_cannot_be_written_fails_the_run) {
  const std::string utility = std::string("'") + CVELDAUT_PATH + "' -json -link sim:clock=virtual query";
  const ProcessResult r =
      run_process("/bin/bash", {"-c", "exec 3>&1; (sleep 0.3; " + utility + "; echo $? >&3) | true"});
  EXPECT_EQ(r.output, "1\n");
}

// codeupdate -json: the versions before and after, which the keyboard is
// asked for afterwards (with -version or not); null where it said none.
TEST(Json, codeupdate_gives_the_firmware_before_and_after) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/fw.bin", std::string("\x02 Application Firmware v1.2.0"));
  struct Case {
    std::vector<std::string> words;
    const char* keyboard;
    int status;
    json before, after;
    bool changed;
  };
  const json v109 = json::parse(R"({"resident": "1.0.2", "application": "1.0.9", "rwconfig": "0.0.3"})");
  const json v120 = json::parse(R"({"resident": "1.0.2", "application": "1.2.0", "rwconfig": "0.0.3"})");
  const Case cases[] = {
      {{"codeupdate", "fw.bin"}, "firmware=1.0.9", 0, v109, v120, true},
      {{"-version", "1.2.0", "codeupdate", "fw.bin"}, "firmware=1.0.9", 0, v109, v120, true},
      {{"-version", "1.2.0", "codeupdate", "fw.bin"}, "firmware=1.2.0", 0, v120, nullptr, false},
      {{"codeupdate", "fw.bin"}, "ident=10", 0, nullptr, nullptr, true},
      // Refused: begun, so the keyboard may have changed.
      {{"codeupdate", "fw.bin"},
       "fault=noack,fault-skip=1",
       1,
       json::parse(R"({"resident": "1.0.2",
          "application": "1.1.0", "rwconfig": "0.0.3"})"),
       nullptr,
       true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-json", "-link", std::string("sim:clock=virtual,") + c.keyboard};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const std::string what = testing::PrintToString(args);
    const ProcessResult r = run_process(CVELDAUT_PATH, args, dir);
    json j = object_of(r, what);
    EXPECT_EQ(r.status, c.status) << what << "\n" << r.output;
    EXPECT_EQ(j["before"], c.before) << what;
    EXPECT_EQ(j["after"], c.after) << what;
    EXPECT_EQ(j["changed"], c.changed) << what;
    EXPECT_EQ(j["bytes"], 29) << what;
    EXPECT_EQ(j["keyboard"]["firmware"], c.before) << what;
  }
}

// download -json after a guard answered late: the read-back decides, and
// the object says so; the late line itself is text output, not data.
TEST(Json, a_download_the_read_back_decided_says_so) {
  struct Case {
    const char* fault;  // "" none
    int status;
    bool read_back;
    bool stored;
  };
  const Case cases[] = {
      {"", 0, false, true},
      {",fault=lateguard:1700:twice", 1, false, false},
      {",fault=lateguard:4500:twice", 1, true, false},
      {",fault=lateguard:4500:twice:take", 0, true, true},
  };
  for (const Case& c : cases) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/p.cfg", profile_file());
    const std::string link = std::string("sim:clock=virtual,state=K") + c.fault;
    const ProcessResult r = run_process(CVELDAUT_PATH, {"-json", "-link", link, "download", "p.cfg"}, dir);
    json j = object_of(r, c.fault);
    EXPECT_EQ(r.status, c.status) << c.fault << "\n" << r.output;
    EXPECT_EQ(j["read_back"], c.read_back) << c.fault;
    EXPECT_EQ(j["changed"], true) << c.fault;
    EXPECT_EQ(j["message"], c.status == 0 ? "download keyboard profile completely" : "download failed ") << c.fault;
    EXPECT_EQ(r.errors, "") << c.fault;
    const ProcessResult back =
        run_process(CVELDAUT_PATH, {"-link", "sim:clock=virtual,state=K", "verify", "p.cfg"}, dir);
    EXPECT_EQ(back.status, c.stored ? 0 : 1) << c.fault << ": what the keyboard holds\n" << back.output;
  }
}

// Where a file goes to standard output itself (export and import to "-" or
// /dev/stdout, upload to /dev/stdout), the stream carries the file's bytes
// alone, with -v too; the object and the -v lines go to standard error.
TEST(Json, a_file_on_standard_output_keeps_it_and_the_object_goes_to_standard_error) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/p.cfg", profile_file());
  ASSERT_EQ(run_process(CVELDAUT_PATH, {"export", "p.cfg", "p.txt"}, dir).status, 0);
  const std::string text = read_file(dir + "/p.txt");
  const std::string u = std::string("'") + CVELDAUT_PATH + "' -json";
  ASSERT_EQ(
      run_process("/bin/bash", {"-c", u + " -link sim:clock=virtual,state=K download p.cfg >/dev/null"}, dir).status,
      0);
  struct Case {
    std::string script;
    std::string data;  // what out holds
    const char* action;
    bool verbose;  // -v lines come before the object
  };
  const Case cases[] = {
      {u + " export p.cfg - > out", text, "export", false},
      {"set -o pipefail; " + u + " export p.cfg /dev/stdout | cat > out", text, "export", false},
      {u + " import p.txt - > out", profile_file(), "import", false},
      {u + " -v import p.txt /dev/stdout > out", profile_file(), "import", false},
      {"set -o pipefail; " + u + " -v -link sim:clock=virtual,state=K upload /dev/stdout | cat > out", profile_file(),
       "upload", true},
  };
  for (const Case& c : cases) {
    const ProcessResult r = run_process("/bin/bash", {"-c", c.script}, dir);
    EXPECT_EQ(r.status, 0) << c.script << "\n" << r.errors;
    EXPECT_EQ(r.output, "") << c.script;
    EXPECT_EQ(read_file(dir + "/out"), c.data) << c.script;
    // The object is the last thing on standard error, from a line "{" on.
    const size_t at = r.errors.rfind("\n{\n") == std::string::npos ? 0 : r.errors.rfind("\n{\n") + 1;
    EXPECT_EQ(at != 0, c.verbose) << c.script << "\n" << r.errors;
    json j;
    EXPECT_NO_THROW(j = json::parse(r.errors.substr(at))) << c.script << "\n" << r.errors;
    EXPECT_EQ(j["action"], c.action) << c.script;
    EXPECT_EQ(j["written"], true) << c.script;
  }
}

// The emulated keyboard's firmware version with the guard's answer in its
// other forms and the wire's byte time: a rollout rehearsed on it meets
// what a busy keyboard does. -version asks the keyboard afterwards, so a
// refused image behind a repeated acknowledgement is not taken for done.
TEST(Json, codeupdate_version_on_a_keyboard_that_answers_the_guard_late) {
  struct Case {
    const char* keyboard;
    int status;
    const char* message;
    json after;        // the application firmware reported afterwards
    const char* runs;  // what the keyboard runs then
  };
  const Case cases[] = {
      {"lateguard:2500:again:take", 0, "The keyboard runs application firmware v1.2.0 now", "1.2.0", "1.2.0"},
      {"lateguard:2500:again:take,byte=0", 0, "The keyboard runs application firmware v1.2.0 now", "1.2.0", "1.2.0"},
      {"lateguard:2500:again", 1, "The keyboard took the update, but runs application firmware v1.0.9, not v1.2.0",
       "1.0.9", "1.0.9"},
      {"lateguard:1700:twice:take", 1, "code update FAIL", nullptr, "1.0.9"},
      {"lateguard:1700:none,byte=0", 1, "code update FAIL", nullptr, "1.0.9"},
  };
  for (const Case& c : cases) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/fw.bin", std::string("\x02 Application Firmware v1.2.0"));
    const std::string link = std::string("sim:clock=virtual,state=K,firmware=1.0.9,fault=") + c.keyboard;
    const ProcessResult r =
        run_process(CVELDAUT_PATH, {"-json", "-link", link, "-version", "1.2.0", "codeupdate", "fw.bin"}, dir);
    json j = object_of(r, c.keyboard);
    EXPECT_EQ(r.status, c.status) << c.keyboard << "\n" << r.output;
    EXPECT_EQ(j["message"], c.message) << c.keyboard;
    EXPECT_EQ(j["before"]["application"], "1.0.9") << c.keyboard;
    EXPECT_EQ(c.after.is_null() ? j["after"] : j["after"]["application"], c.after) << c.keyboard;
    const ProcessResult q =
        run_process(CVELDAUT_PATH, {"-json", "-link", "sim:clock=virtual,state=K,firmware=1.0.9", "query"}, dir);
    EXPECT_EQ(object_of(q, c.keyboard)["keyboard"]["firmware"]["application"], c.runs) << c.keyboard;
  }
}

}  // namespace
