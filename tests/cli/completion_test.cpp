// The bash completion of CVELDAUT and CVELDACF, as a user meets it: an interactive bash
// in a real terminal with bash-completion loaded, Tab pressed after a
// partial command line.

#include "tests/support/process.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace {

const char BASH_COMPLETION[] = "/usr/share/bash-completion/bash_completion";
const std::string PROMPT = "$ ";
// Far beyond what bash needs to complete a word.
constexpr int LINE_TIMEOUT_MS = 5000;
constexpr int POLL_MS = 20;

class Completion : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    ASSERT_EQ(access(BASH_COMPLETION, R_OK), 0) << "bash-completion is not installed (scripts/setup.sh installs it)";
    dir = make_temp_dir();
    write_file(dir + "/rc", std::string("source ") + BASH_COMPLETION + "\nsource " + term_quote(COMPLETION_PATH) +
                                "\nPS1=" + term_quote(PROMPT) + "\n");
    write_file(dir + "/profile.cfg", "");
    const std::string cmd = "cd " + term_quote(dir) + " && exec bash --noprofile --rcfile rc -i";
    ASSERT_TRUE(term_start("sh -c " + term_quote(cmd), 120, 25));
    ASSERT_TRUE(term_wait_for(PROMPT));
  }

  void TearDown() override {
    term_stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The command line as it stands, up to the cursor (so that a blank the
  // completion added counts).
  std::string command_line() {
    const TermCursor c = term_cursor();
    const std::string row = term_screen()[c.row];
    return row.substr(0, c.col).substr(PROMPT.size());
  }

  // Until the command line reads `expected`; false after a few seconds.
  bool line_becomes(const std::string& expected) {
    for (int waited = 0; waited < LINE_TIMEOUT_MS; waited += POLL_MS) {
      if (command_line() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
    return false;
  }
};

TEST_F(Completion, tab_completes_actions_options_link_forms_and_file_names) {
  struct Case {
    const char* typed;
    const char* completed;
  } cases[] = {
      {"CVELDAUT up", "CVELDAUT upload "},
      {"CVELDAUT deb", "CVELDAUT debugRead "},
      {"CVELDAUT -l", "CVELDAUT -link "},
      {"CVELDAUT -link po", "CVELDAUT -link port "},
      {"CVELDAUT -link si", "CVELDAUT -link sim"},  // sim and sim: both fit
      {"CVELDAUT -link sim:clock=v", "CVELDAUT -link sim:clock=virtual "},
      {"CVELDAUT -link sim:by", "CVELDAUT -link sim:byte="},
      {"CVELDAUT -link sim:absent,ide", "CVELDAUT -link sim:absent,ident="},
      {"CVELDAUT -link sim:fault=noa", "CVELDAUT -link sim:fault=noack "},
      {"CVELDAUT -link sim:state=pro", "CVELDAUT -link sim:state=profile.cfg "},
      {"CVELDAUT -link port:t", "CVELDAUT -link port:trace="},
      {"CVELDAUT -link serio:/dev/null,t", "CVELDAUT -link serio:/dev/null,trace="},
      {"CVELDAUT -link serio:/dev/null,trace=pro", "CVELDAUT -link serio:/dev/null,trace=profile.cfg "},
      {"CVELDAUT -link serio:po", "CVELDAUT -link serio:port="},
      {"CVELDAUT -link tr", "CVELDAUT -link trace="},
      {"CVELDAUT download pro", "CVELDAUT download profile.cfg "},
      {"CVELDAUT -v codeupdate pro", "CVELDAUT -v codeupdate profile.cfg "},
      {"CVELDAUT -retry ", "CVELDAUT -retry "},  // a count: nothing to offer
      {"CVELDAUT ver", "CVELDAUT verify "},
      {"CVELDAUT -js", "CVELDAUT -json "},
      {"CVELDAUT -vers", "CVELDAUT -version "},
      {"CVELDAUT -version ", "CVELDAUT -version "},  // a version: nothing to offer
      {"CVELDAUT -backup pro", "CVELDAUT -backup profile.cfg "},
      {"CVELDAUT -link sim:firm", "CVELDAUT -link sim:firmware="},
      {"CVELDAUT apply pro", "CVELDAUT apply profile.cfg "},
      {"CVELDAUT diff a.txt pro", "CVELDAUT diff a.txt profile.cfg "},          // the second of two files
      {"CVELDAUT export a:b.cfg pro", "CVELDAUT export a:b.cfg profile.cfg "},  // a first name bash splits
  };
  for (const Case& c : cases) {
    term_type(c.typed);
    term_keys({"Tab"});
    EXPECT_TRUE(line_becomes(c.completed)) << "after \"" << c.typed << "\": \"" << command_line() << "\"\n"
                                           << term_dump();
    term_keys({"C-u"});
    ASSERT_TRUE(line_becomes(""));
  }
}

TEST_F(Completion, tab_completes_the_editors_options_and_link_forms) {
  struct Case {
    const char* typed;
    const char* completed;
  } cases[] = {
      {"CVELDACF -l", "CVELDACF -link "},
      {"CVELDACF --h", "CVELDACF --help "},
      {"CVELDACF --v", "CVELDACF --version "},
      {"CVELDACF -link po", "CVELDACF -link port "},
      {"CVELDACF -link sim:clock=v", "CVELDACF -link sim:clock=virtual "},
      {"CVELDACF -link sim:state=pro", "CVELDACF -link sim:state=profile.cfg "},
      {"CVELDACF -link sim -", "CVELDACF -link sim -link "},  // alone after a link: no --help
      {"CVELDACF --help -", "CVELDACF --help -"},             // --help stands alone
      {"CVELDACF pro", "CVELDACF pro"},                       // no file names
  };
  for (const Case& c : cases) {
    term_type(c.typed);
    term_keys({"Tab"});
    EXPECT_TRUE(line_becomes(c.completed)) << "after \"" << c.typed << "\": \"" << command_line() << "\"\n"
                                           << term_dump();
    term_keys({"C-u"});
    ASSERT_TRUE(line_becomes(""));
  }
}

TEST_F(Completion, a_second_tab_lists_every_action_word) {
  term_type("CVELDAUT ");
  term_keys({"Tab", "Tab"});
  ASSERT_TRUE(term_wait_for("debugRead")) << term_dump();
  // The words bash lists in columns under the command line (the prompt
  // rows, which name the program, left out).
  std::set<std::string> seen;
  for (const std::string& row : term_screen()) {
    if (row.find("CVELDAUT") != std::string::npos) continue;
    std::istringstream words(row);
    seen.insert(std::istream_iterator<std::string>(words), {});
  }
  EXPECT_EQ(seen, (std::set<std::string>{"apply", "codeupdate", "debugRead", "diff", "download", "export", "import",
                                         "query", "reset", "show", "upload", "verify"}))
      << term_dump();
}

}  // namespace
