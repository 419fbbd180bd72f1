// Pager of the text viewer: a file read by lines, forward and back, through a
// window of PAGER_BUF_SIZE bytes, so a file of any length is paged without
// being read whole or held in memory. No curses here: the viewer draws what
// it is given.
//
// Contract in brief:
//  - One file at a time: pager_open, then the calls below, then pager_close
//    (after a refused opening too). The page position starts at the file's
//    start; it is where the next line begins.
//  - Lines end at line feeds (a carriage return before one is not part of the
//    line) or at the end of the file; a line is kept to its first
//    PAGER_LINE_MAX bytes. Positions are 64-bit.
//  - Memory and the cost of a step do not grow with the file: a long line or
//    a long run of zeros (a sparse file's hole) costs at most one pass over
//    it, and lines met lately are found again without reading them.
//  - A file cut short while paged ends where it now ends. A read that fails
//    after the opening ends the program: the caller's before_exit (may be
//    null), the message on standard error between line feeds, status -1.
#pragma once

#include <cstdint>

// The window's size. One read fills the whole window, forward and backward
// alike: going back, the window ends where the bytes already looked at begin,
// so no byte is read twice for one search.
constexpr int PAGER_BUF_SIZE = 8192;
// Longest line kept, in bytes; the rest of a longer line is skipped.
constexpr int PAGER_LINE_MAX = 2048;

// Opens `file` for paging. Null when it can be paged, else why not ("Can't
// open input file in dialog_textbox()." and the like) with errno the
// system's reason (0 when there is none). Only a regular file is paged: a
// FIFO or a device is refused before a byte is read, never waited on; a
// folder fails at the first read with the system's reason.
const char* pager_open(const char* file, void (*before_exit)());
// Closes the file and gives its window back.
void pager_close();

// A line as the pager hands it over: its bytes (no terminator counts: a NUL
// of the file is text), valid until the next call; `end` when it ran into the
// end of the file, where the page position now stands.
struct PagerLine {
  const char* text;
  int length;
  bool end;
};
// The line at the page position, which moves past it.
PagerLine pager_next_line();

// The page position back to the start of the nth line before the line it
// stands at; at the end of the file, after a line that ran into it (or after
// pager_to_end), that line counts as the first. True when the start of the
// file was reached.
bool pager_back_lines(int n);
// The page position to the start of the file.
void pager_to_start();
// The page position to the end of the file, as after the line that ran into
// it: pager_back_lines(n) then finds the last n lines.
void pager_to_end();
// The share of the file before the page position, in whole percent: 100 for
// an empty file and at the end.
int pager_percent();
