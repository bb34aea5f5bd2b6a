// Building SMART pages for the SMART tests.
#pragma once

#include <initializer_list>

#include "smart/attributes.h"

namespace zz::test {

struct Attr {
  uint8_t id, value, worst;
  uint64_t raw;
  uint8_t threshold = 0;
};

// The data page (0xD0) and the thresholds page (0xD1) of `attrs`, entry k
// for attribute k.
inline void MakePages(std::initializer_list<Attr> attrs, SmartPage& data, SmartPage& thresholds) {
  data.fill(0);
  thresholds.fill(0);
  size_t k = 0;
  for (const Attr& a : attrs) {
    uint8_t* e = data.data() + kSmartEntryOffset + kSmartEntrySize * k;
    e[0] = a.id;
    e[3] = a.value;
    e[4] = a.worst;
    for (int i = 0; i < 6; ++i) e[5 + i] = static_cast<uint8_t>(a.raw >> (8 * i));
    uint8_t* t = thresholds.data() + kSmartEntryOffset + kSmartEntrySize * k;
    t[0] = a.id;
    t[1] = a.threshold;
    ++k;
  }
}

}  // namespace zz::test
