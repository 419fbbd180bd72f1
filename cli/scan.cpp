// The utility's command line: the words are scanned left to right, the link
// settings applied at once, and the last action word wins.

#include "cli/cli.h"
#include "link/link.h"

#include <climits>
#include <cstdio>
#include <cstring>

// The leading decimal number of a word (optional sign), 0 when it does not
// begin with one; saturates at the limits of int instead of overflowing.
int cli_leading_number(const char* word) {
  const char* p = word;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

// Action words, and how many of the words after each it takes as file names
// (taken whatever they are, also when fewer follow).
struct CliActionWord {
  const char* word;
  CliAction action;
  int files;
};
static const CliActionWord CLI_ACTION_WORDS[] = {
    {"query", ACTION_QUERY, 0},       {"reset", ACTION_RESET, 0},   {"debugRead", ACTION_DEBUGREAD, 0},
    {"download", ACTION_DOWNLOAD, 1}, {"upload", ACTION_UPLOAD, 1}, {"codeupdate", ACTION_CODEUPDATE, 1},
    {"verify", ACTION_VERIFY, 1},     {"apply", ACTION_APPLY, 1},   {"show", ACTION_SHOW, 1},
    {"export", ACTION_EXPORT, 2},     {"import", ACTION_IMPORT, 2}, {"diff", ACTION_DIFF, 2},
};

static const CliActionWord* cli_action_word(const char* word) {
  for (const CliActionWord& a : CLI_ACTION_WORDS) {
    if (strcmp(word, a.word) == 0) return &a;
  }
  return nullptr;
}

const char* cli_action_name(CliAction action) {
  for (const CliActionWord& a : CLI_ACTION_WORDS) {
    if (a.action == action) return a.word;
  }
  return nullptr;
}

bool cli_parse_version(const std::string& text, unsigned char out[3]) {
  // A keyboard reports each number as one digit key: "1.2.0", never "1.10.0".
  if (text.size() != 5 || text[1] != '.' || text[3] != '.') return false;
  for (int i = 0; i < 3; ++i) {
    const char c = text[size_t(i) * 2];
    if (c < '0' || c > '9') return false;
    out[i] = static_cast<unsigned char>(c - '0');
  }
  return true;
}

// The first refusal of a command line stands.
static void cli_refuse(CliCommand* command, const std::string& message) {
  if (command->refusal.empty()) command->refusal = message;
}

bool cli_scan(int argc, char** argv, CliCommand* command, CliLinkSelect select_link) {
  *command = CliCommand{};
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool has_next = i + 1 < argc;
    if (const CliActionWord* a = cli_action_word(word)) {
      command->action = a->action;
      command->filename_missing = i + a->files >= argc;
      if (a->files >= 1 && has_next) command->filename = argv[i + 1];
      if (a->files >= 2 && i + 2 < argc) command->filename2 = argv[i + 2];
      i += a->files;
    } else if (strcmp(word, "-json") == 0) {
      command->json = true;
    } else if (strcmp(word, "-v") == 0) {
      setVerbose(true);
    } else if (strcmp(word, "-d") == 0) {
      setDebug(true);
    } else if (strcmp(word, "-retry") == 0) {
      if (has_next) setRetry(cli_leading_number(argv[i + 1]));
      ++i;
    } else if (strcmp(word, "-link") == 0) {
      std::string why;
      if (!has_next) {
        if (command->refusal.empty()) command->link_refused = command->link_spec_missing = true;
        cli_refuse(command, "Error: -link needs a link name (sim, port, ...)");
      } else if (!select_link(argv[i + 1], &why) && command->refusal.empty()) {
        command->link_refused = true;
        cli_refuse(command, "Error: " + why);
      }
      ++i;
    } else if (strcmp(word, "-version") == 0 || strcmp(word, "-backup") == 0) {
      const bool version = word[1] == 'v';
      unsigned char digits[3];
      if (!has_next) {
        cli_refuse(command, version ? "Error: -version needs a firmware version X.Y.Z"
                                    : "Error: -backup needs a file name");
      } else if (version && !cli_parse_version(argv[i + 1], digits)) {
        cli_refuse(command, std::string("Error: -version ") + argv[i + 1] +
                                ": a firmware version is X.Y.Z, three numbers 0 to 9 (1.2.0)");
      } else {
        (version ? command->version : command->backup) = argv[i + 1];
      }
      ++i;
    }
    // Any other word is ignored without a message.
  }
  return command->refusal.empty();
}
