// Key blob loading from outside bytes. The input is taken twice: as a whole
// blob (the check state must fit), and as an unscrambled body that is
// scrambled here so that the parser behind the check is reached. A blob that
// loads must serialise, load again and serialise to the same bytes; its
// password records are tried with a password and its challenge records with
// a response (records with many iterations are skipped to keep runs short).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/keyblob/BlobScrambler.h"
#include "crypto/keyblob/KeyBlob.h"
#include "crypto/provider/CryptoProvider.h"
#include "crypto/vlt/InternalFatFsVLTCrypto.h"
#include "crypto/vlt/PasswordSchemes.h"

static void RoundTrip(const uint8_t* data, size_t size) {
  CKeyBlob kb;
  if (!kb.Load(data, size)) return;
  QxSecureBytes first, second;
  if (!kb.Serialize(&first)) return;  // a record type the writer refuses
  CKeyBlob again;
  if (!again.Load(first.data(), first.size())) std::abort();
  if (!again.Serialize(&second) || first != second) std::abort();

  InternalFatFsVLTCrypto km(nullptr);
  if (km.Load(data, size)) {
    km.StoredFailures();
    std::vector<uint8_t> challenge;
    km.MakeChallenge(&challenge);
    static const char16_t kPassword[] = u"pw";
    QxSecureU16 pw(kPassword, kPassword + 2);
    QxSecureU8 utf8(pw.begin(), pw.end());
    for (size_t i = 0; i < km.RecordCount(); ++i) {
      const KeyRecord& r = km.Record(i);
      if ((r.type == 1 || r.type == 8) && r.pwdIterations <= 20) {
        QxSecureBytes dek;
        QxTryPasswordOnRecord(r, pw, utf8, &dek);
      }
    }
    QxSecureBytes dek;
    const uint8_t* tail = data + (size > 40 ? size - 40 : 0);
    size_t tailLen = size > 40 ? 40 : size;
    km.RecoverWithResponse(challenge.data(), challenge.size(), tail, tailLen, &dek, true);
    km.RecoverWithResponse(tail, tailLen / 2, tail, tailLen, &dek, false);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int s_ready = c_loader_Init();
  (void)s_ready;
  RoundTrip(data, size);
  std::vector<uint8_t> blob(data, data + size);
  blob.resize(size + kBlobCheckStateSize);
  QxBlobScramble(BLOB_SCRAMBLE, blob.data(), size, blob.data() + size);
  RoundTrip(blob.data(), blob.size());
  return 0;
}
