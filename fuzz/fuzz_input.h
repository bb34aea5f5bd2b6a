// Reads a fuzzer's input piece by piece; past its end every piece is zeros
// and Done() is true.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zz::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Long() { return static_cast<uint32_t>(Word() | static_cast<uint32_t>(Word()) << 16); }
  // `n` bytes into `out`, zero-filled past the end.
  void Bytes(uint8_t* out, size_t n) {
    const size_t k = std::min(n, Left());
    if (k) std::memcpy(out, data_ + pos_, k);
    std::memset(out + k, 0, n - k);
    pos_ += k;
  }
  // Up to `n` bytes as they come.
  std::string Text(size_t n) {
    const size_t k = std::min(n, Left());
    std::string s(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return s;
  }
  std::string Rest() { return Text(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A private folder for targets that need files, made once per process.
std::string ScratchFolder();

}  // namespace zz::fuzz
