// Which of the explorer's commands may run in the window's present state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CCommandContext {
  bool workerRunning = false;     // a long operation is in progress
  bool listFocus = false;         // the list has the keyboard focus (else the tree)
  int selectedRows = 0;           // selected list rows
  bool rootSelected = false;      // the tree's current item is the root
  bool readOnly = false;          // media read-only or opened with the read-only password
  bool mediaReadOnly = false;     // the medium itself is write-protected
  bool fileSystemOpen = false;    // a medium is open
  bool clipboardHasFiles = false; // the clipboard offers host files
  bool selectAllEnabled = false;  // Select All was enabled by the list gaining focus
};

// Commands whose state the window maintains, in menu order.
const std::vector<uint32_t>& ManagedCommands();

// Enabled state of one command. Unknown ids are enabled unless a worker runs.
bool IsCommandEnabled(uint32_t id, const CCommandContext& ctx);

// The name of a new folder or file: the base name, else the base followed by
// 1, 2, ... up to 998. Empty when every candidate is taken.
template <class Exists>
std::u16string NextNewName(const std::u16string& base, Exists exists) {
  std::u16string name = base;
  int i = 1;
  while (exists(name) && i < 1000) {
    std::string n = std::to_string(i++);
    name = base + std::u16string(n.begin(), n.end());
  }
  if (i >= 1000) return std::u16string();
  return name;
}
