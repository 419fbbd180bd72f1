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

bool cli_scan(int argc, char** argv, CliCommand* command, CliLinkSelect select_link) {
  *command = CliCommand{};
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool has_next = i + 1 < argc;
    auto take_file = [&](CliAction a) {
      command->action = a;
      command->filename_missing = !has_next;
      if (has_next) command->filename = argv[i + 1];
      ++i; // the next word is consumed whatever it is
    };
    if (strcmp(word, "query") == 0) {
      command->action = ACTION_QUERY;
      command->filename_missing = false;
    } else if (strcmp(word, "reset") == 0) {
      command->action = ACTION_RESET;
      command->filename_missing = false;
    } else if (strcmp(word, "debugRead") == 0) {
      command->action = ACTION_DEBUGREAD;
      command->filename_missing = false;
    } else if (strcmp(word, "download") == 0) {
      take_file(ACTION_DOWNLOAD);
    } else if (strcmp(word, "upload") == 0) {
      take_file(ACTION_UPLOAD);
    } else if (strcmp(word, "codeupdate") == 0) {
      take_file(ACTION_CODEUPDATE);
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
        printf("Error: -link needs a link name (sim, port, ...)\n");
        return false;
      }
      if (!select_link(argv[i + 1], &why)) {
        printf("Error: %s\n", why.c_str());
        return false;
      }
      ++i;
    }
    // Any other word is ignored without a message.
  }
  return true;
}
