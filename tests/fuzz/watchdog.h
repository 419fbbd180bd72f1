// libFuzzer's -timeout watchdog is a SIGALRM every few seconds. The link's
// exit guard, armed by the first initDevice, would take the first of them
// for a signal that ends the program and give the keyboard back in the
// middle of a command or a key capture, failing that input's property at
// random (a capture then waits for ever, its keys going to the system). A
// target that opens the link calls fuzz_keep_the_watchdog at the start of
// each input: at the first the guard is armed, and the watchdog keeps its
// own handler; later calls do nothing.
#pragma once

#include "link/link.h"

#include <csignal>

inline void fuzz_keep_the_watchdog() {
  static const bool kept = [] {
    struct sigaction watchdog {};
    sigaction(SIGALRM, nullptr, &watchdog);
    link_arm_guards();
    sigaction(SIGALRM, &watchdog, nullptr);
    return true;
  }();
  (void)kept;
}
