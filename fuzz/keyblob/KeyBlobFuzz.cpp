// Key blob loading from outside bytes. The input is taken twice: as a whole
// blob (the check state must fit), and as an unscrambled body that is
// scrambled here so that the parser behind the check is reached. A blob that
// loads must serialise, load again and serialise to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/keyblob/BlobScrambler.h"
#include "crypto/keyblob/KeyBlob.h"
#include "crypto/vlt/InternalFatFsVLTCrypto.h"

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
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RoundTrip(data, size);
  std::vector<uint8_t> blob(data, data + size);
  blob.resize(size + kBlobCheckStateSize);
  QxBlobScramble(BLOB_SCRAMBLE, blob.data(), size, blob.data() + size);
  RoundTrip(blob.data(), blob.size());
  return 0;
}
