// The link tests' view of the receive buffer.
#pragma once

#include "link/link.h"

#include <cstdint>
#include <vector>

// The raw view of the receive buffer, as a vector.
inline std::vector<uint8_t> raw_view() {
  std::vector<uint8_t> out;
  unsigned char* b = get_buf();
  for (int i = 0; b && i < get_buf_size(); ++i) out.push_back(b[i]);
  delete[] b;
  return out;
}
