// Test driver: opens dialog boxes named on the command line, one after the
// other, and writes what each returned to a result file, so a terminal test can
// drive every box with keys and then read the answers. Not installed.
//
//   dialog_driver [--result FILE] [--hold] BOX ARGS [-- BOX ARGS]...
//     msgbox   TITLE PROMPT HEIGHT WIDTH PAUSE
//     yesno    TITLE PROMPT HEIGHT WIDTH
//     inputbox TITLE PROMPT HEIGHT WIDTH CASEIGNORE INIT   (text into dialog_input_result)
//     inputbuf TITLE PROMPT HEIGHT WIDTH CASEIGNORE INIT   (text into the caller's buffer)
//     textbox  TITLE FILE HEIGHT WIDTH
//     autowrap PROMPT WIDTH Y X       (on the standard screen, dialog attribute)
//     button   LABEL Y X SELECTED     (on the standard screen)
//   A TITLE or INIT of "(null)" passes a null pointer. "\n" in a PROMPT is a line feed.
//
// Result file, one line per box: "<box> <result>", then for the input boxes
// "text:<text>", for a textbox error "error:<reason>", for the primitives
// "cursor:<row>,<col>". It appears whole (written aside, then renamed) once
// every box has returned. --hold then keeps the screen until a key arrives.
#include "dialog/dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const char* driver_ptr(const std::string& s) { return s == "(null)" ? nullptr : s.c_str(); }

static std::string driver_unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      i++;
    } else {
      out += s[i];
    }
  }
  return out;
}

static int driver_usage() {
  std::fprintf(stderr, "usage: dialog_driver [--result FILE] [--hold] BOX ARGS [-- BOX ARGS]...\n");
  return 2;
}

// Run one box; its report lines, or "" when its arguments are wrong.
static std::string driver_run(const std::vector<std::string>& a) {
  auto need = [&](size_t n) { return a.size() == n + 1; };
  const std::string& box = a[0];
  std::string report = box + " ";
  if (box == "msgbox" && need(5)) {
    std::string prompt = driver_unescape(a[2]);
    int r = dialog_msgbox(driver_ptr(a[1]), prompt.c_str(), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()),
                          std::atoi(a[5].c_str()));
    return report + std::to_string(r) + "\n";
  }
  if (box == "yesno" && need(4)) {
    std::string prompt = driver_unescape(a[2]);
    int r = dialog_yesno(driver_ptr(a[1]), prompt.c_str(), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
    return report + std::to_string(r) + "\n";
  }
  if ((box == "inputbox" || box == "inputbuf") && need(6)) {
    static unsigned char own[DIALOG_INPUT_MAX + 1];
    std::string prompt = driver_unescape(a[2]);
    unsigned char* target = box == "inputbuf" ? own : nullptr;
    int r = dialog_inputbox(driver_ptr(a[1]), prompt.c_str(), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()),
                            a[5] == "1", driver_ptr(a[6]), target);
    const unsigned char* text = target ? target : dialog_input_result;
    return report + std::to_string(r) + "\ntext:" + reinterpret_cast<const char*>(text) + "\n";
  }
  if (box == "textbox" && need(4)) {
    int r = dialog_textbox(driver_ptr(a[1]), a[2].c_str(), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
    report += std::to_string(r) + "\n";
    if (r == TEXTBOX_ERROR)
      report +=
          std::string("error:") + dialog_textbox_error() + " errno:" + std::to_string(dialog_textbox_errno()) + "\n";
    return report;
  }
  if (box == "autowrap" && need(4)) {
    std::string prompt = driver_unescape(a[1]);
    wattrset(stdscr, attributes[DIALOG_ATTR]);
    print_autowrap(stdscr, prompt.c_str(), std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
  } else if (box == "button" && need(4)) {
    print_button(stdscr, a[1].c_str(), std::atoi(a[2].c_str()), std::atoi(a[3].c_str()), std::atoi(a[4].c_str()));
  } else {
    return "";
  }
  int y, x;
  getyx(stdscr, y, x);
  wrefresh(stdscr);
  return report + "0\ncursor:" + std::to_string(y) + "," + std::to_string(x) + "\n";
}

int main(int argc, char** argv) {
  std::string result_file;
  bool hold = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; i++) {
    if (std::strcmp(argv[i], "--hold") == 0)
      hold = true;
    else if (std::strcmp(argv[i], "--result") == 0 && i + 1 < argc)
      result_file = argv[++i];
    else
      return driver_usage();
  }
  std::vector<std::vector<std::string>> boxes(1);
  for (; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0)
      boxes.emplace_back();
    else
      boxes.back().push_back(argv[i]);
  }
  for (const auto& b : boxes)
    if (b.empty()) return driver_usage();

  init_dialog();
  std::string report;
  for (const auto& b : boxes) {
    std::string r = driver_run(b);
    if (r.empty()) {
      end_dialog();
      return driver_usage();
    }
    report += r;
  }
  if (!hold) end_dialog();
  if (!result_file.empty()) {
    std::string aside = result_file + ".part";
    FILE* f = std::fopen(aside.c_str(), "w");
    if (f != nullptr) {
      std::fputs(report.c_str(), f);
      std::fclose(f);
      std::rename(aside.c_str(), result_file.c_str());
    }
  }
  if (hold) {
    wgetch(stdscr);
    end_dialog();
  }
  return 0;
}
