// CVELDAUT: the command-line utility. One action per run, all output on
// standard output, the outcome in the exit status (0 done, 1 failed).

#include "cli/cli.h"
#include "link/link.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

static const char* const version = "1.1.33";

// Byte the reset action sends: the standard PS/2 keyboard reset.
constexpr unsigned char KBD_CMD_RESET = 0xFF;

enum CliAction { ACTION_NONE, ACTION_QUERY, ACTION_RESET, ACTION_DOWNLOAD, ACTION_UPLOAD, ACTION_CODEUPDATE, ACTION_DEBUGREAD };

void usage() {
  printf("\nORV Compact VELDA Keyboard Configuration Utility Usage(%s):\n", version);
  printf("Syntax: CVELDAUT [-v][-d][-ASCII] Action [filename] \n");
  printf("\t[-v] Verbose Mode\n");
  printf("\t[-d] Debug Mode\n");
  printf("\tAction: {upload/download/query/codeupdate/debugRead}\n");
  printf("\t[filename] : upload or download filename \n");
}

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

static int cli_reset() {
  cli_banner();
  send_cmd(KBD_CMD_RESET, 0, 0);
  reset_keyboard();
  return 0;
}

int main(int argc, char** argv) {
  CliAction action = ACTION_NONE;
  std::string filename;
  bool filename_missing = false; // the last action word had no word after it

  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool has_next = i + 1 < argc;
    auto take_file = [&](CliAction a) {
      action = a;
      filename_missing = !has_next;
      if (has_next) filename = argv[i + 1];
      ++i; // the next word is consumed whatever it is
    };
    if (strcmp(word, "query") == 0) {
      action = ACTION_QUERY;
      filename_missing = false;
    } else if (strcmp(word, "reset") == 0) {
      action = ACTION_RESET;
      filename_missing = false;
    } else if (strcmp(word, "debugRead") == 0) {
      action = ACTION_DEBUGREAD;
      filename_missing = false;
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
        return 1;
      }
      if (!link_select(argv[i + 1], &why)) {
        printf("Error: %s\n", why.c_str());
        return 1;
      }
      ++i;
    }
    // Any other word is ignored without a message.
  }

  switch (action) {
    case ACTION_NONE:
      usage();
      return 0;
    case ACTION_RESET:
      return cli_reset();
    case ACTION_QUERY:
      return cli_query();
    case ACTION_DEBUGREAD:
      return cli_debugRead();
    case ACTION_DOWNLOAD:
    case ACTION_UPLOAD:
    case ACTION_CODEUPDATE:
      if (filename_missing) {
        // No file is opened or created under a name that no argument gave.
        usage();
        return 1;
      }
      if (action == ACTION_DOWNLOAD) return cli_download(filename.c_str());
      if (action == ACTION_UPLOAD) return cli_upload(filename.c_str());
      return cli_codeupdate(filename.c_str());
  }
  return 1;
}
