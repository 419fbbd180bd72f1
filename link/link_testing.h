// For tests only: start the link afresh (settings, buffer, state, device
// state) on the emulated PC that the test has just built with emu_reset.
#pragma once

void link_test_restart();
