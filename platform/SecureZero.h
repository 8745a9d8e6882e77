// Overwrites key material in a way the optimiser may not remove.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

void QxSecureZero(void* p, size_t n);

template <class T>
void QxSecureZero(std::vector<T>& v) {
  if (!v.empty()) QxSecureZero(v.data(), v.size() * sizeof(T));
}
template <class C>
void QxSecureZero(std::basic_string<C>& s) {
  if (!s.empty()) QxSecureZero(&s[0], s.size() * sizeof(C));
}
