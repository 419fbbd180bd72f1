// For tests only: start the link afresh (settings, buffer, state, device
// state) on the emulated PC that the test has just built with emu_reset.
#pragma once

void link_test_restart();

// For tests only: start the link afresh with no link chosen, so that the first
// initDevice makes the default choice (on the tree set by
// sysfs_set_root_for_tests, link/sysfs.h).
void link_test_restart_default();
