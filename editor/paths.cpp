// File names the editor offers, records and looks for.

#include "dialog/dialog.h"
#include "editor/editor.h"

#include <unistd.h>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#ifndef VELDA_DATADIR
#define VELDA_DATADIR "/usr/local/share/velda"
#endif
// The data folder seen from the folder the program is installed in, so that
// an installed tree finds its data wherever it was put (a package, a --prefix
// or DESTDIR install, a tree unpacked somewhere else).
#ifndef VELDA_DATADIR_FROM_BINDIR
#define VELDA_DATADIR_FROM_BINDIR "../share/velda"
#endif

static const char HELP_FILE[] = "help.txt";
// The file name input box: prompt, field and buttons.
constexpr int FILE_NAME_BOX_HEIGHT = 7;

// The current directory with "/" appended; "" when it cannot be read or
// would not leave room to type.
static std::string paths_directory_prefix() {
  // getcwd names the directory absolutely, without "." or ".." parts. A
  // directory deeper than PATH_MAX is asked for with a growing buffer.
  std::vector<char> buf(PATH_MAX);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > size_t(DIALOG_INPUT_MAX) * 2) return "";
    buf.resize(buf.size() * 2);
  }
  std::string prefix = buf.data();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  // The input box holds DIALOG_INPUT_MAX characters; a prefix that fills it
  // leaves no room for the file's own name, so none is offered.
  if (prefix.size() >= size_t(DIALOG_INPUT_MAX)) return "";
  return prefix;
}

std::optional<std::string> askFileName(const char* title, const char* prompt, int width) {
  unsigned char typed[DIALOG_INPUT_MAX + 1] = {};
  const std::string prefix = paths_directory_prefix();
  if (dialog_inputbox(title, prompt, FILE_NAME_BOX_HEIGHT, width, false, prefix.c_str(), typed) != 0)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(typed));
}

std::string recordedName(const char* name) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
  if (ec) return name;
  return absolute.lexically_normal().string();
}

static bool paths_readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string helpFilePath() {
  if (paths_readable(HELP_FILE)) return HELP_FILE;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string beside = (self.parent_path() / HELP_FILE).string();
    if (paths_readable(beside)) return beside;
    const std::string installed =
        (self.parent_path() / VELDA_DATADIR_FROM_BINDIR / HELP_FILE).lexically_normal().string();
    if (paths_readable(installed)) return installed;
  }
  const std::string compiled_in = std::string(VELDA_DATADIR) + "/" + HELP_FILE;
  if (paths_readable(compiled_in)) return compiled_in;
  return HELP_FILE;
}
