// The help command on help texts that are no ordinary small file: a FIFO
// (which no writer ever opens), a sparse file of gigabytes, and text beyond
// ASCII with tabs and control bytes, in a terminal.

#include "editor_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using HelpFile = EditorScreen;

// Far below what the editor took for a file of gigabytes (it read the whole
// file), far above what a box needs on a loaded machine.
constexpr int HELP_OPENS_MS = 3000;

TEST_F(HelpFile, a_fifo_named_help_txt_is_refused_at_once_and_the_work_is_kept) {
  ASSERT_EQ(mkfifo(path("help.txt").c_str(), 0600), 0);
  start();
  program(9, {"z"});
  press({"h"});
  ASSERT_TRUE(shows("Cannot show help.txt: Not a regular file.", HELP_OPENS_MS));
  press({"Enter"});
  ASSERT_TRUE(shows("Edit File:"));
  EXPECT_TRUE(becomes([&] { return pf_text(9); }, " Z ^Z")) << "the unsaved field is still there";
}

TEST_F(HelpFile, a_help_text_of_gigabytes_opens_and_pages_at_once) {
  // 16 GiB, one line: a sentence and then nothing but a hole to the end.
  constexpr long long SIZE = 16LL << 30;
  const std::string text = "the first words of a help text of gigabytes";
  {
    const int fd = ::open(path("help.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    const bool sparse = ftruncate(fd, SIZE) == 0;
    close(fd);
    if (!sparse) GTEST_SKIP() << "the temporary folder holds no file of 16 GiB";
  }
  start();
  press({"h"});
  ASSERT_TRUE(shows(text + "???", HELP_OPENS_MS)) << "a line's zeros show as '?'";
  EXPECT_TRUE(on_screen("(100%)")) << "one line, which ends with the file";
  press({"G"});
  EXPECT_TRUE(on_screen(text));
  press({"q"});
  ASSERT_TRUE(shows("Edit File:", HELP_OPENS_MS));
  EXPECT_TRUE(gone("(100%)"));
}

TEST_F(HelpFile, text_shows_as_written_characters_tabs_and_control_bytes) {
  struct Line {
    std::string written;
    std::string shown;
  };
  const Line lines[] = {
      {"Gr\xc3\xb6\xc3\x9f"
       "e und Ma\xc3\x9f",
       "Gr\xc3\xb6\xc3\x9f"
       "e und Ma\xc3\x9f"},
      {"a\tb", "a       b"},
      {"abcdefgh\tX", "abcdefgh        X"},
      // Two wide characters take four columns: the tab goes on to the 8th.
      {"\xe6\xbc\xa2\xe5\xad\x97\tX", "\xe6\xbc\xa2\xe5\xad\x97    X"},
      {"ctl\x01\x7f"
       "end",
       "ctl??end"},
      {"bad\xff\xfe"
       "bytes",
       "bad??bytes"},
  };
  std::string text;
  for (const Line& l : lines) text += l.written + "\n";
  write_file(path("help.txt"), text);
  environment = "-u LC_ALL LANG=C.UTF-8";
  start();
  press({"h"});
  ASSERT_TRUE(shows("Display Help Dialog of instruction"));
  for (const Line& l : lines) EXPECT_TRUE(on_screen(" " + l.shown + " ")) << l.shown << "\n" << term_dump();
  // Sideways by one column: the first wide character is cut, and its
  // column left of the cut stays blank; the text after it stays in place.
  press({"l"});
  EXPECT_TRUE(on_screen("  \xe5\xad\x97    X ")) << term_dump();
  EXPECT_TRUE(on_screen(" bcdefgh        X ")) << term_dump();
  press({"q"});
  ASSERT_TRUE(gone("Display Help Dialog of instruction"));
}

}  // namespace
