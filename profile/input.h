// Reading the files both programs are given (configuration files, code-update
// files): one way for every action, in the editor and in the utility.
//
// Contract in brief:
//  - readInputBytes never blocks on an open and never waits without bound, so
//    it may be called before the keyboard is taken over and nothing then
//    waits while the PC has no keyboard.
//  - A regular file is read straight through. A pipe or FIFO (what a shell
//    user passes: `... | prog /dev/stdin`, `<(...)`, a named FIFO) is read
//    as its data comes, for at most INPUT_WAIT_MS in all.
//  - A pipe or FIFO that nobody writes to is refused at once: one with no
//    writer when it is opened reads as ended, and a stream that ends without
//    a single byte is taken for the same thing (nobody means to send nothing).
//  - Anything else is not data and is refused without being opened: a
//    folder, a device, a terminal, a socket.
//  - At most `limit` bytes are read; reading stops there. A caller that must
//    know whether the input holds more asks for one byte more than it takes.
//  - `enough` (may be null) lets the content decide where the input ends for
//    the caller: given what has been read, it returns how many bytes the
//    caller needs in all, and reading stops there (never past `limit`). A
//    writer that keeps a pipe open after sending a whole profile is then not
//    waited for.
//  - *data holds what was read on INPUT_OK and is empty on every failure.
#pragma once

#include <cstddef>
#include <vector>

// A pipeline that has not delivered a file of at most 64 KiB in this time
// has stalled: its writer is waiting for something itself (a password
// prompt, a remote host that went away). The wait is for the whole input.
constexpr int INPUT_WAIT_MS = 10000;
// The wait in force for a bound of `full_ms`: the whole of it, or less for
// the test suite, which waits out peers that never act and shortens the wait
// by setting the environment variable `variable` to a number of milliseconds
// below it. Anything else there (another number, a word) leaves the wait as
// it is: the variable, which nothing but the tests sets, can only make the
// wait shorter. Every wait the tests shorten is read this way (the keyboard
// lock's too).
unsigned int waitInForceMs(const char* variable, unsigned int full_ms);
// The wait for a pipe's data: waitInForceMs of INPUT_WAIT_MS, shortened
// through VELDA_TEST_INPUT_WAIT_MS.
constexpr const char* INPUT_WAIT_TEST_VARIABLE = "VELDA_TEST_INPUT_WAIT_MS";
int inputWaitMs();

enum InputStatus {
  INPUT_OK = 0,       // read whole, or its first `limit` bytes
  INPUT_CANNOT_OPEN,  // no such name, no permission, a component not a folder
  INPUT_NOT_DATA,     // a folder, a device, a terminal or a socket
  INPUT_NO_WRITER,    // a pipe or FIFO that nobody writes to
  INPUT_TIMED_OUT,    // the data did not all come within inputWaitMs()
  INPUT_READ_FAILED   // the system reported an error while reading
};

using InputEnough = std::size_t (*)(const unsigned char* data, std::size_t size);

// The bytes of any input, whatever they hold: the level below the readers of
// a configuration file (readConfigurationFile), of a profile of either kind
// (readAnyProfile) and of a code-update file (the programs themselves).
InputStatus readInputBytes(const char* path, std::size_t limit, std::vector<unsigned char>* data,
                           InputEnough enough = nullptr);
