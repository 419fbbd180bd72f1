// Keyboard controller link: the lowest layer of both programs.
//
// Contract in brief:
//  - Byte access to the PC's 8042 keyboard controller (ports 0x60 data, 0x64
//    status/command) through the hardware seam (link/seam.h), a millisecond
//    clock and a delay, and the link settings.
//  - Capture: while the keyboard is taken over (disableMouse .. enableMouse, or
//    inside getPositionCode) every byte the keyboard sends is appended to the
//    receive buffer by key_interrupt and none reaches the system.
//  - Every wait on hardware is bounded and sleeps until the next event instead
//    of spinning: the controller is given up on after KBC_READY_TIMEOUT_MS.
//  - Failures are results: operations that need the controller do nothing when
//    initDevice() reports false; device commands then return their link-failure
//    result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---- Settings ---------------------------------------------------------------
extern bool VERBOSE;      // verbose printouts of the link and device commands
extern bool DEBUG;        // debug banner and raw answer dumps
extern int READ_TIMEOUT;  // ms of keyboard silence that ends an answer (1500)
extern int UNIT_TIMEOUT;  // send_cmd waits only for time-outs above this (50)
extern int RETRY_TIME;    // attempts of the retrying device commands (5)

void setVerbose(bool on);
void setDebug(bool on);
void setReadTimeout(int ms);
int getReadTimeout();
void setRetry(int count);
int getRetry();

// ---- Port access and controller primitives ----------------------------------
constexpr unsigned char KBC_DATA_PORT = 0x60;
constexpr unsigned char KBC_STATUS_PORT = 0x64;
constexpr unsigned char KBC_CMD_PORT = 0x64;
constexpr unsigned char SYSTEM_CONTROL_PORT = 0x61;
constexpr unsigned char PIC1_CMD_PORT = 0x20;

constexpr unsigned char KBC_STAT_OBF = 0x01;      // a byte waits at port 0x60
constexpr unsigned char KBC_STAT_IBF = 0x02;      // controller not ready for a write
constexpr unsigned char KBC_STAT_AUXB = 0x20;     // waiting byte is the pointing device's
constexpr unsigned char KBC_STAT_TIMEOUT = 0x40;  // receive time-out: byte invalid
constexpr unsigned char KBC_STAT_PARITY = 0x80;   // parity error: byte invalid

// A sound controller takes a byte within microseconds; one that shows "input
// buffer full" for half a second is stuck or absent (a PC without a controller
// reads 0xFF from port 0x64), so wait_keyboard_ready gives up after this.
constexpr unsigned int KBC_READY_TIMEOUT_MS = 500;

unsigned char ReadPort(unsigned char port);
void WritePort(unsigned char port, unsigned char value);

int kbd_read_data();         // waiting byte 0..255, or -1 (none, or damaged)
void kbd_clear_input();      // throw away at most 1000 waiting bytes
void wait_keyboard_ready();  // until status bit 1 is clear, bounded

// ---- Timing -------------------------------------------------------------------
unsigned int getCurrentTime();  // monotonic milliseconds, 32-bit wrap
void delay(unsigned int ms);    // at least ms milliseconds; capture goes on

// ---- Start and end of use -----------------------------------------------------
bool initDevice();
void DebugInfo();
void closeDevice();
// The link opens once per run, and a failure stands for the rest of it. A
// program that runs on after one (the editor) calls this before each command
// its user starts: when the failure was another program holding the keyboard
// past the wait, the next initDevice tries again.
void link_open_again_if_busy();

// ---- Receive buffer and capture ------------------------------------------------
// The largest code update (65535 bytes plus framing) is acknowledged byte by
// byte with 0xFA, so its final answer exceeds 64 KiB; the buffer holds all of it.
constexpr int RECEIVE_BUFFER_SIZE = 256 * 1024;

void disableMouse();  // take the keyboard over
void enableMouse();   // give it back
// Writes cmd; with a timeout above UNIT_TIMEOUT it then waits for the answer
// as read_input_buf does. `expected` never ends that wait early nor limits
// the answer: it only widens the wait's outer bound (ANSWER_SILENCES_IN_BOUND
// below), and with the timeout of a byte that is not answered it is unused.
// The programs never need it: the device commands send an answered byte with
// send_cmd_answer and use send_cmd only for bytes they do not wait on (0 is
// passed). It stays because send_cmd's signature is the system's interface.
void send_cmd(unsigned char cmd, int expected, int timeout);
int read_input_buf(int expected, int timeout);
// The answer waits above also end at once when the receive buffer is full.
// These end, besides, as soon as the answer's compat view (get_compat_answer,
// below) holds more than `longest` bytes: an answer longer than any the keyboard can send for the command is
// failed already, and a device that sends noise must not hold the program
// for as long as its noise lasts.
void send_cmd_answer(unsigned char cmd, int longest, int timeout);
int read_answer(int longest, int timeout);
// The longest a keyboard may take per byte it sends. A PS/2 byte is 11 bits
// at a clock of 10 to 16.7 kHz, at most 1.1 ms on the wire, and a byte the
// controller delivers with bit 7 set (a break code) is two bytes there (0xF0
// and the code): 2.2 ms. A keyboard writing its flash acknowledges a code
// update's bytes at about 220 a second, 4.5 ms each.
constexpr uint64_t ANSWER_BYTE_TIME_US = 5000;
// An answer wait ends, whatever the keyboard sends, once the keyboard has
// had time for all it may legitimately send for the command: a wait for its
// first byte (as long as the silence that ends a wait with no answer), every
// byte of the command's longest answer and a status byte (acknowledge or
// resend request) for every command byte not yet answered, each at
// ANSWER_BYTE_TIME_US, and the silence that ends the answer. Status bytes
// restart the silence and count toward no answer, so without this bound a
// keyboard stuck sending them would hold the wait until the buffer is full.
constexpr int ANSWER_SILENCES_IN_BOUND = 2;
// The bytes of the longest answer are `longest` (`expected` for send_cmd and
// read_input_buf); the command bytes not yet answered are those sent since
// the buffer was last emptied less the status bytes it holds. True when the
// last wait ended at its bound, the keyboard still sending: its answer is
// not whole.
bool link_answer_overdue();
// True when the last wait's answer is whole: the wait did not end at its
// bound (link_answer_overdue), and the receive buffer is not full (bytes
// were, or are about to be, dropped).
bool link_answer_whole();
void reset_keyboard();
void reset_buf();
int get_buf_size();
unsigned char* get_buf();  // new[] copy of the raw view, or null
int get_compat_buf_size();
unsigned char* get_compat_buf();  // new[] copy without 0xFA/0xFE/0xFF, or null
// An answer is what arrives after the byte it answers. When send_cmd or
// send_cmd_answer sends a byte with an answer wait, the bytes that came
// before it (those the backend still held included, which are taken in
// first) stay below link_answer_start(); the answer views below hold only
// what came from there on: the compat view of the answer to that byte. A
// keyboard's late answer to an earlier byte, a repeated acknowledgement or
// a key pressed while a transfer went out is not part of it.
int link_answer_start();
int get_compat_answer_size();
unsigned char* get_compat_answer();  // new[] copy from link_answer_start(), or null
void key_interrupt();

// Bytes the handler had to drop because the buffer was full (never stored).
long link_dropped_bytes();

// ---- Device state (written by the device commands) ------------------------------
extern bool isTOLVA;
extern int TOLVA_LAYOUT;
extern int MSR_FUNCTION;
extern unsigned char VERSION[9];

// ---- Position codes --------------------------------------------------------------
extern const signed char Scancode2Poscode[128];
extern unsigned char prev_p;
int getPositionCode(FILE* stream);
// While getPositionCode waits for a key, `check` (null: none) is asked
// before each wait of at most a twentieth of a second: true ends the call
// with 0, no key, so that the program can show something first (the editor:
// a terminal that changed size) and call again. Without it 0 never comes.
void link_set_key_wait_check(bool (*check)());
// While on, the keyboard stays taken over from one getPositionCode call to
// the next: the key capture box holds it while it is open, so that a link
// that takes the keyboard over by rebinding a kernel driver does not
// re-probe the keyboard (and lose keys) for every key. Off gives it back.
void link_hold_keys(bool on);

// ---- Choosing the link --------------------------------------------------------------
// Selects the backend named by a -link SPEC ("sim[:opts]", "port", ...). Returns
// false with a message in *why for an unknown or malformed SPEC. Without a call,
// the first initDevice picks the real link that can work on this PC.
bool link_select(const char* spec, std::string* why);
// One line saying which link is in use and why (for -v).
std::string link_description();
// The forms a SPEC takes, for a usage line: each backend's, as its table of
// options names them ("sim[:OPTIONS], port, serio:PATH or serio:serioN").
std::string link_spec_forms();

// Why the link is, or is not, there: what the utility's JSON objects report.
// The cause is the kind of failure, so that a script can say what to do.
enum LinkCause {
  LINK_CAUSE_NONE,       // nothing went wrong, or nothing is known
  LINK_CAUSE_ACCESS,     // no permission (ioperm, a device or sysfs file refused)
  LINK_CAUSE_MODULE,     // the serio_raw driver is missing or cannot be loaded
  LINK_CAUSE_BUSY,       // another program holds the keyboard, or a driver the port
  LINK_CAUSE_ABSENT,     // no controller, serio port or device
  LINK_CAUSE_OPTION,     // a -link SPEC that is refused
  LINK_CAUSE_NO_ANSWER,  // the link works but no keyboard answered (said by the caller)
};
// The cause's name in the JSON objects ("access", ...); null for none.
const char* link_cause_name(LinkCause cause);
struct LinkStatus {
  std::string name;        // the backend ("sim", "port", "serio"); "" when none could be chosen
  std::string spec;        // the -link SPEC given, or the one the default choice amounts to
  bool spec_known = true;  // false for a -link that had no SPEC after it
  int available = -1;      // 1 the link opened, 0 it could not be had, -1 not tried yet
  LinkCause cause = LINK_CAUSE_NONE;
  std::string reason;  // the link's own words for why it could not be had
};
// The link as things stand: the choice (made now when none was made yet,
// which only looks at sysfs) and the outcome of its opening, if it was tried.
LinkStatus link_status();
// The first -link that could not be chosen (link_select returned false):
// its status, for the refusal of the command line.
LinkStatus link_refused_status();
// True while our handler is installed (the keyboard is taken over).
bool link_taken_over();
// The exit and signal guards. At exit, and on every signal whose default
// action ends the process (all of them but SIGKILL and SIGSTOP, which cannot
// be caught), the keyboard is given back before the process ends; the signal
// then ends it as it would have. SIGPIPE and SIGXFSZ are ignored instead, so
// that a write to a closed pipe or past the file-size limit fails and is
// reported like any failed write. A signal that the program inherited as
// ignored stays ignored. initDevice arms the guards; a program arms them
// earlier to have SIGPIPE and SIGXFSZ ignored from its first write on.
void link_arm_guards();
// `fn` (may be null) runs in the signal handler after the keyboard was given
// back, before the process ends: the editor puts its terminal back there. It
// runs inside a signal handler, so it may only make async-signal-safe calls
// (write, tcsetattr, ...; not stdio, not curses, not malloc).
void link_set_signal_cleanup(void (*fn)());
// Stops. SIGTSTP (Ctrl-Z, kill -TSTP) and the stops of a background job that
// reads its terminal or writes it under "stty tostop" (SIGTTIN, SIGTTOU) are
// held off while the keyboard is taken over (disableMouse .. enableMouse, and
// getPositionCode's own take-over): a command runs to its end, however long
// (a code update takes minutes, and a firmware half sent must not wait on a
// stopped program, nor the PC go without its keyboard meanwhile), and the
// stop acts once the keyboard has been given back. The lock stays held while
// stopped: a program started meanwhile is told who holds the keyboard.
// Once the keyboard is the system's the process stops at once, unless
// `asked` (may be null) takes SIGTSTP over: it is called in the signal
// handler instead, and the program stops itself at its next wait with
// link_stop_process; the signal then also cuts short the call it came in
// (EINTR), a blocking read of the terminal among them. `resumed` (may be
// null) runs in the handler of SIGCONT, after every stop (SIGSTOP, which no
// program can catch, included): the editor repaints its screen. Both run
// inside a signal handler: async-signal-safe calls only.
void link_set_stop_hooks(void (*asked)(int sig), void (*resumed)());
// Stops the process by `sig`'s default action and returns once it has been
// continued (at once in an orphaned process group, where the kernel drops
// the stop). False, and no stop, while the keyboard is taken over.
bool link_stop_process(int sig);

// ---- One program at a time on a keyboard ------------------------------------------
// The first initDevice takes an exclusive lock for the keyboard of the link in
// use and keeps it until the process ends, waiting at most
// KEYBOARD_LOCK_WAIT_MS for a program that holds it; waiters are served in the
// order they came. A real keyboard (its serio port, another device, the
// controller) is locked by a file of its own in KEYBOARD_LOCK_DIR, which only
// root and the folder's group can open; the emulated keyboard by its state
// file. When the holder does not end in time, initDevice reports false and
// this names it ("process 1234 (CVELDAUT)", the name's control bytes shown
// as \xHH); "" while no other program held the keyboard.
// A query or a download takes a few seconds: a program started meanwhile
// waits for it to end. A code update (minutes) or an editor session is not
// waited out; the program says who holds the keyboard instead.
constexpr unsigned int KEYBOARD_LOCK_WAIT_MS = 10000;
// The wait in force: KEYBOARD_LOCK_WAIT_MS, or less for the test suite, which
// waits out holders that never let go and shortens the wait by setting
// VELDA_TEST_LOCK_WAIT_MS to a number of milliseconds below it. Anything else
// there (another number, a word) leaves the wait as it is: the variable,
// which nothing but the tests sets, can only make the wait shorter.
constexpr const char* KEYBOARD_LOCK_WAIT_TEST_VARIABLE = "VELDA_TEST_LOCK_WAIT_MS";
unsigned int link_lock_wait_ms();
// Made at boot by the Debian package for the group velda (or by the first
// run as root, root's alone); /run is emptied at every boot, so no lock
// outlives the PC's run. Inside a test's fake tree (link/sysfs.h) in tests.
constexpr const char* KEYBOARD_LOCK_DIR = "/run/velda";
std::string link_keyboard_holder();
