// Buffers for key material and passwords: every block they give back to the
// heap (also when a vector grows) is overwritten with zeros first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/SecureZero.h"

template <class T>
struct CQxZeroingAllocator {
  typedef T value_type;
  CQxZeroingAllocator() noexcept = default;
  template <class U>
  CQxZeroingAllocator(const CQxZeroingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    if (p) QxSecureZero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CQxZeroingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const CQxZeroingAllocator<U>&) const noexcept {
    return false;
  }
};

template <class T>
void QxSecureZero(std::vector<T, CQxZeroingAllocator<T>>& v) {
  if (!v.empty()) QxSecureZero(v.data(), v.size() * sizeof(T));
}

// Bytes of keys and other secrets.
typedef std::vector<uint8_t, CQxZeroingAllocator<uint8_t>> QxSecureBytes;
// A password as UTF-16 code units, without terminator.
typedef std::vector<char16_t, CQxZeroingAllocator<char16_t>> QxSecureU16;
// A password as UTF-8 bytes, without terminator.
typedef std::vector<char, CQxZeroingAllocator<char>> QxSecureU8;
