// The utility's command line: the table of action words, the scan (the
// words are scanned left to right, the link settings applied at once, and
// the last action word wins), the usage text and the banner.

#include "cli/cli.h"
#include "generated/version.h"
#include "link/link.h"
#include "wire/device.h"

#include <climits>
#include <cstdio>
#include <cstring>

static const char* const version = TOOLS_VERSION;

std::string cli_usage_text() {
  return std::string("\nORV Compact VELDA Keyboard Configuration Utility Usage(") + version + "):\n" +
         "Syntax: CVELDAUT [-v][-d][-ASCII] Action [filename] \n"
         "\t[-v] Verbose Mode\n"
         "\t[-d] Debug Mode\n"
         "\tAction: {upload/download/query/codeupdate/debugRead}\n"
         "\t[filename] : upload or download filename \n";
}

void usage() { printf("%s", cli_usage_text().c_str()); }

void cli_banner() { printf("\nORV Compact VELDA Keyboard Configuration Utility(v %s):\n", version); }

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

// The file names are taken whatever they are, also when fewer follow.
static const CliActionWord CLI_ACTION_WORDS[] = {
    {.word = "query", .action = ACTION_QUERY, .files = 0, .run = cli_query},
    {.word = "reset", .action = ACTION_RESET, .files = 0, .run = cli_reset},
    {.word = "debugRead", .action = ACTION_DEBUGREAD, .files = 0, .run = cli_debug_read},
    {.word = "download", .action = ACTION_DOWNLOAD, .files = 1, .run = cli_download},
    {.word = "upload", .action = ACTION_UPLOAD, .files = 1, .run = cli_upload, .data_file = 1},
    {.word = "codeupdate", .action = ACTION_CODEUPDATE, .files = 1, .run = cli_codeupdate},
    {.word = "verify", .action = ACTION_VERIFY, .files = 1, .run = cli_verify},
    {.word = "apply", .action = ACTION_APPLY, .files = 1, .run = cli_apply},
    {.word = "show", .action = ACTION_SHOW, .files = 1, .run = cli_show},
    {.word = "export", .action = ACTION_EXPORT, .files = 2, .run = cli_export, .data_file = 2, .dash = true},
    {.word = "import", .action = ACTION_IMPORT, .files = 2, .run = cli_import, .data_file = 2, .dash = true},
    // Trouble is never an answer: diff says it with 2, as diff(1) does, not
    // with the 1 of "they differ".
    {.word = "diff", .action = ACTION_DIFF, .files = 2, .run = cli_diff, .trouble = CLI_DIFF_TROUBLE},
};

static const CliActionWord* cli_action_word(const char* word) {
  for (const CliActionWord& a : CLI_ACTION_WORDS) {
    if (strcmp(word, a.word) == 0) return &a;
  }
  return nullptr;
}

const CliActionWord* cli_action_entry(CliAction action) {
  for (const CliActionWord& a : CLI_ACTION_WORDS) {
    if (a.action == action) return &a;
  }
  return nullptr;
}

const char* cli_action_name(CliAction action) {
  const CliActionWord* a = cli_action_entry(action);
  return a ? a->word : nullptr;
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
      const bool firmware = word[1] == 'v';
      unsigned char digits[3];
      if (!has_next) {
        cli_refuse(command,
                   firmware ? "Error: -version needs a firmware version X.Y.Z" : "Error: -backup needs a file name");
      } else if (firmware && !device_parse_version(argv[i + 1], digits)) {
        cli_refuse(command, std::string("Error: -version ") + argv[i + 1] +
                                ": a firmware version is X.Y.Z, three numbers 0 to 9 (1.2.0)");
      } else {
        (firmware ? command->version : command->backup) = argv[i + 1];
      }
      ++i;
    }
    // Any other word is ignored without a message.
  }
  return command->refusal.empty();
}
