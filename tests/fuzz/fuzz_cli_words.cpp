// Fuzz target: the utility's word scan (cli_scan).
//
// Input: the words of a command line, separated by zero bytes (at most 64).
// Each word and the argument vector are allocated at their exact size, so a
// read beyond a word or beyond argv[argc] is caught.
//
// Properties: the scan never crashes and reads only the words it is given.
// Its outcome is the one the word table gives: words are compared exactly;
// the last action word wins; download, upload, codeupdate, verify, apply and
// show copy the next word as the file name when there is one and consume it
// in any case, as -retry (which sets the retry count from that word's
// leading number) and -link (whose SPEC goes to the link chooser) do;
// export, import and diff copy and consume the next two words the same way;
// a file name is missing when fewer words follow than the action takes;
// -v, -d and -json switch their setting on; -version takes the next word
// when it is X.Y.Z (three digits), -backup any next word; every other word
// is ignored. A -link without a next word or with a SPEC the chooser
// refuses, a -version without X.Y.Z and a -backup without a next word make
// the scan return false, and the words after it are scanned on all the same
// (each -link SPEC still goes to the chooser).

#include "cli/cli.h"
#include "link/link.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

constexpr size_t FUZZ_WORDS_MAX = 64;

static std::vector<std::string> fuzz_specs;

// A chooser that accepts a SPEC of even length, and remembers what it saw.
static bool fuzz_select(const char* spec, std::string* why) {
  fuzz_specs.emplace_back(spec);
  if (strlen(spec) % 2 == 0) return true;
  *why = "refused";
  return false;
}

struct FuzzModel {
  bool ok = true;
  CliCommand command;
  bool verbose = false;
  bool debug = false;
  int retry = 5;
  std::vector<std::string> specs;
};

static int fuzz_leading_number(const std::string& w) {
  size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) negative = w[i++] == '-';
  long long v = 0;
  for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) v = std::min(v * 10 + (w[i] - '0'), 1LL << 40);
  if (negative) v = -v;
  return int(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v)));
}

static FuzzModel fuzz_model(const std::vector<std::string>& words) {
  FuzzModel m;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const bool has_next = i + 1 < words.size();
    const CliAction file_action = w == "download"     ? ACTION_DOWNLOAD
                                  : w == "upload"     ? ACTION_UPLOAD
                                  : w == "codeupdate" ? ACTION_CODEUPDATE
                                  : w == "verify"     ? ACTION_VERIFY
                                  : w == "apply"      ? ACTION_APPLY
                                  : w == "show"       ? ACTION_SHOW
                                                      : ACTION_NONE;
    const CliAction two_files = w == "export"   ? ACTION_EXPORT
                                : w == "import" ? ACTION_IMPORT
                                : w == "diff"   ? ACTION_DIFF
                                                : ACTION_NONE;
    if (w == "query" || w == "reset" || w == "debugRead") {
      m.command.action = w == "query" ? ACTION_QUERY : w == "reset" ? ACTION_RESET : ACTION_DEBUGREAD;
      m.command.filename_missing = false;
    } else if (file_action != ACTION_NONE) {
      m.command.action = file_action;
      m.command.filename_missing = !has_next;
      if (has_next) m.command.filename = words[i + 1];
      ++i;
    } else if (two_files != ACTION_NONE) {
      m.command.action = two_files;
      m.command.filename_missing = i + 2 >= words.size();
      if (has_next) m.command.filename = words[i + 1];
      if (i + 2 < words.size()) m.command.filename2 = words[i + 2];
      i += 2;
    } else if (w == "-json") {
      m.command.json = true;
    } else if (w == "-v") {
      m.verbose = true;
    } else if (w == "-d") {
      m.debug = true;
    } else if (w == "-retry") {
      if (has_next) m.retry = fuzz_leading_number(words[i + 1]);
      ++i;
    } else if (w == "-link") {
      if (has_next) {
        m.specs.push_back(words[i + 1]);
        if (words[i + 1].size() % 2 != 0) m.ok = false;
      } else {
        m.ok = false;
      }
      ++i;
    } else if (w == "-version") {
      const std::string v = has_next ? words[i + 1] : "";
      const auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (v.size() == 5 && digit(v[0]) && v[1] == '.' && digit(v[2]) && v[3] == '.' && digit(v[4])) {
        m.command.version = v;
      } else {
        m.ok = false;
      }
      ++i;
    } else if (w == "-backup") {
      if (has_next) {
        m.command.backup = words[i + 1];
      } else {
        m.ok = false;
      }
      ++i;
    }
  }
  return m;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing the scan might print is what is checked here.
  if (!freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  const char* p = reinterpret_cast<const char*>(data);
  for (size_t i = 0; i < size && words.size() < FUZZ_WORDS_MAX;) {
    const size_t n = strnlen(p + i, size - i);
    words.emplace_back(p + i, n);
    i += n + 1;
  }
  const int argc = int(words.size()) + 1;
  std::vector<std::unique_ptr<char[]>> storage;
  std::unique_ptr<char*[]> argv(new char*[size_t(argc) + 1]);
  storage.emplace_back(new char[9]);
  memcpy(storage.back().get(), "CVELDAUT", 9);
  argv[0] = storage.back().get();
  for (size_t i = 0; i < words.size(); ++i) {
    storage.emplace_back(new char[words[i].size() + 1]);
    memcpy(storage.back().get(), words[i].c_str(), words[i].size() + 1);
    argv[i + 1] = storage.back().get();
  }
  argv[size_t(argc)] = nullptr;

  setVerbose(false);
  setDebug(false);
  setRetry(5);
  fuzz_specs.clear();
  CliCommand command;
  const bool ok = cli_scan(argc, argv.get(), &command, fuzz_select);

  const FuzzModel m = fuzz_model(words);
  if (ok != m.ok || fuzz_specs != m.specs) abort();
  if (VERBOSE != m.verbose || DEBUG != m.debug || getRetry() != m.retry) abort();
  if (command.action != m.command.action || command.filename != m.command.filename ||
      command.filename2 != m.command.filename2 || command.filename_missing != m.command.filename_missing ||
      command.json != m.command.json || command.backup != m.command.backup || command.version != m.command.version ||
      ok != command.refusal.empty()) {
    abort();
  }
  return 0;
}
