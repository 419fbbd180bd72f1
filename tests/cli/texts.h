// The utility's usage text and a shell to run it in, shared by its process
// tests; the banner, the messages and the LRC come from tests/support.
#pragma once

#include "tests/support/fixtures.h"
#include "tests/support/process.h"

#include <string>

inline const std::string USAGE =
    "\nORV Compact VELDA Keyboard Configuration Utility Usage(1.1.33):\n"
    "Syntax: CVELDAUT [-v][-d][-ASCII] Action [filename] \n"
    "\t[-v] Verbose Mode\n"
    "\t[-d] Debug Mode\n"
    "\tAction: {upload/download/query/codeupdate/debugRead}\n"
    "\t[filename] : upload or download filename \n";

// Runs `script` in bash in `cwd`, where $U stands for the utility on the
// emulated keyboard (virtual clock; link options may follow it, as in
// "$U,state=K"). A run that hangs is ended after 30 s (status 124).
inline ProcessResult shell(std::string script, const std::string& cwd) {
  const std::string utility = std::string("timeout 30 '") + CVELDAUT_PATH + "' -link sim:clock=virtual";
  for (size_t at; (at = script.find("$U")) != std::string::npos;) script.replace(at, 2, utility);
  return run_process("/bin/bash", {"-c", script}, cwd);
}
