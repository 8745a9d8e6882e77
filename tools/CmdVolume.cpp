// info and check: what a medium is made of, and whether its volume is sound.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "crypto/keyblob/KeyBlob.h"
#include "crypto/policy/PasswordPolicy.h"
#include "fat/FATFileSystem.h"
#include "media/AuditLogName.h"
#include "media/DVRemIO.h"
#include "media/IFilesystem.h"
#include "media/IUICallback.h"
#include "media/PartialCopySweep.h"
#include "platform/Clock.h"
#include "platform/Endian.h"
#include "platform/Utf.h"
#include "tools/Commands.h"
#include "tools/Console.h"
#include "tools/FatCheck.h"
#include "tools/JsonText.h"
#include "tools/MediumAccess.h"
#include "tools/MediumPath.h"
#include "tools/PasswordSource.h"
#include "tools/RawRepair.h"
#include "tools/SizeParser.h"
#include "volume/Volume.h"

namespace {

// Maps key-record type codes to the names that info shows. Any other code prints as "unknown"
// rather than failing.
const char* RecordTypeName(int32_t t) {
  switch (t) {
    case KEYREC_USER_PASSWORD: return "user password";
    case KEYREC_ACCOUNT: return "account";
    case KEYREC_OPEN: return "open (no password)";
    case KEYREC_CHALLENGE: return "challenge (help-desk recovery)";
    case KEYREC_READONLY_PASSWORD: return "read-only password";
    default: return "unknown";
  }
}

std::string Line(const std::string& key, const std::string& value) {
  std::string k = key + ":";
  // The key and its colon are padded to 22 columns so values line up. For example, "layout:" gets
  // 15 spaces; a longer key is kept whole and pushes its value right.
  if (k.size() < 22) k += std::string(22 - k.size(), ' ');
  return "  " + k + value + "\n";
}

using json = nlohmann::json;

// A medium path as the tool prints it: "/" between folders.
std::string Slashed(const std::u16string& path) {
  // The medium's backslash separators are turned into '/' after QxShownName has formed the text.
  std::string s = QxShownName(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

void PrintContainer(const std::string& medium, DVRemIO* io, const SMediumGap& gap, std::string* out, json* j) {
  // The header is read raw: each field is little-endian at its kDvremOff offset.
  const uint8_t* h = io->GetHeader();
  *out += "Medium " + medium + "\n";
  *out += Line("layout", io->IsMultiFile() ? "series of " + std::to_string(io->GetFileCount()) + " files (dvrem000.qvf ...)"
                                           : std::string("single file (DVRem.qvf)"));
  if (io->IsMultiFile()) *out += Line("prefix sector size", std::to_string(io->GetSectorSize()));
  // Only a missing series file is shown here, before unlock. CmdInfo adds other gaps after
  // unlocking.
  if (!gap.missingFile.empty()) *out += Line("incomplete", QxDescribeGap(gap) + "; read-only at most, changes are refused");
  *out += Line("container data", FormatSize(io->GetDataSize()) + " (" + std::to_string(io->GetDataSize()) + " bytes)");
  *out += Line("header version", std::to_string(LoadLE32(h + kDvremOffVersion)));
  *out += Line("IV base", std::to_string(io->GetIvBase()));
  char when[64];
  // Six 16-bit fields sit at offsets 0, 2, 6, 8, 10 and 12 from kDvremOffUpdateTime (offset 4 is
  // skipped). They print as year-month-day hour:minute:second.
  std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u (local)", LoadLE16(h + kDvremOffUpdateTime),
                LoadLE16(h + kDvremOffUpdateTime + 2), LoadLE16(h + kDvremOffUpdateTime + 6),
                LoadLE16(h + kDvremOffUpdateTime + 8), LoadLE16(h + kDvremOffUpdateTime + 10),
                LoadLE16(h + kDvremOffUpdateTime + 12));
  *out += Line("header updated", when);
  *out += Line("key blob", std::to_string(LoadLE32(h + kDvremOffBlobLength)) + " bytes at offset " +
                               std::to_string(LoadLE32(h + kDvremOffBlobOffset)));
  json& c = *j;
  c["layout"] = io->IsMultiFile() ? "series" : "single";
  // A single-file medium reports 1 file in JSON.
  c["files"] = io->IsMultiFile() ? io->GetFileCount() : 1;
  if (io->IsMultiFile()) c["prefixSectorSize"] = io->GetSectorSize();
  // null means the series is complete.
  c["incomplete"] = gap.missingFile.empty() ? json(nullptr) : json(QxDescribeGap(gap));
  c["dataBytes"] = io->GetDataSize();
  c["headerVersion"] = LoadLE32(h + kDvremOffVersion);
  c["ivBase"] = io->GetIvBase();
  std::string updated = when;
  // The JSON keeps the date and time without the " (local)" suffix of the text.
  c["headerUpdatedLocal"] = updated.substr(0, updated.find(" (local)"));  // the medium keeps local time
  c["keyBlobBytes"] = LoadLE32(h + kDvremOffBlobLength);
  c["keyBlobOffset"] = LoadLE32(h + kDvremOffBlobOffset);
}

// Returns false when the blob cannot be copied or loaded. The "keys" JSON is then null, and
// CmdInfo stops before asking for a password.
bool PrintKeys(DVRemIO* io, const SBlobFacts& f, std::string* out, json* j) {
  std::vector<uint8_t> bytes;
  CKeyBlob blob;
  if (!io->CopyKeyBlob(&bytes) || !blob.Load(bytes.data(), bytes.size())) {
    *out += "Key blob: damaged or missing\n";
    *j = nullptr;
    return false;
  }
  json& k = *j;
  *out += "Key records\n";
  json records = json::array();
  for (size_t i = 0; i < blob.RecordCount(); ++i) {
    const KeyRecord& r = blob.Record(i);
    std::string text = RecordTypeName(r.type);
    json x;
    x["type"] = r.type;
    x["kind"] = RecordTypeName(r.type);
    if (r.type == KEYREC_USER_PASSWORD || r.type == KEYREC_READONLY_PASSWORD) {
      // An empty HashAlgo stands for the legacy SHA-1 scheme. Both password record types also show
      // their iteration count.
      text += r.HashAlgo.empty() ? ", legacy SHA-1 scheme" : ", hash " + r.HashAlgo;
      text += ", " + std::to_string(r.pwdIterations) + " iterations";
      x["hash"] = r.HashAlgo.empty() ? "legacy SHA-1 scheme" : r.HashAlgo;
      x["iterations"] = r.pwdIterations;
    }
    if (r.type == KEYREC_CHALLENGE) {
      text += ", challenge of " + std::to_string(r.challenge.size()) + " bytes";
      x["challengeBytes"] = r.challenge.size();
    }
    if (!r.keyID.empty()) {
      text += ", key id " + r.keyID;
      x["keyId"] = r.keyID;
    }
    *out += Line("record " + std::to_string(i + 1) + " (type " + std::to_string(r.type) + ")", text);
    records.push_back(x);
  }
  k["records"] = records;
  if (!blob.Eid().empty()) *out += Line("EID", Utf16ToUtf8(blob.Eid()));
  k["eid"] = blob.Eid().empty() ? json(nullptr) : json(Utf16ToUtf8(blob.Eid()));
  // Recovery is there when the medium allows it and still holds the
  // challenge record that 'qvf recover' answers (a recovery uses it up).
  *out += Line("help-desk recovery", f.RecoveryAvailable() ? "enabled"
                                     : f.enableCR           ? "not available (no challenge record left)"
                                                            : "not enabled");
  // RecoveryAvailable needs the enable flag and a remaining challenge record. enableCR alone gives
  // "not available".
  k["recovery"] = f.RecoveryAvailable() ? "enabled" : f.enableCR ? "not available" : "not enabled";
  QxSecureBytes v;
  // A one-byte value shows the "on" text when nonzero and the "off" text when zero. A value of any
  // other length shows its size and counts as off. An absent value shows "not set" with the off
  // text; for example, byte 1 gives "1 (...on text)".
  auto flag = [&](const char* name, const char* on, const char* off) {
    QxSecureBytes b;
    if (!blob.GetExtraValue(name, &b)) return std::string("not set (") + off + ")";
    std::string value = b.size() == 1 ? std::to_string(b[0]) : std::to_string(b.size()) + " bytes";
    return value + " (" + (b.size() == 1 && b[0] != 0 ? on : off) + ")";
  };
  // JSON gets the byte only when the value is exactly one byte; otherwise null.
  auto flagValue = [&](const char* name) {
    QxSecureBytes b;
    if (!blob.GetExtraValue(name, &b) || b.size() != 1) return json(nullptr);
    return json(b[0]);
  };
  *out += Line("ROPassword", flag(QX_EXTRA_RO_PASSWORD, "the window offers the read-only password change",
                                  "no read-only password change in the window"));
  *out += Line("ROUserPwdChange", flag(QX_EXTRA_RO_USER_PWD_CHANGE, "the read-only password may change itself",
                                       "only a full-access session changes the read-only password"));
  k["roPassword"] = flagValue(QX_EXTRA_RO_PASSWORD);
  k["roUserPwdChange"] = flagValue(QX_EXTRA_RO_USER_PWD_CHANGE);
  k["policy"] = nullptr;
  // v is reused: it first holds the policy bytes, and later the audit log key.
  if (blob.GetExtraValue(QX_EXTRA_PASSWORD_POLICIES, &v)) {
    PasswordPolicy p;
    if (QxParsePasswordPolicy(v.data(), v.size(), &p)) {
      json pj;
      pj["minLength"] = p.MinLen;
      // MaxLen 0 means no upper bound, giving JSON null. The text reads "length 8+" for MinLen 8
      // and MaxLen 0, and "length 8-20" for MaxLen 20.
      pj["maxLength"] = p.MaxLen ? json(p.MaxLen) : json(nullptr);
      pj["temporaryLockAfter"] = p.RetryAttempts;
      pj["temporaryLockSeconds"] = p.TempLockTime;
      pj["lockAfter"] = p.LockAttempts;
      if (p.UserData) pj["ruleFlags"] = p.RuleFlags;
      if (!p.PasswordNote.empty()) pj["note"] = Utf16ToUtf8(p.PasswordNote);
      k["policy"] = pj;
      std::string pol = "length " + std::to_string(p.MinLen) + (p.MaxLen ? "-" + std::to_string(p.MaxLen) : "+");
      pol += ", temporary lock after " + std::to_string(p.RetryAttempts) + " wrong (" +
             std::to_string(p.TempLockTime) + " s)";
      pol += ", lock after " + std::to_string(p.LockAttempts) + " wrong";
      // Rule flags appear, in hexadecimal, only when the policy's UserData is set.
      if (p.UserData) pol += ", rule flags 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%X", p.RuleFlags);
        return std::string(b);
      }();
      *out += Line("password policy", pol);
      if (!p.PasswordNote.empty()) *out += Line("password note", Utf16ToUtf8(p.PasswordNote));
    } else {
      *out += Line("password policy", "present but not readable");
    }
  } else {
    *out += Line("password policy", "none");
  }
  *out += Line("wrong passwords", std::to_string(f.failures) +
                                      (f.lastInvalid ? ", last " + QxFormatLocalTime(f.lastInvalid) : std::string()));
  // The audit log key counts as present only when it is exactly 32 bytes.
  const bool logKey = blob.GetExtraValue(QX_EXTRA_AESLOG_DATA, &v) && v.size() == 32;
  *out += Line("audit log key", logKey ? "present" : "none yet");
  k["wrongPasswords"] = f.failures;
  k["lastWrongPassword"] = f.lastInvalid ? json(QxFormatLocalTime(f.lastInvalid)) : json(nullptr);
  k["auditLogKey"] = logKey;
  std::string lock = "not locked";
  uint64_t now = FileTimeToU64(QxNowFileTime());
  // A permanent lock is checked first and needs a LockAttempts of at least 1. A temporary lock
  // lasts tempLockTime seconds from lastInvalid, in 100 ns FILETIME units: 60 s adds 600,000,000.
  // It is reported only while that end is still ahead of now.
  if (f.lockAttempts >= 1 && int32_t(f.failures) >= f.lockAttempts) {
    lock = "locked (too many wrong passwords)";
  } else if (f.retryAttempts >= 1 && int32_t(f.failures) >= f.retryAttempts && f.tempLockTime && f.lastInvalid) {
    uint64_t until = f.lastInvalid + uint64_t(f.tempLockTime) * 10000000ull;
    if (until > now) lock = "temporarily locked until " + QxFormatLocalTime(until);
  }
  *out += Line("lock state", lock);
  k["lockState"] = lock;
  return true;
}

// What a user sees on the volume: the audit log is no entry of theirs.
struct SVisibleCounts {
  // hidden counts entries that are also counted in files or folders.
  uint64_t files = 0, folders = 0, bytes = 0, hidden = 0;
  bool logPresent = false;
  uint64_t logBytes = 0;
};

void CountVisible(IFilesystem* fs, const std::u16string& folder, int depth, SVisibleCounts* n) {
  QX_FIND_DATAW fd;
  // The root "\\" gets "*" and other folders get "\\*". folder must not be empty, since back() is
  // read.
  std::u16string pattern = folder + (folder.back() == u'\\' ? u"*" : u"\\*");
  QXHANDLE h = fs->FindFirstFile(pattern.c_str(), &fd);
  if (h == QX_INVALID_HANDLE) return;
  std::vector<std::u16string> subfolders;
  do {
    std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    const uint64_t size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    // Only at the root is a non-folder with the audit log's name taken out of the counts; its size
    // is kept apart.
    if (depth == 0 && QxIsAuditLogName(name.c_str()) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      n->logPresent = true;
      n->logBytes = size;
      continue;
    }
    if (fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) ++n->hidden;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ++n->folders;
      // Subfolders are walked only after this level's FindClose, so at most one search handle is
      // open at a time.
      subfolders.push_back(folder + (folder.back() == u'\\' ? u"" : u"\\") + name);
    } else {
      ++n->files;
      n->bytes += size;
    }
  } while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  // Folders nested 64 levels deep are counted but not entered.
  if (depth < 64)
    for (const auto& s : subfolders) CountVisible(fs, s, depth + 1, n);
}

void PrintVolume(const CFatCheckReport& r, ISectorDevice* io, const SVisibleCounts* seen, std::string* out,
                 json* j) {
  *out += "Volume\n";
  json& vj = *j;
  if (!r.readable) {
    *out += Line("file system", "not a FAT volume");
    vj["fileSystem"] = nullptr;
    return;
  }
  // Cluster size in bytes; for example, 512 bytes per sector × 8 sectors = 4096.
  uint64_t cluster = uint64_t(r.bytesPerSector) * r.sectorsPerCluster;
  std::vector<uint8_t> boot(512);
  uint64_t zero = 0;
  std::string label;
  if (io && io->ReadSectors(&zero, 512, boot.data())) {
    // The 11-byte label starts at boot-sector offset 71 for FAT32 and 43 otherwise. Trailing
    // spaces are trimmed; a failed read leaves the label empty.
    size_t at = r.fatType == 32 ? 71 : 43;
    label.assign(reinterpret_cast<const char*>(&boot[at]), 11);
    while (!label.empty() && label.back() == ' ') label.pop_back();
  }
  *out += Line("file system", "FAT" + std::to_string(r.fatType));
  // "NO NAME" counts as no label, in the text and in JSON.
  if (!label.empty() && label != "NO NAME") *out += Line("label", label);
  *out += Line("bytes per sector", std::to_string(r.bytesPerSector));
  *out += Line("sectors per cluster", std::to_string(r.sectorsPerCluster));
  *out += Line("cluster size", std::to_string(cluster) + " bytes");
  *out += Line("clusters", std::to_string(r.clusterCount));
  *out += Line("data space", FormatSize(uint64_t(r.clusterCount) * cluster));
  *out += Line("free space", FormatSize(uint64_t(r.freeClusters) * cluster) + " (" +
                                 std::to_string(r.freeClusters) + " clusters)");
  vj["fileSystem"] = "FAT" + std::to_string(r.fatType);
  vj["label"] = !label.empty() && label != "NO NAME" ? json(label) : json(nullptr);
  vj["bytesPerSector"] = r.bytesPerSector;
  vj["sectorsPerCluster"] = r.sectorsPerCluster;
  vj["clusterBytes"] = cluster;
  vj["clusters"] = r.clusterCount;
  vj["dataBytes"] = uint64_t(r.clusterCount) * cluster;
  vj["freeBytes"] = uint64_t(r.freeClusters) * cluster;
  vj["freeClusters"] = r.freeClusters;
  // seen is null when the volume could not be mounted.
  if (!seen) {
    // The volume could not be walked: the check's counts, log included.
    *out += Line("files / folders", std::to_string(r.files) + " / " + std::to_string(r.directories));
    vj["files"] = r.files;
    vj["folders"] = r.directories;
    vj["auditLog"] = nullptr;
    return;
  }
  std::string counts = std::to_string(seen->files) + " / " + std::to_string(seen->folders) + " (" +
                       FormatSize(seen->bytes) + " in files";
  // Hidden or system entries are already in the counts; they are only named here.
  if (seen->hidden) counts += "; " + std::to_string(seen->hidden) + " hidden or system, shown by ls -a";
  *out += Line("files / folders", counts + ")");
  *out += Line("audit log", seen->logPresent ? "present, " + FormatSize(seen->logBytes) + " (not counted above)"
                                             : std::string("none yet (the first change starts it)"));
  vj["files"] = seen->files;
  vj["folders"] = seen->folders;
  vj["fileBytes"] = seen->bytes;
  vj["hiddenOrSystem"] = seen->hidden;
  json log;
  log["present"] = seen->logPresent;
  log["bytes"] = seen->logPresent ? json(seen->logBytes) : json(nullptr);
  vj["auditLog"] = log;
}

// Names on the medium that no host takes as one entry of a folder (path
// separators, ':', control characters; on Windows also device names and
// the characters it refuses): extract leaves them out.
void FindUnsafeNames(IFilesystem* fs, const std::u16string& folder, int depth,
                     std::vector<std::pair<std::u16string, int>>* out) {
  QX_FIND_DATAW fd;
  std::u16string pattern = folder + (folder.back() == u'\\' ? u"*" : u"\\*");
  QXHANDLE h = fs->FindFirstFile(pattern.c_str(), &fd);
  if (h == QX_INVALID_HANDLE) return;
  std::vector<std::u16string> subfolders;
  do {
    std::u16string name(fd.cFileName);
    if (name == u"." || name == u"..") continue;
    std::u16string path = folder + (folder.back() == u'\\' ? u"" : u"\\") + name;
    // A name that fails is listed with its reason code and is not entered, so nothing below it is
    // reported separately.
    if (int why = QxUnsafeHostName(name.c_str(), true)) {
      out->push_back({path, why});
      continue;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) subfolders.push_back(path);
  } while (fs->FindNextFile(h, &fd));
  fs->FindClose(h);
  // The same 64-level depth limit as CountVisible applies.
  if (depth < 64)
    for (const auto& s : subfolders) FindUnsafeNames(fs, s, depth + 1, out);
}

}  // namespace

int CmdInfo(const SMediumOptions& o) {
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  std::unique_ptr<CMediumContainer> c;
  // The container is opened without write access. The header and keys print before any password is
  // asked.
  if (int rc = QvfOpenContainer(o.medium, false, &c)) return rc;
  std::string out;
  json j;
  j["medium"] = o.medium;
  PrintContainer(o.medium, c->Device(), c->Gap(), &out, &j["container"]);
  bool keysOk = PrintKeys(c->Device(), c->Facts(), &out, &j["keys"]);
  j["volume"] = nullptr;
  // Text goes out at once (the volume follows after the password); JSON
  // once whole.
  if (!o.json) QxWriteOut(out);
  // With a damaged blob, the JSON is still written, with "volume" null, before the failure.
  if (!keysOk) {
    if (o.json) QxWriteOut(QxJsonText(j));
    return QvfFail(o.medium + ": medium damaged (key blob missing or unreadable)");
  }
  // The volume needs the password; wrong passwords count as anywhere else.
  CPasswordSource::SetPromptLabel("Password for " + o.medium);
  bool ro = false;
  uint32_t status = c->Unlock(&CPasswordSource::Callback, &ro);
  if (status != FS_STATUS_SUCCESS) {
    if (o.json) QxWriteOut(QxJsonText(j));
    else QxWriteOut("Volume\n  (not shown: the medium was not unlocked)\n");
    // Another program holding the medium is told as every command tells it.
    SVolumeFailure f;
    // The same status-to-reason mapping as Unlock in the mount command, so the exit code matches.
    f.reason = status == FS_STATUS_CONTAINER_OPEN_FAILED ? EVolumeFailure::InUse : EVolumeFailure::Unlock;
    f.facts = c->Facts();
    QvfFail(o.medium + ": " + QxDescribeFailure(status, f));
    return QvfExitForFailure(status, f);
  }
  // The text so far has already been written. out restarts with the volume part only.
  out.clear();
  json& vj = j["volume"];
  vj = json::object();
  // An unreadable volume prints as "not a FAT volume" but still exits OK: info reports, it does
  // not judge.
  CFatCheckReport r = CheckFatVolume(c->Device());
  if (!r.readable) {
    PrintVolume(r, c->Device(), nullptr, &out, &vj);
    QxWriteOut(o.json ? QxJsonText(j) : out);
    return QVF_EXIT_OK;
  }
  // Mounted read-only (no audit log bound, nothing swept, nothing written)
  // to count what a user sees.
  const SMediumGap gap = c->Gap();
  SVolumeRequest req;
  req.readOnly = true;
  req.bindAudit = false;
  req.sweepLeftovers = false;
  SVolumeFailure why;
  std::unique_ptr<CVolume> vol;
  // ro from the unlock passes through. If Mount fails, PrintVolume falls back to the check
  // report's own counts.
  status = CVolume::Mount(std::move(c), ro, req, &vol, &why);
  SVisibleCounts seen;
  const bool walked = status == FS_STATUS_SUCCESS && vol;
  if (walked) CountVisible(vol->FileSystem(), u"\\", 0, &seen);
  // The label is read from the mounted FAT's device only when the walk happened.
  PrintVolume(r, walked ? vol->Fat()->Device() : nullptr, walked ? &seen : nullptr, &out, &vj);
  // The clean-shutdown marks as the last session left them (reading only).
  if (walked) {
    const bool dirty = vol->Fat()->WasDirtyAtMount();
    out += Line("closed cleanly", dirty ? "no (a session was cut off; run qvf check)" : "yes");
    vj["closedCleanly"] = !dirty;
  }
  if (ro) out += Line("opened with", "read-only password");
  vj["openedWith"] = ro ? "read-only password" : "full-access password";
  // Only gaps other than a missing file; the missing file was already shown in the container part.
  if (gap.missingFile.empty() && gap.Any()) {
    out += Line("incomplete", QxDescribeGap(gap) + "; read-only at most, changes are refused");
    vj["incomplete"] = QxDescribeGap(gap);
  }
  // vol is null when Mount failed, so there is nothing to close.
  if (vol) vol->Close();
  QxWriteOut(o.json ? QxJsonText(j) : out);
  return QVF_EXIT_OK;
}

namespace {

// check --repair: fsck.fat -a over the raw view of the unlocked medium (the
// full-access password needed: it writes), then the same session mounted
// read-only for the check. The audit log is not written: the repair works
// below the file level.
int RepairThenMount(const std::string& medium, std::unique_ptr<CVolume>* vol) {
  std::string why;
  // Tools and FUSE are checked before the medium is opened or a password asked.
  if (!QvfRepairAvailable(&why)) return QvfFail(medium + ": " + why);
  std::unique_ptr<CMediumContainer> c;
  // Opened for writing, since fsck.fat changes the volume.
  if (int rc = QvfOpenContainer(medium, true, &c)) return rc;
  CPasswordSource::SetPromptLabel("Password for " + medium);
  bool ro = false;
  uint32_t status = c->Unlock(&CPasswordSource::Callback, &ro);
  if (status != FS_STATUS_SUCCESS) {
    SVolumeFailure f;
    f.reason = status == FS_STATUS_CONTAINER_OPEN_FAILED ? EVolumeFailure::InUse : EVolumeFailure::Unlock;
    f.facts = c->Facts();
    QvfFail(medium + ": " + QxDescribeFailure(status, f));
    return QvfExitForFailure(status, f);
  }
  if (ro) return QvfFail(medium + ": opened with the read-only password; a repair needs the full-access password");
  // Repairs are refused on an incomplete series, where part of the volume is absent.
  if (c->Gap().Any())
    return QvfFail(medium + ": medium incomplete (" + QxDescribeGap(c->Gap()) + "); nothing is changed");
  int fsck = QvfRepairVolume(c->Device(), &why);
  if (fsck < 0) return QvfFail(medium + ": " + why);
  // Exit 1 means fsck.fat repaired something. Anything above 1 is reported with its code, e.g.
  // "exit 4".
  if (fsck > 1) return QvfFail(medium + ": fsck.fat could not repair the volume (exit " + std::to_string(fsck) + ")");
  QxWriteOut(medium + (fsck == 1 ? ": fsck.fat -a repaired the volume\n" : ": fsck.fat -a found nothing to repair\n"));
  SVolumeRequest req;
  req.readOnly = true;
  req.bindAudit = false;
  req.sweepLeftovers = false;
  SVolumeFailure f;
  // The same unlocked container is mounted read-only, without audit binding or sweeping. The check
  // then sees fsck's result without asking again for the password.
  status = CVolume::Mount(std::move(c), false, req, vol, &f);
  if (status != FS_STATUS_SUCCESS || !*vol) {
    QvfFail(medium + ": " + QxDescribeFailure(status, f));
    return QvfExitForFailure(status, f);
  }
  return QVF_EXIT_OK;
}

}  // namespace

int CmdCheck(const SMediumOptions& o) {
  if (!QvfSetupPasswords(o.pwd)) return QVF_EXIT_FAILED;
  // Read-only, and leftovers of cut-off copies are only listed here: check
  // changes nothing.
  std::unique_ptr<CVolume> vol;
  if (o.repair) {
    // fsck.fat first; the check below then tells what it left.
    if (int rc = RepairThenMount(o.medium, &vol)) return rc;
  } else if (int rc = QvfOpenVolume(o.medium, EAccess::Read, &vol)) {
    return rc;
  }
  CFatCheckReport r = CheckFatVolume(vol->Fat()->Device());
  std::vector<std::pair<std::u16string, int>> unsafe;
  // Names are scanned only on a consistent volume, since the walk relies on the FAT structure.
  if (r.problems.empty()) FindUnsafeNames(vol->FileSystem(), u"\\", 0, &unsafe);
  // A name no host folder can hold is sound FAT (fsck.fat passes it): a note,
  // not damage, saying that extraction leaves it out.
  for (const auto& u : unsafe)
    r.notes.push_back("name not usable on a host: " + Slashed(u.first) + " (" + QxUnsafeNameText(u.second) +
                         "; extract leaves it out)");
  const bool cutOff = vol->Fat()->WasDirtyAtMount();
  json j;
  j["medium"] = o.medium;
  j["consistent"] = r.problems.empty();
  j["closedCleanly"] = !cutOff;
  j["fileSystem"] = r.readable ? json("FAT" + std::to_string(r.fatType)) : json(nullptr);
  j["problems"] = r.problems;
  j["notes"] = r.notes;
  std::string out;
  // Printed as its own line only when the report does not already flag the unclean close.
  if (cutOff && r.closedCleanly)  // the checker names the marks itself
    out += o.medium + ": not closed cleanly: the last session was cut off (the next change marks it clean again)\n";
  for (const auto& p : r.problems) out += o.medium + ": " + p + "\n";
  for (const auto& n : r.notes) out += o.medium + ": note: " + n + "\n";
  if (!r.problems.empty()) {
    // On damage, the volume is closed, details go to stderr (or JSON to stdout), and the exit is a
    // failure with the count, e.g. "1 problem" or "3 problems".
    vol->Close();
    if (o.json) QxWriteOut(QxJsonText(j));
    else QxWriteErr(out);
    return QvfFail(o.medium + ": volume damaged (" + std::to_string(r.problems.size()) + " problem" +
                   (r.problems.size() == 1 ? "" : "s") + ")");
  }
  // The counts are those a user sees, as info gives them.
  SVisibleCounts seen;
  CountVisible(vol->FileSystem(), u"\\", 0, &seen);
  std::vector<std::u16string> freeable, kept;
  // false means leftovers are only listed: freeable ones have an intact original, kept ones do
  // not.
  QxSweepPartialCopies(vol->FileSystem(), false, &freeable, &kept);
  vol->Close();
  // Free space is free clusters × cluster size; e.g. 1000 clusters × 4096 bytes is 4,096,000
  // bytes.
  uint64_t cluster = uint64_t(r.bytesPerSector) * r.sectorsPerCluster;
  out += o.medium + ": FAT" + std::to_string(r.fatType) + " volume is consistent: " + std::to_string(seen.files) +
        " files, " + std::to_string(seen.folders) + " folders" + (seen.logPresent ? " and the audit log, " : ", ") +
        FormatSize(uint64_t(r.freeClusters) * cluster) + " free\n";
  j["files"] = seen.files;
  j["folders"] = seen.folders;
  j["auditLog"] = seen.logPresent;
  j["freeBytes"] = uint64_t(r.freeClusters) * cluster;
  json leftovers = json::array();
  for (const auto& p : freeable) {
    out += o.medium + ": leftover of a cut-off copy: " + Slashed(p) +
           " (its original is intact; the next change to the medium frees it)\n";
    leftovers.push_back({{"path", Slashed(p)}, {"originalIntact", true}});
  }
  for (const auto& p : kept) {
    out += o.medium + ": leftover of a cut-off copy: " + Slashed(p) +
           " (kept: the file it was to replace is missing; it may hold the only copy)\n";
    leftovers.push_back({{"path", Slashed(p)}, {"originalIntact", false}});
  }
  j["leftovers"] = leftovers;
  if (o.json) {
    QxWriteOut(QxJsonText(j));
    // stdout holds only the JSON. When the session was cut off, the text's first line goes to
    // stderr as well.
    if (cutOff) QxWriteErr(out.substr(0, out.find('\n') + 1));
  } else {
    QxWriteOut(out);
  }
  return QVF_EXIT_OK;
}
