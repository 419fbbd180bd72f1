// The utility's actions. Each prints to standard output (the banner first)
// and returns the process exit status: 0 when it did what was asked, 1 when
// it failed.
#pragma once

void usage();
void cli_banner();
int cli_leading_number(const char* word);

int cli_query();
int cli_debugRead();
int cli_upload(const char* filename);
int cli_download(const char* filename);
int cli_codeupdate(const char* filename);
