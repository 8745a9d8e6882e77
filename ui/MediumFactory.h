// How the frame opens the medium and makes the host file system. The
// medium comes from the volume layer (CVolume::Open: discover, lock,
// unlock, mount, bind the audit log); the host file system from the
// file-system factory. Window tests put their own file systems in place
// of both through s_pfnCreate and s_pfnDestroy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/IFilesystem.h"
#include "volume/Volume.h"

// The medium as the frame holds it: a volume, or a file system that a test
// put in its place (then there is no audit log).
class CMediumSession {
 public:
  CMediumSession() = default;
  ~CMediumSession() { Close(); }
  CMediumSession(const CMediumSession&) = delete;
  CMediumSession& operator=(const CMediumSession&) = delete;

  IFilesystem* FileSystem() const { return m_pFs; }
  CVolume* Volume() const { return m_pVolume.get(); }
  // Null without a volume or on a read-only session.
  CAuditLog* AuditLog() const { return m_pVolume ? m_pVolume->AuditLog() : nullptr; }
  bool OpenedWithReadOnlyPassword() const { return m_bReadOnlyPassword; }
  // The container could not be opened for writing (attribute, media).
  bool WriteProtected() const {
    return m_pVolume && m_pVolume->ReadOnlyReason() == EReadOnlyReason::WriteProtected;
  }
  // A part of the medium is missing (a file of its series, or the end of
  // its volume): the session is read-only and the medium damaged.
  bool Incomplete() const { return m_pVolume && m_pVolume->ReadOnlyReason() == EReadOnlyReason::Incomplete; }
  // Flushes the audit log, unmounts and releases the medium.
  void Close();

 private:
  friend struct CMediumFactory;
  std::unique_ptr<CVolume> m_pVolume;
  IFilesystem* m_pFs = nullptr;  // the volume's, or owned (a test's)
  bool m_bReadOnlyPassword = false;
};

struct CMediumFactory {
  // Test seam: (out file system, path or drive string, read-only, type
  // selector (0 the medium, 1 the host), password callback, out
  // read-only-password flag, sector size, out key bytes) -> file-system
  // status. Null: the volume layer and the file-system factory.
  using PfnCreate = uint32_t (*)(IFilesystem** out, const char16_t* path, bool readOnly, int* selector,
                                 const QxPasswordPrompt& callback, bool* readOnlyPassword, uint32_t sectorSize,
                                 std::vector<uint8_t>* keyOut);
  using PfnDestroy = void (*)(IFilesystem* fs);
  static PfnCreate s_pfnCreate;
  static PfnDestroy s_pfnDestroy;

  // Opens the medium of req into *session. Returns the file-system status;
  // *why says more about a failed open, and about a medium that opened
  // read-only because a part of it is missing (reason Incomplete with the
  // gap, status success). keyOut (may be null) gets a copy of the data key,
  // kept when the volume is not FAT (the NTFS road mounts it with the key);
  // the caller zeroes it.
  static uint32_t OpenMedium(const SVolumeRequest& req, CMediumSession* session, SVolumeFailure* why,
                             std::vector<uint8_t>* keyOut = nullptr);
  // The host file system (selector 1); null on failure, *status says why.
  static IFilesystem* CreateHost(uint32_t* status);
  // Frees a file system made by CreateHost or by the test seam.
  static void Destroy(IFilesystem* fs);
};
