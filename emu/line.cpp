// A sender's queue of bytes still to cross its wire (keyboard, pointing
// device, injected bytes). Kept as runs over one byte store: a flood costs
// one append, an acknowledge one small run, and the store is dropped as soon
// as the queue runs dry, which in the host's command/answer rhythm is after
// nearly every byte.
#include "emu/internal.h"

#include <cassert>

// Order of queuing across all lines, so that equal times go in call order.
static uint64_t line_seq = 0;

void emu_line_clear(EmuLine& line) {
  line.runs.clear();
  line.store.clear();
  line.free_us = 0;
}

size_t emu_line_add(EmuLine& line, uint64_t t_us, const uint8_t* bytes, size_t n, uint8_t flags) {
  if (n == 0) return line.store.size();
  const size_t begin = line.store.size();
  line.store.insert(line.store.end(), bytes, bytes + n);
  EmuRun run{t_us, line_seq++, begin, begin + n, flags, false};
  // Usually appended; a later call with an earlier time goes before the runs
  // not yet begun, since the sender sends in order of readiness.
  auto pos = line.runs.end();
  while (pos != line.runs.begin()) {
    auto prev = pos - 1;
    if (prev->started || prev->t_us <= t_us) break;
    pos = prev;
  }
  line.runs.insert(pos, run);
  return line.store.size();
}

bool emu_line_empty(const EmuLine& line) { return line.runs.empty(); }

const EmuRun& emu_line_head(const EmuLine& line) {
  assert(!line.runs.empty());
  return line.runs.front();
}

uint8_t emu_line_pop(EmuLine& line, uint8_t* flags) {
  assert(!line.runs.empty());
  EmuRun& head = line.runs.front();
  const uint8_t byte = line.store[head.begin++];
  *flags = head.flags;
  head.started = true;
  if (head.begin == head.end) {
    line.runs.pop_front();
    if (line.runs.empty()) line.store.clear();
  }
  return byte;
}

bool emu_line_retract(EmuLine& line, size_t mark) {
  if (line.store.size() != mark || line.runs.empty()) return false;
  // The byte at mark - 1 belongs to whichever run ends there.
  for (auto it = line.runs.rbegin(); it != line.runs.rend(); ++it) {
    if (it->end != mark) continue;
    if (it->begin == it->end) return false;
    --it->end;
    line.store.pop_back();
    if (it->begin == it->end) line.runs.erase(std::next(it).base());
    if (line.runs.empty()) line.store.clear();
    return true;
  }
  return false;
}
