// Password change and key recovery: what reaches the medium, and what must
// leave it untouched.
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "crypto/vlt/KeyRecovery.h"
#include "crypto/vlt/MediumKeysEx.h"

namespace {

// The data key every test blob wraps; Open compares each unlocked key with it, so any blob built
// here must give back these 32 bytes.
const Bytes kDek(32, 0x5C);

// A medium with a full-access password "full-1", a read-only password
// "read-1" and, when asked, a challenge record, an account record, EnableCR
// and a policy.
Bytes MakeBlob(bool challenge, bool account, bool enableCR, QxSecureBytes* responseKey, int lockAttempts = 0,
               int minLen = 0) {
  // Type 1 holds the full-access password and type 8 the read-only one; the tests below look
  // records up by these numbers.
  CBlobAuthor a(kDek.data(), kDek.size());
  EXPECT_TRUE(a.AddPasswordRecord(1, u"full-1", "SHA-256", 10));
  EXPECT_TRUE(a.AddPasswordRecord(8, u"read-1", "", 2));
  if (challenge) {
    // AddChallengeRecord fills responseKey with the key that a key-form recovery response must
    // carry; these five challenge bytes come back as the text "C0FF EE01 02" in
    // AccessObjectKeyFormSetsNewPassword.
    EXPECT_TRUE(a.AddChallengeRecord({0xC0, 0xFF, 0xEE, 0x01, 0x02}, responseKey));
  }
  if (account) a.AddAccountRecord(u"bob", u"S-1-5-21-7");
  a.SetEnableCR(enableCR);
  CPropertyNode p;
  // Both policy values are written even when they are 0; minLen drives the "policy" failure case
  // and lockAttempts the lock-out tests.
  p.SetInt("MinPassLen", minLen);
  p.SetInt("Vantrix/LockAttempts", lockAttempts);
  EXPECT_TRUE(a.SetPolicy(p));
  Bytes b;
  EXPECT_TRUE(a.Build(&b));
  return b;
}

// Unlocks with a single scripted answer and returns the raw status; 0x8000 is the status these
// tests treat as success, and only then is the recovered key compared with kDek.
uint32_t Open(CMemoryKeyBlobStore& store, const std::u16string& pw, bool* readOnly = nullptr) {
  CScriptedPrompt p;
  p.answers = {pw};
  std::vector<uint8_t> dek;
  bool ro = false;
  uint32_t s = QxUnlockMediumKey(&store, false, p.Fn(), &dek, &ro, VLT_MEDIUM_CONTAINER);
  if (s == 0x8000) {
    EXPECT_EQ(dek, kDek);
  }
  if (readOnly) *readOnly = ro;
  return s;
}

// Reloads the key manager from the store on every call, so it sees what the last write left; when
// loading fails, km is null, the loop condition stops at once, and the result is an empty list
// rather than an error.
std::vector<KeyRecord> RecordsOfType(CMemoryKeyBlobStore& store, int type) {
  auto km = QxLoadKeyManager(&store, false, VLT_MEDIUM_CONTAINER);
  std::vector<KeyRecord> out;
  for (size_t i = 0; km && i < km->RecordCount(); ++i)
    if (km->RecordType(i) == type) out.push_back(km->Record(i));
  return out;
}

// Answers are used in order: the current password first, then the new one; an exhausted list acts
// as a cancel, which the failure table reports as 0x8001.
uint32_t Change(CMemoryKeyBlobStore& store, bool readOnly, std::deque<std::u16string> answers) {
  CScriptedPrompt p;
  p.answers = std::move(answers);
  return QxChangeMediumPassword(&store, p.Fn(), readOnly, VLT_MEDIUM_CONTAINER);
}

}  // namespace

TEST(ChangePassword, EachKindReplacesOnlyItsRecords) {
  // Both kinds are changed with "full-1" as the current password: readOnly true replaces the
  // read-only record (type 8) and keeps the full-access one (type 1), and false does the reverse.
  for (bool readOnly : {false, true}) {
    QxSecureBytes key;
    CMemoryKeyBlobStore store(MakeBlob(false, false, false, &key));
    int changed = readOnly ? 8 : 1, kept = readOnly ? 1 : 8;
    // Captured before the change so the kept record can be compared byte for byte afterwards.
    std::vector<KeyRecord> keptBefore = RecordsOfType(store, kept);
    EXPECT_EQ(Change(store, readOnly, {u"full-1", u"brand-new"}), 0x8000u);
    std::vector<KeyRecord> now = RecordsOfType(store, changed), keptAfter = RecordsOfType(store, kept);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].HashAlgo, "SHA-256");
    // The new record gets SHA-256 and 10000 iterations even when the replaced read-only record had
    // an empty algorithm, so a change does not copy the old record's settings.
    EXPECT_EQ(now[0].pwdIterations, 10000);
    EXPECT_EQ(now[0].pwdSalt.size(), 32u);
    EXPECT_EQ(now[0].pwdCheckSalt.size(), 32u);
    // The wrapped data key is 8 bytes longer than the 32-byte key: 40 bytes.
    EXPECT_EQ(now[0].encDEK.size(), kDek.size() + 8);
    ASSERT_EQ(keptAfter.size(), 1u);
    // An unchanged check value and wrapped key show that the other kind's record was left as
    // stored, not derived again.
    EXPECT_EQ(keptAfter[0].pwdCheck, keptBefore[0].pwdCheck);
    EXPECT_EQ(keptAfter[0].encDEK, keptBefore[0].encDEK);

    bool ro = false;
    EXPECT_EQ(Open(store, u"brand-new", &ro), 0x8000u);
    EXPECT_EQ(ro, readOnly);
    // The old password of the changed kind must now fail; for a read-only change that is "read-1",
    // while "full-1" still works.
    EXPECT_NE(Open(store, readOnly ? u"read-1" : u"full-1"), 0x8000u);
  }
}

// Every failure before the final write leaves the stored blob as it was.
TEST(ChangePassword, FailuresLeaveTheStoredBlobUntouched) {
  struct Case {
    const char* what;
    bool readOnly;
    std::deque<std::u16string> answers;
    int minLen;
    uint32_t status;
  } cases[] = {
      {"cancel current", false, {}, 0, 0x8001},
      {"cancel new", false, {u"full-1"}, 0, 0x8001},
      {"cancel new read-only", true, {u"full-1"}, 0, 0x8001},
      {"policy", false, {u"full-1", u"short"}, 8, 0x8002},
      {"empty new", false, {u"full-1", u""}, 0, 0x8002},
      {"new full equals read-only", false, {u"full-1", u"read-1"}, 0, 0x800D},
      {"new read-only equals full", true, {u"full-1", u"full-1"}, 0, 0x800D},
      {"read-only password changes full", false, {u"read-1", u"brand-new"}, 0, 0x8004},
  };
  // Each case starts from a fresh blob; minLen matters only for the "policy" case, where
  // MinPassLen 8 refuses the five-character "short".
  for (const Case& c : cases) {
    QxSecureBytes key;
    CMemoryKeyBlobStore store(MakeBlob(false, false, false, &key, 0, c.minLen));
    Bytes before = store.Bytes();
    EXPECT_EQ(Change(store, c.readOnly, c.answers), c.status) << c.what;
    EXPECT_EQ(store.Bytes(), before) << c.what;
    // The current password is counted before it is tried, and the count is
    // taken back once it opened: two writes, or none when nothing was typed.
    EXPECT_EQ(store.WriteCount(), c.answers.empty() ? 0 : 2) << c.what;
  }
}

// A store that takes the first writes and fails the rest.
class CFailingLaterStore : public CMemoryKeyBlobStore {
 public:
  // good is how many writes succeed before every later write returns KEYBLOB_WRITE_FAILED.
  CFailingLaterStore(std::vector<uint8_t> blob, int good) : CMemoryKeyBlobStore(std::move(blob)), m_nGood(good) {}
  int WriteKeyBlob(const uint8_t* blob, uint32_t length) override {
    // Post-decrement: with good 2 the first two calls see 2 and 1 and pass, and the third sees 0
    // and fails; the counter keeps falling below zero afterwards, so every later write fails too.
    if (m_nGood-- <= 0) return KEYBLOB_WRITE_FAILED;
    return CMemoryKeyBlobStore::WriteKeyBlob(blob, length);
  }

 private:
  int m_nGood;
};

TEST(ChangePassword, WriteFailureAndDamagedBlob) {
  QxSecureBytes key;
  // The count and its undo are written; the new blob is not.
  CFailingLaterStore late(MakeBlob(false, false, false, &key), 2);
  // A failed final write is reported as 0x800A.
  EXPECT_EQ(Change(late, false, {u"full-1", u"brand-new"}), 0x800Au);
  // Nothing can be written, not even the count: the current password is not
  // tried at all.
  CMemoryKeyBlobStore store(MakeBlob(false, false, false, &key));
  store.SetFailWrites(true);
  CScriptedPrompt p;
  p.answers = {u"full-1", u"brand-new"};
  // This is the same status the failure table gives when the current password is not accepted.
  EXPECT_EQ(QxChangeMediumPassword(&store, p.Fn(), false, VLT_MEDIUM_CONTAINER), 0x8004u);
  // Only the current password was asked for; the prompt for a new one never came.
  EXPECT_EQ(p.calls.size(), 1u);
  // Forty bytes of 0x01 do not load as a blob, and the change reports 0x8003.
  CMemoryKeyBlobStore damaged(Bytes(40, 1));
  EXPECT_EQ(Change(damaged, false, {u"full-1", u"brand-new"}), 0x8003u);
}

TEST(ChangePassword, LockedMediumStatusDependsOnRecovery) {
  for (bool enableCR : {true, false}) {
    QxSecureBytes key;
    // LockAttempts 1 means the single wrong answer "wrong" locks the medium; the following
    // "full-1" can no longer open it because its record is gone.
    CMemoryKeyBlobStore store(MakeBlob(true, false, enableCR, &key, 1));
    // With EnableCR the lock is reported as 0x8007, without it as 0x8002.
    EXPECT_EQ(Change(store, false, {u"wrong", u"full-1", u"x"}), enableCR ? 0x8007u : 0x8002u);
    EXPECT_TRUE(RecordsOfType(store, 1).empty());  // lock-out took the user password record
  }
}

TEST(KeyRecovery, ResponseTextToBytes) {
  struct Case {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"", {}},
      {"0A1b", {0x0A, 0x1B}},
      {"0A 1B\r\n2C\t3d", {0x0A, 0x1B, 0x2C, 0x3D}},
      {"0A1B2", {0x0A, 0x1B}},
      {"zz0g", {0x00, 0x00}},
      {"\xC3\xA4" "7F", {0x7F}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(QxResponseTextToBytes(c.text, &out)) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
  std::vector<uint8_t> out;
  EXPECT_FALSE(QxResponseTextToBytes(nullptr, &out));
}

TEST(KeyRecovery, ChallengeTextLayout) {
  Bytes c(22);
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 0x0B);
  std::u16string t = QxChallengeToText(c.data(), c.size());
  EXPECT_EQ(t,
            u"000B 1621 2C37 424D 5863 6E79 848F 9AA5 B0BB C6D1\r\n"
            u"DCE7");
  std::vector<uint8_t> back;
  std::string narrow(t.begin(), t.end());
  ASSERT_TRUE(QxResponseTextToBytes(narrow.c_str(), &back));
  EXPECT_EQ(back, c);
}

TEST(KeyRecovery, KeyFormConsumesItsRecordAndFailsOnReuse) {
  QxSecureBytes key;
  CMemoryKeyBlobStore store(MakeBlob(true, false, true, &key));
  auto km = QxLoadKeyManager(&store, false, VLT_MEDIUM_CONTAINER);
  const KeyRecord* challengeRecord = nullptr;
  for (size_t i = 0; i < km->RecordCount(); ++i)
    if (km->RecordType(i) == 7) challengeRecord = &km->Record(i);
  ASSERT_NE(challengeRecord, nullptr);
  // Copied out before recovery, because a successful call removes from km the record that
  // challengeRecord points into.
  Bytes challenge(challengeRecord->challenge.begin(), challengeRecord->challenge.end());
  QxSecureBytes dek;
  Bytes wrongKey(32, 0);
  // A wrong key leaves the challenge record in place, as the next check shows.
  EXPECT_FALSE(km->RecoverWithResponse(challenge.data(), challenge.size(), wrongKey.data(), 32, &dek, true));
  EXPECT_TRUE(km->HasRecordOfType(7));
  ASSERT_TRUE(km->RecoverWithResponse(challenge.data(), challenge.size(), key.data(), key.size(), &dek, true));
  EXPECT_EQ(Bytes(dek.begin(), dek.end()), kDek);
  EXPECT_FALSE(km->HasRecordOfType(7));
  // Same key and challenge, but the record has been used up, so the response does not work twice.
  EXPECT_FALSE(km->RecoverWithResponse(challenge.data(), challenge.size(), key.data(), key.size(), &dek, true));
}

TEST(KeyRecovery, AccessObjectKeyFormSetsNewPassword) {
  QxSecureBytes key;
  CMemoryKeyBlobStore store(MakeBlob(true, true, true, &key, 3));
  // Three wrong answers reach LockAttempts 3.
  ASSERT_EQ(Change(store, false, {u"w1", u"w2", u"w3"}), 0x8007u);  // locked, user record gone
  ASSERT_TRUE(RecordsOfType(store, 1).empty());

  CScriptedPrompt prompt;
  prompt.answers = {u"after-recovery"};
  CKeyAccess access(&store, prompt.Fn());
  EXPECT_TRUE(access.IsRecoveryOffered());
  // A response is refused with 0x8008 until GetChallengeText has produced a challenge for this
  // object.
  EXPECT_EQ(access.SetPasswordWithResponse("00"), 0x8008u);  // no challenge shown yet
  std::u16string text;
  ASSERT_EQ(access.GetChallengeText(&text), 0x8000u);
  // The five challenge bytes from MakeBlob, printed as hex in two-byte groups separated by spaces,
  // with the odd byte last.
  EXPECT_EQ(text, u"C0FF EE01 02");
  // Well-formed text carrying the wrong response is refused with 0x800B and shows no prompt, as
  // the single prompt call counted below proves.
  EXPECT_EQ(access.SetPasswordWithResponse("DEAD BEEF"), 0x800Bu);
  std::string response = QxKeyFormResponseText(key.data(), key.size());
  EXPECT_EQ(access.SetPasswordWithResponse(response.c_str()), 0x8000u);
  ASSERT_EQ(prompt.calls.size(), 1u);
  // The one prompt asked for a new password, which takes the place of the removed user record.
  EXPECT_TRUE(prompt.calls[0].newPassword);

  EXPECT_TRUE(RecordsOfType(store, 7).empty());
  EXPECT_EQ(Open(store, u"after-recovery"), 0x8000u);
  auto km = QxLoadKeyManager(&store, false, VLT_MEDIUM_CONTAINER);
  // Recovery also resets to zero the stored failure count built up by the lock-out.
  EXPECT_EQ(km->StoredFailures(), 0u);

  // The used response does not work a second time.
  CScriptedPrompt again;
  again.answers = {u"second"};
  CKeyAccess second(&store, again.Fn());
  // With the challenge record used up, a challenge can still be made because the blob also has an
  // account record.
  ASSERT_EQ(second.GetChallengeText(&text), 0x8000u);  // now made from the account record
  EXPECT_EQ(second.SetPasswordWithResponse(response.c_str()), 0x800Bu);
}

TEST(KeyRecovery, DirectFormChecksTheChallengeTail) {
  QxSecureBytes unused;
  CMemoryKeyBlobStore store(MakeBlob(false, true, true, &unused));
  CScriptedPrompt prompt;
  prompt.answers = {u"direct-new"};
  CKeyAccess access(&store, prompt.Fn());
  std::u16string text;
  ASSERT_EQ(access.GetChallengeText(&text), 0x8000u);
  const std::vector<uint8_t>& challenge = access.Challenge();

  Bytes otherTail = challenge;
  // Flipping one bit of the last byte gives a challenge that differs from the real one only in its
  // tail.
  otherTail.back() ^= 0x40;
  std::string wrongTail, right;
  ASSERT_TRUE(QxDirectFormResponseText(otherTail.data(), otherTail.size(), kDek.data(), kDek.size(), &wrongTail));
  ASSERT_TRUE(QxDirectFormResponseText(challenge.data(), challenge.size(), kDek.data(), kDek.size(), &right));
  // The wrong tail carries a correct check value and is still refused.
  std::vector<uint8_t> raw;
  ASSERT_TRUE(QxResponseTextToBytes(wrongTail.c_str(), &raw));
  QxSecureBytes plain;
  // The response for the altered challenge still descrambles, so its own check value is valid; the
  // refusal that follows therefore comes from the challenge tail, not from the check value.
  EXPECT_TRUE(QxDescrambleResponse(raw.data(), raw.size(), &plain));
  EXPECT_EQ(access.SetPasswordWithResponse(wrongTail.c_str()), 0x800Bu);
  raw.back() ^= 1;
  // Flipping one response byte breaks its check value, and descrambling fails.
  EXPECT_FALSE(QxDescrambleResponse(raw.data(), raw.size(), &plain));

  Bytes before = store.Bytes();
  EXPECT_EQ(access.SetPasswordWithResponse(right.c_str()), 0x8000u);
  EXPECT_NE(store.Bytes(), before);
  EXPECT_EQ(Open(store, u"direct-new"), 0x8000u);
  // The account record survives a direct-form recovery.
  EXPECT_EQ(RecordsOfType(store, 4).size(), 1u);
}

TEST(KeyRecovery, NotOfferedAndFailurePaths) {
  QxSecureBytes key;
  CMemoryKeyBlobStore disabled(MakeBlob(true, false, false, &key));
  CScriptedPrompt prompt;
  // With EnableCR false, recovery is not offered even though a challenge record exists, and
  // challenge text is refused with 0x800B.
  CKeyAccess noCR(&disabled, prompt.Fn());
  std::u16string text;
  EXPECT_FALSE(noCR.IsRecoveryOffered());
  EXPECT_EQ(noCR.GetChallengeText(&text), 0x800Bu);

  // Without a store, the access object reports 0x8008 for challenge text.
  CKeyAccess noStore(nullptr, prompt.Fn());
  EXPECT_FALSE(noStore.IsRecoveryOffered());
  EXPECT_EQ(noStore.GetChallengeText(&text), 0x8008u);

  CMemoryKeyBlobStore store(MakeBlob(true, false, true, &key));
  Bytes before = store.Bytes();
  std::string response = QxKeyFormResponseText(key.data(), key.size());
  CScriptedPrompt cancel;
  CKeyAccess access(&store, cancel.Fn());
  ASSERT_EQ(access.GetChallengeText(&text), 0x8000u);
  // The prompt has no answer, so after a valid response the new password is cancelled with 0x8001,
  // and the blob stays byte for byte as it was.
  EXPECT_EQ(access.SetPasswordWithResponse(response.c_str()), 0x8001u);
  EXPECT_EQ(store.Bytes(), before);
  // The record is still there for another try.
  CScriptedPrompt ok;
  ok.answers = {u"finally"};
  CKeyAccess retry(&store, ok.Fn());
  ASSERT_EQ(retry.GetChallengeText(&text), 0x8000u);
  // The same key-form response works on a fresh access object, since the cancelled try did not use
  // up the challenge record.
  EXPECT_EQ(retry.SetPasswordWithResponse(response.c_str()), 0x8000u);
}

TEST(MediumBlobValues, GetAndSetThroughTheStore) {
  QxSecureBytes key;
  CMemoryKeyBlobStore store(MakeBlob(false, false, false, &key));
  std::vector<uint8_t> v;
  EXPECT_FALSE(QxGetMediumBlobValue(&store, u"QvfExplorerUserData", &v));
  EXPECT_TRUE(QxSetMediumBlobValue(&store, u"QvfExplorerUserData", {1, 2, 3}));
  // The lookup ignores the case of the value name.
  EXPECT_TRUE(QxGetMediumBlobValue(&store, u"qvfexploreruserdata", &v));
  EXPECT_EQ(v, Bytes({1, 2, 3}));
  // Setting an empty value removes it, so the next get fails again.
  EXPECT_TRUE(QxSetMediumBlobValue(&store, u"QvfExplorerUserData", {}));
  EXPECT_FALSE(QxGetMediumBlobValue(&store, u"QvfExplorerUserData", &v));
  // After these value writes the blob still unlocks with the original password, so the writes keep
  // the key records intact.
  EXPECT_EQ(Open(store, u"full-1"), 0x8000u);
}
