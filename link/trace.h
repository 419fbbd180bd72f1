// The wire log of a link (-link NAME:...,trace=FILE): one line per byte as
// the link meets it above the hardware seam, whatever the backend, so that a
// support case from a counter reads like a run on the emulated keyboard:
//
//   "> xx"  written to port 0x60: a byte for the keyboard
//   "< xx"  read at port 0x60: a byte the controller delivered
//   "c xx"  written to port 0x64: a controller command
//
// Contract in brief:
//  - link_trace_open decides by the kind of the file, looked at before it is
//    opened for writing, so that opening never blocks and never reaches a
//    device: a regular file is created or replaced (appended to when it is
//    the program's own standard output or error, as /dev/stdout and
//    /dev/stderr name it); a terminal and a pipe or FIFO that has a reader
//    get the lines as they come; anything else is refused, untouched, with
//    a message naming the path and what it is.
//  - Each line goes to the kernel as it is written (a process ended by a
//    signal leaves a log complete up to that moment); link_trace_byte is
//    async-signal-safe, so the give-back in a signal handler is logged too.
//  - A write that fails (a full disk, a reader gone) ends the log there;
//    link_trace_close tells so with VERBOSE on.
#pragma once

#include <string>

constexpr char LINK_TRACE_WRITTEN = '>';  // port 0x60 written
constexpr char LINK_TRACE_READ = '<';     // port 0x60 read
constexpr char LINK_TRACE_COMMAND = 'c';  // port 0x64 written

// Starts the log in `path` (the one before, if any, ends). False with *why
// set when the file cannot or must not hold it; nothing was written then.
bool link_trace_open(const std::string& path, std::string* why);
// Ends the log (the descriptor is closed; a failed write is reported).
void link_trace_close();
// One line. Async-signal-safe; does nothing while no log is open.
void link_trace_byte(char kind, unsigned char byte);
