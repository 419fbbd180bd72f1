// Actions that talk the device protocol. Until the protocol is in, they say
// so and fail instead of pretending to work.

#include "cli/cli.h"

#include <cstdio>

static int cli_not_available() {
  cli_banner();
  printf("Message : this action is not available in this build\n");
  return 1;
}

int cli_query() { return cli_not_available(); }
int cli_debugRead() { return cli_not_available(); }
int cli_upload(const char*) { return cli_not_available(); }
int cli_download(const char*) { return cli_not_available(); }
int cli_codeupdate(const char*) { return cli_not_available(); }
