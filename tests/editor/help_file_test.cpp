// The help command on help texts that are no ordinary small file: a FIFO
// (which no writer ever opens) and a sparse file of gigabytes, in a terminal.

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

}  // namespace
