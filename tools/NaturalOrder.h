// Sort keys for the listing order of QxNaturalCompare (media/CopyRules):
// letters without regard to case, runs of digits by their value. A name's
// key is made once; keys then compare as plain strings of units, so sorting
// a folder of n names folds each name once instead of at every one of the
// n log n comparisons.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Key of a name: compare two keys as strings (operator<); keys that are
// equal mean names equal without regard to case and to leading zeros, which
// QxNaturalCompare then orders by their units (as QxNaturalSort does).
std::u16string QxNaturalKey(const std::u16string& name);
// The same key appended to *out.
void QxAppendNaturalKey(const std::u16string& name, std::u16string* out);

// Sorts items into QxNaturalCompare's order of name(item): one key per item,
// all in one buffer as bytes (each unit high byte first, so that memcmp
// orders them as units), then a sort of item numbers comparing keys (and
// names where keys are equal).
template <class T, class Name>
void QxNaturalSort(std::vector<T>* items, Name name) {
  const size_t n = items->size();
  std::string bytes;
  std::vector<size_t> start(n + 1);
  std::u16string key;
  for (size_t i = 0; i < n; ++i) {
    start[i] = bytes.size();
    key.clear();
    QxAppendNaturalKey(name((*items)[i]), &key);
    for (char16_t c : key) {
      bytes += char(c >> 8);
      bytes += char(c & 0xFF);
    }
  }
  start[n] = bytes.size();
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
  const std::string_view all(bytes);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = all.substr(start[a], start[a + 1] - start[a]).compare(all.substr(start[b], start[b + 1] - start[b]));
    return c != 0 ? c < 0 : name((*items)[a]) < name((*items)[b]);
  });
  std::vector<T> sorted;
  sorted.reserve(n);
  for (uint32_t i : order) sorted.push_back(std::move((*items)[i]));
  items->swap(sorted);
}
