// The text viewer's pager without a terminal: the lines it hands over, and
// going back by lines, which must land where reading forward found each line
// whatever the file's shape (window borders, long lines, DOS line ends,
// holes of a sparse file of gigabytes).
#include "dialog/pager.h"
#include "tests/support/fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Line {
  std::string text;
  bool end;
  bool operator==(const Line& o) const { return text == o.text && end == o.end; }
};

std::ostream& operator<<(std::ostream& out, const Line& l) {
  std::string shown;
  for (char c : l.text.substr(0, 40))
    shown += c == '\0' ? std::string("\\0") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return out << '"' << shown << (l.text.size() > 40 ? "...\" (" + std::to_string(l.text.size()) + " bytes)" : "\"")
             << (l.end ? " end" : "");
}

Line next_line() {
  const PagerLine l = pager_next_line();
  return {std::string(l.text, static_cast<size_t>(l.length)), l.end};
}

// Every line from the start of the file, up to the one that meets its end.
std::vector<Line> all_lines() {
  pager_to_start();
  std::vector<Line> lines;
  do lines.push_back(next_line());
  while (!lines.back().end);
  return lines;
}

class Pager : public ::testing::Test {
 protected:
  const std::filesystem::path dir = make_temp_dir();

  void TearDown() override { pager_close(); }

  std::string file(const std::string& name, const std::string& content) const {
    const std::string path = (dir / name).string();
    write_file(path, content);
    return path;
  }

  // Going back n lines lands where reading forward found line j - n (the
  // first when there are fewer): from a page reached by reading j lines
  // (lines the pager has met lately), from the end after that, and from the
  // end of a file just opened (lines it has to search for). The start of
  // the file counts as reached when n reaches back to it. Returns the lines.
  static std::vector<Line> expect_back_lands_on_forward_lines(const std::string& path, const std::string& what) {
    EXPECT_EQ(pager_open(path.c_str(), nullptr), nullptr) << what;
    const std::vector<Line> lines = all_lines();
    const int count = static_cast<int>(lines.size());
    std::vector<int> steps = {1, 2, 3, 16, 17, 255, 256, 257, count, count + 1};
    if (count < 40)
      for (int n = 4; n < count; n++) steps.push_back(n);
    for (int j = 0; j <= count; j++) {
      for (int n : steps) {
        pager_to_start();
        for (int k = 0; k < j; k++) next_line();
        const bool reached_start = pager_back_lines(n);
        const int expected = std::max(j - n, 0);
        EXPECT_EQ(reached_start, n >= j) << what << ": after " << j << " lines, back " << n;
        EXPECT_EQ(next_line(), lines[static_cast<size_t>(expected)])
            << what << ": after " << j << " lines, back " << n << " should be line " << expected;
        // Then the end key's way: the end, and back from there.
        pager_to_end();
        EXPECT_EQ(pager_back_lines(n), n >= count) << what << ": after " << j << ", the end";
        EXPECT_EQ(next_line(), lines[static_cast<size_t>(std::max(count - n, 0))])
            << what << ": after " << j << " lines, the end, back " << n;
        if (::testing::Test::HasFailure()) return lines;
      }
    }
    for (int n : steps) {
      pager_close();
      EXPECT_EQ(pager_open(path.c_str(), nullptr), nullptr) << what;
      pager_to_end();
      EXPECT_EQ(pager_back_lines(n), n >= count) << what << ": back " << n << " from the end";
      // What the search found, and the lines after it, as forward.
      const size_t from = static_cast<size_t>(std::max(count - n, 0));
      std::vector<Line> rest;
      do rest.push_back(next_line());
      while (!rest.back().end);
      EXPECT_EQ(rest, std::vector<Line>(lines.begin() + static_cast<long>(from), lines.end()))
          << what << ": back " << n << " from the end of the file just opened";
      if (::testing::Test::HasFailure()) return lines;
    }
    return lines;
  }
};

TEST_F(Pager, lines_end_at_line_feeds_lose_a_dos_return_and_keep_2048_bytes) {
  const std::string x2047(2047, 'x');
  const std::string x2048(2048, 'x');
  struct {
    const char* what;
    std::string content;
    std::vector<Line> lines;
  } cases[] = {
      {"empty file", "", {{"", true}}},
      {"ends with a line feed", "a\nbb\n", {{"a", false}, {"bb", false}, {"", true}}},
      {"ends inside a line", "a\nbb", {{"a", false}, {"bb", true}}},
      {"empty lines", "\n\n", {{"", false}, {"", false}, {"", true}}},
      {"DOS lines", "a\r\n\r\nb\r", {{"a", false}, {"", false}, {"b\r", true}}},
      {"a return inside a line stays", "a\rb\r\n", {{"a\rb", false}, {"", true}}},
      {"NUL is text", std::string("a\0b\n\0", 5), {{std::string("a\0b", 3), false}, {std::string(1, '\0'), true}}},
      {"2047 bytes and a DOS end", x2047 + "\r\nn", {{x2047, false}, {"n", true}}},
      {"2048 bytes and a DOS end", x2048 + "\r\nn", {{x2048, false}, {"n", true}}},
      {"3000 bytes", std::string(3000, 'x') + "\nn\n", {{x2048, false}, {"n", false}, {"", true}}},
      {"20000 bytes across windows", std::string(20000, 'x') + "\nn", {{x2048, false}, {"n", true}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(pager_open(file("f.txt", c.content).c_str(), nullptr), nullptr) << c.what;
    EXPECT_EQ(all_lines(), c.lines) << c.what;
    // At the end the page stays there.
    EXPECT_EQ(next_line(), (Line{"", true})) << c.what << ": once more at the end";
    EXPECT_EQ(pager_percent(), 100) << c.what;
    pager_close();
  }
}

TEST_F(Pager, going_back_lands_on_the_lines_reading_forward_found) {
  std::string short_lines;  // over 256 lines (the lines remembered) and several windows
  for (int k = 0; k < 600; k++)
    short_lines += "s" + std::to_string(k) + std::string(static_cast<size_t>(k % 50), '.') + "\n";
  std::string long_lines;  // lines cut at 2048 bytes, some longer than a window
  for (int length : {0, 1, 2047, 2048, 2049, 5, 8191, 8192, 8193, 0, 20000, 7}) {
    long_lines += std::string(static_cast<size_t>(length), static_cast<char>('a' + long_lines.size() % 26));
    long_lines += '\n';
  }
  std::string dos_lines;
  for (int k = 0; k < 300; k++)
    dos_lines += "d" + std::to_string(k) + (k % 7 == 0 ? std::string(2046, '-') : "") + "\r\n";
  struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"short lines", short_lines},
      {"long lines", long_lines},
      {"long lines, no line feed at the end", long_lines + std::string(9000, 'z')},
      {"DOS lines", dos_lines},
      {"line feeds only", std::string(700, '\n')},
      {"one line", "one"},
      {"empty file", ""},
  };
  for (const auto& c : cases) expect_back_lands_on_forward_lines(file("f.txt", c.content), c.what);
}

TEST_F(Pager, holes_of_a_sparse_file_read_as_zeros_and_are_stepped_over_both_ways) {
  // 64 GiB, nearly all of it holes: a line at the start; at 1 GiB a line
  // feed that ends the first hole, then 20 lines; at 3 GiB some data
  // without a line feed inside the next long line, which ends at 40 GiB; a
  // hole to the end. Read byte by byte these are minutes of zeros; stepped
  // over, a fraction of a second.
  constexpr long long GIB = 1LL << 30;
  const std::string path = (dir / "sparse.txt").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string middle = "\n";
  for (int k = 1; k <= 20; k++) middle += "M" + std::to_string(k) + "\n";
  const struct {
    long long at;
    std::string text;
  } pieces[] = {{0, "first\n"}, {GIB, middle}, {3 * GIB, "island"}, {40 * GIB, "tail\n"}};
  bool sparse = true;
  for (const auto& p : pieces)
    sparse = sparse && pwrite(fd, p.text.data(), p.text.size(), p.at) == static_cast<ssize_t>(p.text.size());
  sparse = sparse && ftruncate(fd, 64 * GIB) == 0;
  close(fd);
  if (!sparse) GTEST_SKIP() << "the temporary folder holds no file of 64 GiB";

  const double began = wall_seconds();
  const std::string zeros(PAGER_LINE_MAX, '\0');
  std::vector<Line> expected = {{"first", false}, {zeros, false}};
  for (int k = 1; k <= 20; k++) expected.push_back({"M" + std::to_string(k), false});
  expected.push_back({zeros, false});  // the zeros to "tail", past the island
  expected.push_back({zeros, true});   // the hole to the end
  EXPECT_EQ(expect_back_lands_on_forward_lines(path, "sparse file"), expected);

  // The share before the page position, on 64-bit positions.
  const struct {
    int lines_read;
    int percent;
  } shares[] = {{0, 0}, {1, 0}, {2, 1}, {22, 1}, {23, 62}, {24, 100}};
  for (const auto& s : shares) {
    pager_to_start();
    for (int k = 0; k < s.lines_read; k++) next_line();
    EXPECT_EQ(pager_percent(), s.percent) << "after " << s.lines_read << " lines";
  }
  const double seconds = wall_seconds() - began;
  EXPECT_LT(seconds, 10.0) << "the holes were read instead of stepped over";
}

TEST_F(Pager, a_file_cut_short_while_paged_ends_where_it_now_ends) {
  // 500 lines of 40 bytes: the first window ends inside line 205. Cut to
  // 100 bytes once the first window is in: the end of the file is then
  // inside line 3, whatever the window still holds of the rest.
  std::string content;
  for (int k = 1; k <= 500; k++) {
    char text[41];
    std::snprintf(text, sizeof text, "L%05d abcdefghijklmnopqrstuvwxyz012345\n", k);
    content += text;
  }
  const std::string path = file("cut.txt", content);
  ASSERT_EQ(pager_open(path.c_str(), nullptr), nullptr);
  ASSERT_EQ(truncate(path.c_str(), 100), 0);

  pager_to_end();
  EXPECT_TRUE(pager_back_lines(3)) << "three lines back is the start";
  EXPECT_EQ(next_line(), (Line{content.substr(0, 39), false}));
  EXPECT_EQ(next_line(), (Line{content.substr(40, 39), false}));
  EXPECT_EQ(next_line(), (Line{content.substr(80, 20), true})) << "the line the cut ends";
  EXPECT_EQ(next_line(), (Line{"", true}));
}

}  // namespace
