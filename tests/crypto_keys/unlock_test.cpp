// Password unlock: open record, both password schemes against libgcrypt,
// wrong-password counters with temporary and permanent lock-out, and the
// status codes of the open sequence.
#include <gtest/gtest.h>

#include "KeyTestUtil.h"
#include "crypto/keyblob/PropertyStream.h"
#include "crypto/vlt/BlobAuthoring.h"
#include "crypto/vlt/InternalFatFsVLTCrypto.h"
#include "crypto/vlt/KeyRecovery.h"
#include "crypto/vlt/MediumKeysEx.h"
#include "platform/Endian.h"
#include "platform/LastError.h"

namespace {

// The data-encryption key every authored or hand-built blob wraps; each successful unlock in these
// tests must hand back exactly these 32 bytes.
const Bytes kDek = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F,
                    0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0};

// A failed Build is recorded as a non-fatal failure, but the bytes are still returned, so the
// calling test goes on with whatever was written, possibly nothing.
Bytes BuildBlob(CBlobAuthor& a) {
  Bytes b;
  EXPECT_TRUE(a.Build(&b));
  return b;
}

// Builds a blob from hand-made records without CBlobAuthor, so tests can store records whose
// values were computed outside the code under test; the serialised secure buffer is copied into
// plain bytes for the store.
Bytes BlobWithRecords(std::vector<KeyRecord> records) {
  CKeyBlob kb;
  for (auto& r : records) kb.AddRecord(r);
  QxSecureBytes out;
  EXPECT_TRUE(kb.Serialize(&out));
  return Bytes(out.begin(), out.end());
}

// Outcome of one unlock run: the status code, the DEK handed back (empty when none was) and the
// read-only flag.
struct CUnlockRun {
  uint32_t status;
  Bytes dek;
  bool readOnly;
};

// Runs QxUnlockMediumKey on a container-kind medium with the scripted prompt, using the fake clock
// when one is given and the real UTC clock otherwise. The flag starts true, so a run that never
// writes it reports read-only.
CUnlockRun Open(CMemoryKeyBlobStore& store, CScriptedPrompt& prompt, CFakeClock* clock = nullptr,
                bool readOnlyOpen = false) {
  std::vector<uint8_t> dek;
  bool ro = true;
  uint32_t s = QxUnlockMediumKey(&store, readOnlyOpen, prompt.Fn(), &dek, &ro, VLT_MEDIUM_CONTAINER,
                                   clock ? clock->Fn() : QxUtcClock());
  return {s, dek, ro};
}

// Writes the four policy keys into one property node and stores it in the author.
// TemporaryLockWithFakeClock shows retry 3 with 300 seconds refusing after three wrong rounds;
// PermanentLockOut shows lock attempts 5 locking on the fifth. ASSERT_TRUE here returns only from
// this helper, not from the calling test.
void SetPolicy(CBlobAuthor& a, int retry, int lockSeconds, int lockAttempts, const char16_t* note = u"") {
  CPropertyNode p;
  p.SetInt("Vantrix/RetryAttempts", retry);
  p.SetInt("Vantrix/BlockSec", lockSeconds);
  p.SetInt("Vantrix/LockAttempts", lockAttempts);
  p.SetText("Vantrix/PasswordNote", note);
  ASSERT_TRUE(a.SetPolicy(p));
}

// Loads a fresh container-kind key manager from whatever bytes the store now holds, so tests
// inspect what the unlock actually wrote rather than any in-memory state.
std::unique_ptr<FsVLTCrypto> Reload(CMemoryKeyBlobStore& store) {
  return QxLoadKeyManager(&store, false, VLT_MEDIUM_CONTAINER);
}

}  // namespace

// An open record unlocks with full access even though a password record exists, and the prompt is
// never called.
TEST(Unlock, OpenRecordOpensWithoutPrompt) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"secret", "SHA-256", 10));
  a.AddOpenRecord();
  CMemoryKeyBlobStore store(BuildBlob(a));
  CScriptedPrompt prompt;
  CUnlockRun r = Open(store, prompt);
  EXPECT_EQ(r.status, 0x8000u);
  EXPECT_EQ(r.dek, kDek);
  EXPECT_FALSE(r.readOnly);
  EXPECT_TRUE(prompt.calls.empty());
}

// Records made here with libgcrypt, not with the code under test.
TEST(Unlock, CurrentSchemeMatchesLibgcrypt) {
  // Each row pairs a hash name with the libgcrypt digest, HMAC and derived-key length the unlock
  // must use for it; the last two rows show the name match is exact, so a lower-case name falls
  // back just like an unknown one.
  struct Case {
    const char* algo;
    int md;
    int mac;
    size_t kekLen;
  } cases[] = {
      {"SHA-256", GCRY_MD_SHA256, GCRY_MAC_HMAC_SHA256, 32},
      {"SHA-384", GCRY_MD_SHA384, GCRY_MAC_HMAC_SHA384, 48},
      {"SHA-512", GCRY_MD_SHA512, GCRY_MAC_HMAC_SHA512, 64},
      {"sha-256", GCRY_MD_SHA1, GCRY_MAC_HMAC_SHA1, 20},  // unknown name: SHA-1
      {"Whirlpool", GCRY_MD_SHA1, GCRY_MAC_HMAC_SHA1, 20},
  };
  const std::string pw = "p\xC3\xA4ss";  // UTF-8 of u"päss"
  for (const Case& c : cases) {
    KeyRecord r;
    r.type = 1;
    r.keyID = "k";
    r.HashAlgo = c.algo;
    r.pwdIterations = 3;
    // Both salts are as long as the derived key, for example 48 bytes for SHA-384.
    Bytes salt = RandomBytes(c.kekLen), checkSalt = RandomBytes(c.kekLen);
    // PBKDF2 over the UTF-8 password with 3 iterations gives the KEK; its first 16 bytes (for a
    // 20-byte SHA-1 key) or 32 bytes wrap the DEK, and an HMAC of the check salt keyed with the
    // whole KEK is the check value. For SHA-512 the 64-byte KEK wraps with bytes 0 to 31.
    Bytes kek = GcryPbkdf2(c.md, pw, salt, 3, c.kekLen);
    Bytes wrapKey(kek.begin(), kek.begin() + (c.kekLen == 20 ? 16 : 32));
    Bytes check = GcryHmac(c.mac, kek, checkSalt);
    Bytes enc = GcryKeyWrap(wrapKey, kDek);
    r.pwdSalt.assign(salt.begin(), salt.end());
    r.pwdCheckSalt.assign(checkSalt.begin(), checkSalt.end());
    r.pwdCheck.assign(check.begin(), check.end());
    r.encDEK.assign(enc.begin(), enc.end());
    CMemoryKeyBlobStore store(BlobWithRecords({r}));
    CScriptedPrompt prompt;
    // The first answer is wrong, so each case also proves a retry is offered: exactly two prompts.
    prompt.answers = {u"wrong", u"p\u00e4ss"};
    CUnlockRun run = Open(store, prompt);
    EXPECT_EQ(run.status, 0x8000u) << c.algo;
    EXPECT_EQ(run.dek, kDek) << c.algo;
    EXPECT_EQ(prompt.calls.size(), 2u);
  }
}

TEST(Unlock, LegacySchemeMatchesLibgcrypt) {
  const std::u16string pw = u"Legacy-1";
  for (int iterations : {1, 0, 2, 5}) {
    Bytes salt = RandomBytes(8);
    // H is the SHA-1 of the UTF-16LE password bytes, not of its UTF-8 form.
    Bytes H = GcrySha1(Utf16Le(pw));
    // First round: two SHA-1 digests, each over a two-byte prefix (0,0 or 0,20) followed by H and
    // the salt, concatenated into 40 bytes.
    Bytes out = Cat(GcrySha1(Cat({0, 0}, Cat(H, salt))), GcrySha1(Cat({0, 20}, Cat(H, salt))));
    // Each further round rehashes the previous 40 bytes with the same two prefixes; iteration
    // counts 0 and 1 both stop after the first round, 5 runs four more.
    for (int round = 2; round <= iterations; ++round)
      out = Cat(GcrySha1(Cat({0, 0}, out)), GcrySha1(Cat({0, 20}, out)));
    // Key is bytes 0 to 15 and IV bytes 24 to 39; bytes 16 to 23 are not used.
    Bytes key(out.begin(), out.begin() + 16), iv(out.begin() + 24, out.end());
    // The check value is the first 16 bytes of SHA-1(H, salt), encrypted with AES-128-CBC under
    // that key and IV, giving one 16-byte block.
    Bytes c = GcrySha1(Cat(H, salt));
    Bytes check = GcryAes128CbcEncrypt(key, iv, Bytes(c.begin(), c.begin() + 16));
    // The 32-byte DEK gets a full extra block of sixteen 16s, then is encrypted under the same key
    // with the check value as IV: 48 bytes in all.
    Bytes padded = kDek;
    padded.insert(padded.end(), 16, 16);
    Bytes enc = GcryAes128CbcEncrypt(key, check, padded);

    KeyRecord r;
    r.type = 1;
    r.keyID = "k";
    r.pwdIterations = iterations;
    r.pwdSalt.assign(salt.begin(), salt.end());
    r.pwdCheck.assign(check.begin(), check.end());
    r.encDEK.assign(enc.begin(), enc.end());
    CMemoryKeyBlobStore store(BlobWithRecords({r}));
    CScriptedPrompt prompt;
    prompt.answers = {pw};
    CUnlockRun run = Open(store, prompt);
    EXPECT_EQ(run.status, 0x8000u) << iterations;
    EXPECT_EQ(run.dek, kDek) << iterations;

    // A check value shorter than one block is a wrong password.
    r.pwdCheck.resize(15);
    // With only 15 check bytes the right password is rejected with 0x8001 and the prompt is asked
    // again.
    CMemoryKeyBlobStore shortStore(BlobWithRecords({r}));
    CScriptedPrompt again;
    again.answers = {pw};
    EXPECT_EQ(Open(shortStore, again).status, 0x8001u);
    EXPECT_EQ(again.calls.size(), 2u);
  }
}

// Records of type 1 and type 8, with named and empty hash names and iteration counts from 1 to
// 10000, all open with their password; type 8 opens read-only, type 1 with full access.
TEST(Unlock, AuthoredRecordsOfEveryKindOpen) {
  struct Case {
    int type;
    const char* algo;
    int iterations;
    bool readOnly;
  } cases[] = {
      {1, "SHA-256", 10000, false}, {1, "", 1, false}, {1, "", 1000, false},
      {8, "SHA-512", 10, true},     {8, "", 3, true},
  };
  for (const Case& c : cases) {
    CBlobAuthor a(kDek.data(), kDek.size());
    ASSERT_TRUE(a.AddPasswordRecord(c.type, u"pw", c.algo, c.iterations));
    CMemoryKeyBlobStore store(BuildBlob(a));
    CScriptedPrompt prompt;
    prompt.answers = {u"pw"};
    CUnlockRun run = Open(store, prompt);
    EXPECT_EQ(run.status, 0x8000u) << c.type << c.algo;
    EXPECT_EQ(run.dek, kDek);
    EXPECT_EQ(run.readOnly, c.readOnly);
  }
}

// Two records on one medium: which password is typed decides the flag, and both runs share the
// same store one after the other.
TEST(Unlock, ReadOnlyPasswordSetsTheFlagFullPasswordDoesNot) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"full", "SHA-256", 10));
  ASSERT_TRUE(a.AddPasswordRecord(8, u"reader", "SHA-256", 10));
  CMemoryKeyBlobStore store(BuildBlob(a));
  CScriptedPrompt p1, p2;
  p1.answers = {u"reader"};
  p2.answers = {u"full"};
  CUnlockRun ro = Open(store, p1), full = Open(store, p2);
  EXPECT_EQ(ro.status, 0x8000u);
  EXPECT_TRUE(ro.readOnly);
  EXPECT_EQ(ro.dek, kDek);
  EXPECT_EQ(full.status, 0x8000u);
  EXPECT_FALSE(full.readOnly);
}

TEST(Unlock, TemporaryLockWithFakeClock) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
  // Three wrong rounds lock for 300 seconds; lock attempts 0 leaves permanent lock-out out of this
  // test.
  SetPolicy(a, 3, 300, 0, u"note!");
  CMemoryKeyBlobStore store(BuildBlob(a));
  CFakeClock clock;

  CScriptedPrompt p1;
  p1.answers = {u"w1", u"w2", u"w3", u"right"};
  // Three wrong answers end with 0x8005 and the stored count 3.
  EXPECT_EQ(Open(store, p1, &clock).status, 0x8005u);
  ASSERT_EQ(p1.calls.size(), 3u);  // the fourth attempt is refused without a prompt
  // The prompt is told whether a wrong answer came before it, and receives the policy's password
  // note.
  EXPECT_FALSE(p1.calls[0].wrongBefore);
  EXPECT_TRUE(p1.calls[1].wrongBefore);
  EXPECT_EQ(p1.calls[0].note, u"note!");
  EXPECT_EQ(Reload(store)->StoredFailures(), 3u);

  // At 299 seconds the lock still holds: refused without any prompt.
  clock.AdvanceSeconds(299);
  CScriptedPrompt p2;
  p2.answers = {u"right"};
  EXPECT_EQ(Open(store, p2, &clock).status, 0x8005u);
  EXPECT_TRUE(p2.calls.empty());

  clock.AdvanceSeconds(2);  // five minutes after the third wrong round
  CScriptedPrompt p3;
  p3.answers = {u"w4", u"right"};
  // Once the lock has run out one prompt is allowed; a wrong answer then raises the count to 4 and
  // refuses again.
  EXPECT_EQ(Open(store, p3, &clock).status, 0x8005u);
  EXPECT_EQ(p3.calls.size(), 1u);  // a wrong answer locks for another five minutes
  EXPECT_EQ(Reload(store)->StoredFailures(), 4u);

  // 301 seconds clears the lock renewed by the fourth wrong answer.
  clock.AdvanceSeconds(301);
  CScriptedPrompt p4;
  p4.answers = {u"right"};
  CUnlockRun ok = Open(store, p4, &clock);
  EXPECT_EQ(ok.status, 0x8000u);
  EXPECT_EQ(ok.dek, kDek);
  auto km = Reload(store);
  QxSecureBytes v;
  // A full-access success removes both extras from the blob rather than storing a zero count.
  EXPECT_FALSE(km->GetExtraValue(QX_EXTRA_PWD_FAILURES, &v));
  EXPECT_FALSE(km->GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &v));
}

TEST(Unlock, ZeroTempLockTimeNeverLocksAndWritesNoTime) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
  // Retry 1 with a zero lock time: after each wrong answer the prompt is asked again, and the
  // third answer opens the medium.
  SetPolicy(a, 1, 0, 0);
  CMemoryKeyBlobStore store(BuildBlob(a));
  CScriptedPrompt p;
  p.answers = {u"w1", u"w2", u"right"};
  EXPECT_EQ(Open(store, p).status, 0x8000u);
  EXPECT_EQ(p.calls.size(), 3u);
}

// Both kinds of key manager clear the counters in the blob on the medium.
TEST(Unlock, CountersClearedOnTheMediumAfterSuccess) {
  // Both medium kinds are run against the same kind of blob; Reload always reads it back as a
  // container, so both must write the counters in the same form.
  for (EVltMediumKind kind : {VLT_MEDIUM_CONTAINER, VLT_MEDIUM_VOLUME_DEVICE}) {
    CBlobAuthor a(kDek.data(), kDek.size());
    ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
    CMemoryKeyBlobStore store(BuildBlob(a));
    CScriptedPrompt p1;
    p1.answers = {u"w1", u"w2"};
    // Null DEK and flag pointers are accepted. Two wrong answers, then no answer, end with 0x8001.
    EXPECT_EQ(QxUnlockMediumKey(&store, false, p1.Fn(), nullptr, nullptr, kind), 0x8001u);
    auto km = Reload(store);
    EXPECT_EQ(km->StoredFailures(), 2u);
    QxSecureBytes last;
    EXPECT_TRUE(km->GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &last));
    // The last-invalid-password extra holds exactly 8 bytes.
    EXPECT_EQ(last.size(), 8u);

    CScriptedPrompt p2;
    p2.answers = {u"right"};
    EXPECT_EQ(QxUnlockMediumKey(&store, false, p2.Fn(), nullptr, nullptr, kind), 0x8000u);
    km = Reload(store);
    EXPECT_FALSE(km->GetExtraValue(QX_EXTRA_PWD_FAILURES, &last));
    EXPECT_FALSE(km->GetExtraValue(QX_EXTRA_LAST_INVALID_PWD, &last));
  }
}

TEST(Unlock, ReadOnlyOpenWritesNothing) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
  CMemoryKeyBlobStore store(BuildBlob(a));
  CScriptedPrompt p;
  p.answers = {u"w1", u"right"};
  // A read-only open still accepts a wrong answer followed by the right one, yet the store's write
  // count stays 0, so no failure count is kept.
  EXPECT_EQ(Open(store, p, nullptr, true).status, 0x8000u);
  EXPECT_EQ(store.WriteCount(), 0);
}

// LockAttempts 5: the fifth wrong round locks; the user password record goes
// only when another way in remains; the status names the ways left.
TEST(Unlock, PermanentLockOut) {
  // status is what the run with five wrong answers must return; userRecordRemoved says whether the
  // type-1 record is gone afterwards. The table shows a challenge record alone gives 0x8007 only
  // with EnableCR or an account record, and an account record alone gives 0x800F.
  struct Case {
    const char* what;
    bool challenge, account, readOnly, enableCR;
    bool userRecordRemoved;
    uint32_t status;
  } cases[] = {
      {"only the user record", false, false, false, false, false, 0x8010},
      {"challenge record, recovery not allowed", true, false, false, false, true, 0x8010},
      // A medium made with a recovery file: recovery is the way back in.
      {"challenge record and EnableCR", true, false, false, true, true, 0x8007},
      {"EnableCR without a challenge record", false, false, false, true, false, 0x8010},
      {"read-only record", false, false, true, false, true, 0x8010},
      {"account and challenge", true, true, false, false, true, 0x8007},
      {"account only", false, true, false, false, true, 0x800F},
  };
  for (const Case& c : cases) {
    CBlobAuthor a(kDek.data(), kDek.size());
    ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
    QxSecureBytes key;
    if (c.challenge) {
      ASSERT_TRUE(a.AddChallengeRecord({1, 2, 3, 4}, &key));
    }
    if (c.account) a.AddAccountRecord(u"alice", u"S-1-5-21-1");
    a.SetEnableCR(c.enableCR);
    if (c.readOnly) {
      ASSERT_TRUE(a.AddPasswordRecord(8, u"reader", "SHA-256", 10));
    }
    // No temporary lock; the fifth wrong round is the permanent one.
    SetPolicy(a, 0, 300, 5);
    CMemoryKeyBlobStore store(BuildBlob(a));
    CScriptedPrompt p;
    p.answers = {u"w1", u"w2", u"w3", u"w4", u"w5", u"right"};
    EXPECT_EQ(Open(store, p).status, c.status) << c.what;
    // The sixth scripted answer, the right one, is never asked for.
    EXPECT_EQ(p.calls.size(), 5u) << c.what;
    auto km = Reload(store);
    ASSERT_TRUE(km) << c.what;
    // The type-1 record is dropped only where another way in exists; the read-only record counts
    // as one, EnableCR without a challenge record does not.
    EXPECT_EQ(km->HasRecordOfType(1), !c.userRecordRemoved) << c.what;
    EXPECT_EQ(km->StoredFailures(), 5u);
    // After the lock-out the read-only password still opens the medium, read-only.
    if (c.readOnly) {
      CScriptedPrompt ro;
      ro.answers = {u"reader"};
      CUnlockRun run = Open(store, ro);
      EXPECT_EQ(run.status, 0x8000u);
      EXPECT_TRUE(run.readOnly);
    }
  }
}

TEST(Unlock, FailureStatusCodes) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
  Bytes good = BuildBlob(a);

  CMemoryKeyBlobStore store(good);
  CScriptedPrompt cancel;
  // A prompt with no answers left ends the run with 0x8001.
  EXPECT_EQ(Open(store, cancel).status, 0x8001u);
  // A null callback, with the default kind and clock, gives 0x8004.
  EXPECT_EQ(QxUnlockMediumKey(&store, false, nullptr, nullptr, nullptr), 0x8004u);  // no callback

  Bytes damaged = good;
  // Flipping one bit at offset 5 is reported the same as a store holding no blob: 0x8003.
  damaged[5] ^= 1;
  CMemoryKeyBlobStore bad(damaged), none;
  EXPECT_EQ(Open(bad, cancel).status, 0x8003u);
  EXPECT_EQ(Open(none, cancel).status, 0x8003u);

  CBlobAuthor onlyChallenge(kDek.data(), kDek.size());
  QxSecureBytes key;
  // A blob with only a challenge record and no password record gives 0x8002.
  ASSERT_TRUE(onlyChallenge.AddChallengeRecord({}, &key));
  CMemoryKeyBlobStore noPassword(BuildBlob(onlyChallenge));
  EXPECT_EQ(Open(noPassword, cancel).status, 0x8002u);

  // The check value fits but the wrapped key is damaged.
  CKeyBlob kb;
  ASSERT_TRUE(kb.Load(good.data(), good.size()));
  // The check value still matches, so only unwrapping the changed key fails, giving 0x8004 rather
  // than a wrong-password status.
  kb.Record(0).encDEK[3] ^= 0xFF;
  QxSecureBytes broken;
  ASSERT_TRUE(kb.Serialize(&broken));
  CMemoryKeyBlobStore unwrapFails(Bytes(broken.begin(), broken.end()));
  CScriptedPrompt right;
  right.answers = {u"right"};
  EXPECT_EQ(Open(unwrapFails, right).status, 0x8004u);

  // A crafted iteration count far beyond any real medium: damaged, and no
  // password is asked.
  ASSERT_TRUE(kb.Load(good.data(), good.size()));
  // Two billion iterations is rejected as damage before any prompt, so no key derivation of that
  // length is ever run.
  kb.Record(0).pwdIterations = 2000000000;
  QxSecureBytes slow;
  ASSERT_TRUE(kb.Serialize(&slow));
  CMemoryKeyBlobStore crafted(Bytes(slow.begin(), slow.end()));
  CScriptedPrompt unasked;
  unasked.answers = {u"right"};
  EXPECT_EQ(Open(crafted, unasked).status, 0x8003u);
  EXPECT_TRUE(unasked.calls.empty());

  // A policy that does not parse makes the blob unusable.
  CBlobAuthor withBadPolicy(kDek.data(), kDek.size());
  ASSERT_TRUE(withBadPolicy.AddPasswordRecord(1, u"right", "SHA-256", 10));
  // An unparsable policy makes the whole blob 0x8003, even with the right password scripted.
  withBadPolicy.SetPolicyText("%%%");
  CMemoryKeyBlobStore badPolicy(BuildBlob(withBadPolicy));
  EXPECT_EQ(Open(badPolicy, right).status, 0x8003u);
}

TEST(Unlock, WrongThenCancelLeavesStateCancelled) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "", 2));
  CMemoryKeyBlobStore store(BuildBlob(a));
  // Drives the key manager directly: load the blob, set the callback, then Unlock. One wrong
  // answer followed by no answer leaves the last error, the unlock state and the wrong-round count
  // as checked below, with Unlock returning false.
  InternalFatFsVLTCrypto km(&store);
  Bytes blob = store.Bytes();
  ASSERT_TRUE(km.Load(blob.data(), blob.size()));
  CScriptedPrompt p;
  p.answers = {u"nope"};
  km.SetPasswordCallback(p.Fn());
  QxSecureBytes dek;
  EXPECT_FALSE(km.Unlock(nullptr, &dek));
  EXPECT_EQ(GetLastError(), 1223u);
  EXPECT_EQ(km.UnlockState(), 2u);
  EXPECT_EQ(km.WrongRoundCount(), 1u);
}

// An empty entry is a cancel: status 0x8001 (the access-denied road, never
// the decryption error), and it is not counted as a wrong password.
TEST(Unlock, EmptyPasswordIsACancelNotAWrongPassword) {
  // failuresAfter is the stored count after the run: the empty entry adds nothing, so only the
  // earlier wrong answer is counted.
  struct Case {
    const char* what;
    std::vector<std::u16string> answers;
    uint32_t failuresAfter;
  } cases[] = {
      {"empty at once", {u""}, 0},
      {"wrong, then empty", {u"wrong", u""}, 1},
  };
  for (const Case& c : cases) {
    CBlobAuthor a(kDek.data(), kDek.size());
    ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
    // Lock attempts 2, so two counted entries would lock the medium for good.
    SetPolicy(a, 0, 300, 2);
    CMemoryKeyBlobStore store(BuildBlob(a));
    CScriptedPrompt p;
    p.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(Open(store, p).status, 0x8001u) << c.what;
    auto km = Reload(store);
    ASSERT_TRUE(km) << c.what;
    EXPECT_EQ(km->StoredFailures(), c.failuresAfter) << c.what;
  }
  // Two empty entries never lock a medium that locks after two wrong ones.
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
  SetPolicy(a, 0, 300, 2);
  CMemoryKeyBlobStore store(BuildBlob(a));
  // Two separate runs with one empty entry each; the right password still opens afterwards, which
  // it could not if either had counted.
  for (int i = 0; i < 2; ++i) {
    CScriptedPrompt empty;
    empty.answers = {u""};
    EXPECT_EQ(Open(store, empty).status, 0x8001u);
  }
  CScriptedPrompt right;
  right.answers = {u"right"};
  EXPECT_EQ(Open(store, right).status, 0x8000u);
}

// A store that notes, for every write, the count the written blob holds, and
// the number of passwords the prompt had handed over by then.
class CCountingStore : public CMemoryKeyBlobStore {
 public:
  explicit CCountingStore(std::vector<uint8_t> blob) : CMemoryKeyBlobStore(std::move(blob)) {}
  // Parses the blob about to be written and records its failure count, read as a little-endian
  // 32-bit value only when the extra exists and is exactly 4 bytes (0 otherwise), together with
  // how many passwords had been entered by then; the write is then passed on unchanged.
  int WriteKeyBlob(const uint8_t* blob, uint32_t length) override {
    CKeyBlob kb;
    QxSecureBytes v;
    uint32_t count = 0;
    if (kb.Load(blob, length) && kb.GetExtraValue(QX_EXTRA_PWD_FAILURES, &v) && v.size() == 4)
      count = LoadLE32(v.data());
    writes.push_back({count, entered});
    return CMemoryKeyBlobStore::WriteKeyBlob(blob, length);
  }
  struct Write {
    uint32_t count;
    size_t entered;
  };
  std::vector<Write> writes;
  // Raised by the test's prompt each time it hands over a password.
  size_t entered = 0;
};

// Every password is on the medium before it is tried: the first write after a
// password is handed over carries its count, and a success then takes it
// back (a full-access one clears what was there).
TEST(Unlock, EachPasswordIsCountedBeforeItIsTried) {
  struct Case {
    const char* what;
    std::vector<std::u16string> answers;
    uint32_t finalCount;
    // sameBytes marks runs whose count write is later taken back so exactly that the stored blob
    // matches the original byte for byte.
    bool sameBytes;  // the stored blob is byte for byte what it was
  } cases[] = {
      {"right at once", {u"right"}, 0, true},
      {"two wrong, then right", {u"w1", u"w2", u"right"}, 0, false},
      {"wrong, then the read-only password", {u"w1", u"reader"}, 1, false},
      {"read-only password at once", {u"reader"}, 0, true},
  };
  for (const Case& c : cases) {
    CBlobAuthor a(kDek.data(), kDek.size());
    ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
    ASSERT_TRUE(a.AddPasswordRecord(8, u"reader", "SHA-256", 10));
    // Lock attempts 9 is high enough that no case here locks.
    SetPolicy(a, 0, 300, 9);
    CCountingStore store(BuildBlob(a));
    const Bytes before = store.Bytes();
    std::deque<std::u16string> answers(c.answers.begin(), c.answers.end());
    // Copies the next answer with a terminating zero into the buffer and counts it; returns 0 once
    // the answers are used up.
    QxPasswordPrompt prompt = [&](char16_t* buf, bool, bool, const char16_t*) -> int {
      if (answers.empty()) return 0;
      std::u16string x = answers.front();
      answers.pop_front();
      std::copy(x.begin(), x.end(), buf);
      buf[x.size()] = 0;
      ++store.entered;
      return 1;
    };
    EXPECT_EQ(QxUnlockMediumKey(&store, false, prompt, nullptr, nullptr), 0x8000u) << c.what;
    // Password i (counting from 1) is written with count i before anything
    // else happens: no password is tried uncounted.
    size_t seen = 0;
    // Looks only at the first write after each new password and requires its count to equal the
    // number of passwords so far. For w1, w2, right: writes with entered 1, 2, 3 carry counts 1,
    // 2, 3; a later write with entered still 3 and count 0 is skipped.
    for (const auto& w : store.writes) {
      if (w.entered == seen) continue;
      seen = w.entered;
      EXPECT_EQ(w.count, uint32_t(seen)) << c.what << ", password " << seen;
    }
    // Every password produced at least one write before it was tried.
    EXPECT_EQ(seen, c.answers.size()) << c.what;
    // A read-only success takes back only its own count, so one earlier wrong answer stays stored
    // as 1.
    EXPECT_EQ(Reload(store)->StoredFailures(), c.finalCount) << c.what;
    if (c.sameBytes) {
      EXPECT_EQ(store.Bytes(), before) << c.what;
    }
  }
}

// LockAttempts reached: no full-access password is judged any more, the right
// one included. Without a read-only password nothing is asked; recovery,
// where the medium has it, opens it again and ends the count.
TEST(Unlock, PermanentLockHoldsForTheRightPassword) {
  struct Case {
    const char* what;
    bool readOnly, challenge, enableCR;
    uint32_t status;
    // status and asked describe a run against a medium already at its limit: asked is true only
    // where a read-only record exists, since that password may still be tried.
    bool asked;
  } cases[] = {
      {"only the full-access record", false, false, false, 0x8010, false},
      {"challenge record and EnableCR", false, true, true, 0x8007, false},
      {"challenge record without EnableCR", false, true, false, 0x8010, false},
      {"read-only record", true, false, false, 0x8010, true},
      {"read-only and challenge records, EnableCR", true, true, true, 0x8007, true},
  };
  for (const Case& c : cases) {
    CBlobAuthor a(kDek.data(), kDek.size());
    ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
    QxSecureBytes responseKey;
    if (c.challenge) {
      ASSERT_TRUE(a.AddChallengeRecord({7, 7, 7, 7}, &responseKey));
    }
    if (c.readOnly) {
      ASSERT_TRUE(a.AddPasswordRecord(8, u"reader", "SHA-256", 10));
    }
    a.SetEnableCR(c.enableCR);
    SetPolicy(a, 0, 300, 3);
    // Locked by an earlier program that kept the full-access record: the
    // count alone decides.
    CKeyBlob kb;
    // Builds a blob whose stored count already equals lock attempts 3 while the type-1 record is
    // still present.
    Bytes locked = BuildBlob(a);
    ASSERT_TRUE(kb.Load(locked.data(), locked.size()));
    uint8_t three[4];
    StoreLE32(three, 3);
    kb.SetExtraValue(QX_EXTRA_PWD_FAILURES, three, 4);
    QxSecureBytes out;
    ASSERT_TRUE(kb.Serialize(&out));
    CMemoryKeyBlobStore store(Bytes(out.begin(), out.end()));

    CScriptedPrompt p;
    // The right password is scripted twice, yet at most one prompt happens and no DEK comes back.
    p.answers = {u"right", u"right"};
    CUnlockRun run = Open(store, p);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_TRUE(run.dek.empty()) << c.what;
    EXPECT_EQ(p.calls.size(), c.asked ? 1u : 0u) << c.what;
    // Only a typed password counts.
    EXPECT_EQ(Reload(store)->StoredFailures(), c.asked ? 4u : 3u) << c.what;
    if (c.readOnly) {
      CScriptedPrompt ro;
      ro.answers = {u"reader"};
      CUnlockRun opened = Open(store, ro);
      EXPECT_EQ(opened.status, 0x8000u) << c.what;
      EXPECT_TRUE(opened.readOnly) << c.what;
      EXPECT_EQ(Reload(store)->StoredFailures(), 4u) << c.what;  // not cleared by it
    }
    if (c.challenge && c.enableCR) {
      CScriptedPrompt fresh;
      fresh.answers = {u"renewed"};
      // Recovery: the access object fetches the challenge text, then sets a new password from the
      // response text computed from the key returned when the challenge record was added; the new
      // password comes from this object's prompt. This clears the count, and the new password then
      // opens the medium.
      CKeyAccess access(&store, fresh.Fn());
      std::u16string text;
      ASSERT_EQ(access.GetChallengeText(&text), 0x8000u) << c.what;
      std::string response = QxKeyFormResponseText(responseKey.data(), responseKey.size());
      EXPECT_EQ(access.SetPasswordWithResponse(response.c_str()), 0x8000u) << c.what;
      EXPECT_EQ(Reload(store)->StoredFailures(), 0u) << c.what;
      CScriptedPrompt again;
      again.answers = {u"renewed"};
      EXPECT_EQ(Open(store, again).status, 0x8000u) << c.what;
    }
  }
}

// Someone who holds the read-only password cannot reset the count of
// full-access guesses: neither by opening with it nor by changing it.
TEST(Unlock, ReadOnlyPasswordNeverResetsTheCount) {
  CBlobAuthor a(kDek.data(), kDek.size());
  ASSERT_TRUE(a.AddPasswordRecord(1, u"right", "SHA-256", 10));
  ASSERT_TRUE(a.AddPasswordRecord(8, u"reader", "SHA-256", 10));
  SetPolicy(a, 0, 300, 5);
  CMemoryKeyBlobStore store(BuildBlob(a));
  uint32_t expected = 0;
  // Each round is one wrong guess then the read-only password: every open succeeds, yet the count
  // rises by one each time, reaching 3.
  for (int round = 0; round < 3; ++round) {
    CScriptedPrompt p;
    p.answers = {u"guess", u"reader"};
    EXPECT_EQ(Open(store, p).status, 0x8000u);
    EXPECT_EQ(Reload(store)->StoredFailures(), ++expected);
  }
  CScriptedPrompt change;
  change.answers = {u"reader", u"reader-2"};
  // Changing the read-only password (current one first, then the new one) succeeds and leaves the
  // count at 3.
  EXPECT_EQ(QxChangeMediumPassword(&store, change.Fn(), true), 0x8000u);
  EXPECT_EQ(Reload(store)->StoredFailures(), expected);
  // Two more wrong guesses reach the limit: locked for good.
  CScriptedPrompt last;
  // Two more wrong guesses make 5 and lock for good with 0x8010; a later run with the right
  // password does not open either.
  last.answers = {u"guess", u"guess", u"right"};
  EXPECT_EQ(Open(store, last).status, 0x8010u);
  CScriptedPrompt right;
  right.answers = {u"right"};
  EXPECT_NE(Open(store, right).status, 0x8000u);
  // The full-access password ends the count while the medium is not locked.
  CBlobAuthor b(kDek.data(), kDek.size());
  ASSERT_TRUE(b.AddPasswordRecord(1, u"right", "SHA-256", 10));
  ASSERT_TRUE(b.AddPasswordRecord(8, u"reader", "SHA-256", 10));
  CMemoryKeyBlobStore open(BuildBlob(b));
  CScriptedPrompt two;
  two.answers = {u"guess", u"reader"};
  EXPECT_EQ(Open(open, two).status, 0x8000u);
  CScriptedPrompt full;
  full.answers = {u"right"};
  EXPECT_EQ(Open(open, full).status, 0x8000u);
  EXPECT_EQ(Reload(open)->StoredFailures(), 0u);
}
