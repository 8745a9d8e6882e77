// What the close does with the host copies of a run: whether it asks, what
// the answer and the remembered choice become, how many steps the wipe
// takes, and which folders a user may never add to the wipe. Portable; the
// dialogs (ConfirmWipeDialog.h, AddWipeDialog.h) and the frame wire it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IFilesystem;
class CUserDataRecord;

// The close asks (or uses the remembered choice) when anything was dragged
// out or either extracted list holds a path.
bool ExitWipeConcernsUser(bool draggedOut, size_t extractedFiles, size_t extractedFolders);

// The answer of the confirmation (IDYES 6, IDNO 7, IDCANCEL 2) with the state
// of its remember box. Yes only for IDYES; Cancel means No. The answer is
// stored in the record (remembered, dirty) only when the box was ticked and
// the dialog did not end with Cancel.
bool ApplyWipeAnswer(CUserDataRecord* record, int dialogResult, bool rememberTicked);

// Steps of the host wipe: one per listed path plus every entry below each
// listed folder and temporary folder (links inside are counted, never
// followed).
uint64_t HostWipeTotal(IFilesystem* host, const std::vector<std::u16string>& files,
                       const std::vector<std::u16string>& folders, const std::vector<std::u16string>& tempFolders);

// Appends path unless the list holds it already (letters without regard to
// case). True when it was appended.
bool AddWipePath(std::vector<std::u16string>* list, const std::u16string& path);

// Folders a wipe must never take as a whole: the Windows folder, the
// program folders (Program Files and the like) and the user's profile root.
struct SWipeProtectedFolders {
  std::u16string windows;
  std::vector<std::u16string> programs;
  std::u16string profile;
};

// Why CAddWipeDlg refuses a path, as a language key; null when it takes it.
// Refused: a drive root (or a share's root), the Windows and program
// folders with anything inside them, the profile root, and any folder that
// holds one of these. Paths compare without regard to case, after "." and
// ".." parts and doubled or trailing separators are resolved.
const char16_t* WipeRefusal(const std::u16string& path, const SWipeProtectedFolders& protectedFolders);
// The refusal message with the path (shortened to its last 30 characters).
std::u16string WipeRefusalText(const std::u16string& path);

// Lexical form used for the comparisons above: backslashes, no "." or ".."
// parts, no trailing separator except a drive root's ("C:\").
std::u16string NormaliseHostPath(const std::u16string& path);
