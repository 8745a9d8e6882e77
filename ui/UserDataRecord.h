// The remembered choices a user made on a medium, kept inside the medium as
// the named value "QvfExplorerUserData" (20 bytes, five little-endian 32-bit
// words: version, wipe remembered, wipe answer, update remembered, update
// answer), plus the read-only-password flags "ROPassword" and
// "ROUserPwdChange".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class IFilesystem;

class CUserDataRecord {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr size_t kSize = 20;

  // Reads the three named values; a missing or unusable record leaves the
  // choices cleared.
  void Load(IFilesystem* fs);
  // Writes the record unless the medium is read-only; clears the dirty flag
  // on success. False when nothing was written.
  bool Save(IFilesystem* fs, bool mediaReadOnly);
  // Forgets both remembered choices (marks the record dirty).
  void RestoreAllWarnings();

  // Accepts a stored value of at least 20 bytes whose version is below 2.
  bool Parse(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Serialize() const;
  // A one-byte flag value: set when exactly one non-zero byte.
  static bool FlagValue(const std::vector<uint8_t>& bytes);

  bool m_bWipeRemembered = false;
  bool m_bWipeAnswer = false;
  bool m_bUpdateRemembered = false;
  bool m_bUpdateAnswer = false;
  bool m_bDirty = false;
  bool m_bReadOnlyPasswordExists = false;
  bool m_bUserMayChangeReadOnlyPassword = false;
};
