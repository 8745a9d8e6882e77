// create: a new medium - container file(s) with header and key blob, the
// volume encrypted end to end and formatted by the FAT formatter.
#include <cstdio>
#include <filesystem>

#include "crypto/keyblob/KeyRecord.h"
#include "crypto/policy/PasswordPolicy.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "fat/Formatter.h"
#include "media/DVRemIO.h"
#include "media/HostFile.h"
#include "platform/SecureZero.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/MediumAccess.h"
#include "tools/MediumCreator.h"
#include "tools/PolicyFile.h"
#include "tools/Progress.h"
#include "tools/RecoveryFile.h"
#include "tools/SizeParser.h"
#include "volume/Volume.h"

namespace {

// "New password" as it reads inside a sentence.
std::string Lowered(std::string label) {
  // Only an ASCII capital first letter is lowered. For example, "New password" becomes "new
  // password" for use inside "no new password given".
  if (!label.empty() && label[0] >= 'A' && label[0] <= 'Z') label[0] = char(label[0] + 32);
  return label;
}


// Asks for a new password through the same callback the core uses, checked
// against the medium's policy. Empty result: failure already reported.
bool AskNewPassword(const std::string& label, const std::vector<uint8_t>& policy, QxSecureU16* out,
                    std::string* reason) {
  PasswordPolicy p;
  std::u16string note;
  // The policy's note is shown at the prompt only when the policy parses. An unparsable policy
  // gives no note, but it is still checked below.
  if (!policy.empty() && QxParsePasswordPolicy(policy.data(), policy.size(), &p)) note = p.PasswordNote;
  CPasswordSource::SetNewLabel(label);
  // 256 units: at most 255 characters plus the terminator. The TooLong case below reports a longer
  // entry.
  char16_t buf[256] = {};
  if (!CPasswordSource::Callback(buf, true, false, note.c_str())) {
    *reason = CPasswordSource::TooLong()    ? "password longer than 255 characters"
              : CPasswordSource::NoTerminal() ? "no " + Lowered(label) + " given: " + CPasswordSource::NoAnswerText()
                                              : "no " + Lowered(label) + " given";
    return false;
  }
  size_t n = 0;
  while (n < 255 && buf[n]) ++n;
  out->assign(buf, buf + n);
  // The plain copy on the stack is wiped once it has been moved into the secure container.
  QxSecureZero(buf, sizeof buf);
  if (!policy.empty() &&
      !QxCheckNewPassword(policy.data(), policy.size(), out->data(), out->size(), u"", u"")) {
    *reason = "the " + label + " does not meet the password policy" +
              (note.empty() ? std::string() : " (" + Utf16ToUtf8(note) + ")");
    return false;
  }
  return true;
}

// The folders a create made, removed again (deepest first, only while
// empty) unless the create completes.
class CMadeFolders {
 public:
  // Makes dir and any missing parents, remembering which were made.
  bool Make(const std::filesystem::path& dir) {
    // Walks upward from dir until an ancestor exists, recording each missing level, deepest first.
    // The loop stops at a root, whose parent_path equals itself. Example: with /a present,
    // Make("/a/b/c") records /a/b/c and then /a/b.
    std::error_code ec;
    for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
      m_made.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(dir, ec);
    // Success means dir is a folder now. An existing file of that name makes the create fail.
    return std::filesystem::is_directory(dir, ec);
  }
  // Called only once the create has succeeded. The destructor then removes nothing.
  void Keep() { m_made.clear(); }
  ~CMadeFolders() {
    std::error_code ec;
    // remove deletes only empty folders, so a folder left holding files stays. The deepest-first
    // order lets each parent be empty by the time its turn comes.
    for (const auto& p : m_made) std::filesystem::remove(p, ec);
  }

 private:
  std::vector<std::filesystem::path> m_made;  // deepest first
};

// Formats 16 random bytes as uppercase hex in groups of 8-4-4-4-12. That is 36 characters plus the
// terminator, within the 40-byte buffer.
std::string NewKeyId() {
  uint8_t b[16];
  c_PRNGReadBytes(nullptr, b, sizeof b);
  char s[40];
  std::snprintf(s, sizeof s, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

}  // namespace

int CmdCreate(const SCreateOptions& o) {
  const std::string& dir = o.dir;
  uint64_t size = 0;
  // The minimum is 64 KiB, checked before rounding.
  if (!ParseSize(o.size, &size) || size < 65536) return QvfUsage("--size " + o.size + ": not a valid size (at least 64K)");
  // Rounds down to whole 512-byte sectors. For example, 100000 becomes 195 × 512 = 99840.
  size = size / 512 * 512;
  // 0 means "let the formatter choose". Otherwise x & (x-1) is zero only for a power of two, so
  // 4096 & 4095 = 0 passes and 3072 fails.
  if (o.cluster && (o.cluster < 512 || o.cluster > 65536 || (o.cluster & (o.cluster - 1))))
    return QvfUsage("--cluster " + std::to_string(o.cluster) + ": must be a power of two from 512 to 65536");
  if (o.label.size() > 11) return QvfUsage("--label: at most 11 characters");
  // Only printable ASCII is allowed, minus the characters in this list.
  for (unsigned char ch : o.label)
    if (ch < 0x20 || ch >= 0x7F || std::string("\"*+,./:;<=>?[\\]|").find(char(ch)) != std::string::npos)
      return QvfUsage("--label " + o.label + ": character not valid in a FAT volume label");
  if (o.open && o.readOnlyPassword) return QvfUsage("--open and --read-only-password exclude each other");
  if (o.roUserPasswordChange && !o.readOnlyPassword)
    return QvfUsage("--ro-user-password-change needs --read-only-password");
  FatFormatOptions fmt;
  fmt.fatType = uint32_t(o.fat);
  fmt.clusterBytes = o.cluster;
  fmt.label = o.label;
  FatGeometry geo;
  // The geometry comes from the sector count. A FAT type or cluster size of 0 leaves that choice
  // to FatChooseGeometry.
  if (!FatChooseGeometry(size / 512, fmt, &geo))
    return QvfUsage("--size " + o.size + ": no FAT" + (o.fat ? std::to_string(o.fat) : std::string()) +
                   " volume of this size" + (o.cluster ? " and cluster size" : ""));
  // Must succeed before the policy is parsed and before any random bytes are read.
  if (c_loader_Init() != 1) return QvfFail("the crypto library cannot be started");

  std::vector<uint8_t> policy;
  std::string reason;
  if (!o.policyFile.empty()) {
    std::vector<uint8_t> bytes;
    if (!QxReadHostFile(o.policyFile, &bytes, &reason)) return QvfFail(o.policyFile + ": " + reason);
    if (!QxPolicyFromText(std::string(bytes.begin(), bytes.end()), &policy, &reason))
      return QvfFail(o.policyFile + ": " + reason);
  }

  // The folder: made when missing; it must not hold a medium yet.
  // A create that fails leaves no folder behind that it made.
  std::error_code ec;
  std::filesystem::path fsDir = std::filesystem::u8path(dir);
  CMadeFolders made;
  // From here on, any return before made.Keep() removes the folders that Make created.
  if (!made.Make(fsDir)) return QvfFail(dir + ": not a folder");
  std::u16string folder = Utf8ToUtf16(dir);
  // The container file names are appended to this folder, so it needs a trailing separator.
  if (folder.back() != u'/' && folder.back() != u'\\') folder += QxHostSeparator();
  SMediumLayout layout;
  layout.volumeBytes = size;
  layout.files = o.files;
  layout.sectorSize = o.sectorSize;
  layout.ivBase = o.ivBase;
  // Any container file name that already exists refuses the create, so nothing on the host is
  // overwritten.
  for (const auto& n : QxContainerFileNames(folder, layout))
    if (QxHostGetAttributes(n) != INVALID_FILE_ATTRIBUTES) return QvfFail(dir + ": the folder already holds a medium");
  if (o.files && QxSeriesVolumeParts(size, o.files).empty())
    return QvfUsage("--files " + std::to_string(o.files) + ": too many files for this size (64 KiB each at least)");
  // Every byte of the container is written: refuse before the first one when
  // the host has not the room.
  {
    // The volume plus the container header, plus one extra sector when the medium is split over
    // several files.
    const uint64_t need = size + kDvremHeaderSize + (o.files ? o.sectorSize : 0);
    std::filesystem::space_info room = std::filesystem::space(fsDir, ec);
    // A failed space query, or an all-ones "unknown" result, skips the check instead of refusing.
    if (!ec && room.available != static_cast<std::uintmax_t>(-1) && room.available < need)
      return QvfFail(dir + ": not enough room on the host: " + FormatSize(need) + " needed, " +
                     FormatSize(room.available) + " free");
  }

  // Configures where the passwords come from before the first one is asked for. Lines are then
  // taken in the order asked.
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  QxSecureU16 password, roPassword;
  // An open medium has no user password. Only a read-only one may follow, and --open excludes that
  // earlier.
  if (!o.open && !AskNewPassword("New password", policy, &password, &reason)) return QvfFail(dir + ": " + reason);
  if (o.readOnlyPassword && !AskNewPassword("New read-only password", policy, &roPassword, &reason))
    return QvfFail(dir + ": " + reason);
  if (o.readOnlyPassword && roPassword == password)
    return QvfFail(dir + ": the read-only password must differ from the password");

  // The 32-byte data key comes from the same random source as the key id.
  QxSecureBytes dek(32);
  if (c_PRNGReadBytes(nullptr, dek.data(), uint32_t(dek.size())) != 1) return QvfFail("no random numbers");
  std::vector<uint8_t> blob;
  SRecoveryData recovery;
  {
    // Every key record wraps the same data key. The author's scope ends once the blob bytes are
    // built.
    CBlobAuthor author(dek.data(), dek.size());
    author.SetKeyId(NewKeyId());
    bool ok = true;
    if (o.open) {
      author.AddOpenRecord();
    } else {
      ok = author.AddPasswordRecord(KEYREC_USER_PASSWORD, std::u16string(password.begin(), password.end()));
    }
    if (ok && o.readOnlyPassword) {
      ok = author.AddPasswordRecord(KEYREC_READONLY_PASSWORD, std::u16string(roPassword.begin(), roPassword.end()));
      const uint8_t one = 1;
      author.Blob().SetExtraValue(QX_EXTRA_RO_PASSWORD, &one, 1);
      if (o.roUserPasswordChange) author.Blob().SetExtraValue(QX_EXTRA_RO_USER_PWD_CHANGE, &one, 1);
    }
    if (ok && !o.recoveryFile.empty()) {
      ok = author.AddChallengeRecord({}, &recovery.responseKey);
      author.SetEnableCR(true);
      // Scans the built records for the challenge record, to copy its challenge and key id into
      // the recovery data. If there are several, the last one found wins.
      for (size_t i = 0; ok && i < author.Blob().RecordCount(); ++i)
        if (author.Blob().RecordType(i) == KEYREC_CHALLENGE) {
          const KeyRecord& r = author.Blob().Record(i);
          recovery.challenge.assign(r.challenge.begin(), r.challenge.end());
          recovery.keyId = r.keyID;
        }
    }
    if (ok && !policy.empty()) author.SetPolicyText(std::string(policy.begin(), policy.end()));
    if (!ok || !author.Build(&blob)) return QvfFail(dir + ": the key blob could not be made");
  }

  // From here on, failures go through undo, which removes the container files. The folders then go
  // when made is destroyed.
  if (!QxCreateContainerFiles(folder, layout, blob, &reason)) return QvfFail(dir + ": " + reason);
  auto undo = [&](const std::string& why) {
    QxRemoveContainerFiles(folder, layout);
    return QvfFail(dir + ": " + why);
  };
  // The new container opens through the volume layer like any other; the
  // data key is known here, so it goes straight into the sector layer.
  std::unique_ptr<CMediumContainer> container;
  {
    SVolumeRequest req;
    req.location = folder;
    req.wantWrite = true;
    // The new container must open writable. A read-only fallback would make the encryption pass
    // below fail.
    req.fallBackToReadOnly = false;
    SVolumeFailure why;
    if (CMediumContainer::Open(req, &container, &why) != FS_STATUS_SUCCESS || !container)
      return undo(QxDescribeFailure(FS_STATUS_CONTAINER_OPEN_FAILED, why));
  }
  DVRemIO* io = container->Device();
  if (!io->SetKey(dek.data(), uint32_t(dek.size()))) {
    container.reset();
    return undo("the data key cannot be set");
  }
  // The key is wiped here once the device holds it.
  QxSecureZero(dek);

  // Every sector of the volume is written encrypted, so nothing shows which
  // parts are in use.
  {
    // Writes in 1 MiB chunks. The last chunk is shorter, and it is still a whole number of sectors
    // because size was rounded to 512.
    std::vector<uint8_t> zeros(1u << 20, 0);
    CProgress progress(size, true);
    progress.SetLabel("encrypting volume");
    for (uint64_t at = 0; at < size;) {
      // Checked once per chunk. The container is closed and its files removed, and the exit status
      // is 130 rather than QvfFail's return value.
      if (QxInterrupted()) {
        progress.Finish();
        // The container is closed before its files are removed.
        container.reset();
        QxRemoveContainerFiles(folder, layout);
        QvfFail(dir + ": interrupted; nothing was created");
        return QVF_EXIT_INTERRUPTED;
      }
      uint32_t n = uint32_t(std::min<uint64_t>(zeros.size(), size - at));
      if (!io->WriteSectors(&at, n, zeros.data())) {
        progress.Finish();
        container.reset();
        return undo("write failed (no space left?)");
      }
      at += n;
      progress.Add(n);
    }
  }
  // Formats only after the whole volume has been encrypted. The flush is what gets the formatted
  // sectors written before the container is closed.
  if (!FatFormat(io, size, fmt, &geo) || !io->Flush()) {
    container.reset();
    return undo("formatting failed");
  }
  container.reset();

  // The recovery file is written last, after the container is closed. If it cannot be written, the
  // medium is removed, so a recovery-enabled medium never exists without its file.
  if (!o.recoveryFile.empty()) {
    recovery.medium = dir;
    if (!QxWriteRecoveryFile(o.recoveryFile, recovery, &reason)) {
      QxRemoveContainerFiles(folder, layout);
      return QvfFail(o.recoveryFile + ": " + reason + "; the medium was not kept");
    }
  }
  std::string what = o.files ? std::to_string(o.files) + " files from dvrem000.qvf" : std::string("DVRem.qvf");
  // The cluster size is reported as sectors per cluster × 512.
  QxWriteOut("Created " + dir + " (" + what + "): FAT" + std::to_string(geo.fatType) + ", " + FormatSize(size) + ", " +
             std::to_string(uint64_t(geo.sectsPerClust) * 512) + "-byte clusters" +
             (o.open ? ", open (no password)" : "") + (o.readOnlyPassword ? ", read-only password" : "") +
             (o.recoveryFile.empty() ? "" : ", help-desk recovery") + (policy.empty() ? "" : ", password policy") +
             "\n");
  // Only a complete create keeps the folders it made.
  made.Keep();
  return QVF_EXIT_OK;
}
