// Texts the utility prints exactly, shared by its process tests.
#pragma once

#include <string>

inline const std::string USAGE =
    "\nORV Compact VELDA Keyboard Configuration Utility Usage(1.1.33):\n"
    "Syntax: CVELDAUT [-v][-d][-ASCII] Action [filename] \n"
    "\t[-v] Verbose Mode\n"
    "\t[-d] Debug Mode\n"
    "\tAction: {upload/download/query/codeupdate/debugRead}\n"
    "\t[filename] : upload or download filename \n";
inline const std::string BANNER = "\nORV Compact VELDA Keyboard Configuration Utility(v 1.1.33):\n";
