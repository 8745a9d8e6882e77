// Test helper: writes the decrypted volume of a medium to a plain image file,
// so that fsck.fat and mtools can judge what the tool wrote; with --encrypt
// it writes a plain image back into the medium's volume (fixtures with
// directory entries no tool would make).
//   qvf_test_decrypt MEDIUM OUT.img PASSWORD-FILE
//   qvf_test_decrypt --encrypt MEDIUM IN.img PASSWORD-FILE
#include <cstdio>
#include <string>
#include <vector>

#include "media/DVRemIO.h"
#include "media/PlainImageDevice.h"
#include "platform/Utf.h"
#include "tools/MediumAccess.h"
#include "tools/PasswordSource.h"
#include "volume/Volume.h"

int main(int argc, char** argv) {
  const bool encrypt = argc == 5 && std::string(argv[1]) == "--encrypt";
  if (encrypt) {
    ++argv;
    --argc;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: qvf_test_decrypt [--encrypt] MEDIUM IMAGE PASSWORD-FILE\n");
    return 2;
  }
  std::string reason;
  if (!CPasswordSource::Configure(EPasswordMode::File, argv[3], &reason)) {
    std::fprintf(stderr, "%s: %s\n", argv[3], reason.c_str());
    return 1;
  }
  SVolumeRequest req;
  req.location = Utf8ToUtf16(argv[1]);
  req.readOnly = !encrypt;
  req.wantWrite = encrypt;
  req.fallBackToReadOnly = !encrypt;
  SVolumeFailure why;
  std::unique_ptr<CMediumContainer> c;
  bool ro = false;
  uint32_t status = CMediumContainer::Open(req, &c, &why);
  if (status == FS_STATUS_SUCCESS) status = c->Unlock(&CPasswordSource::Callback, &ro);
  if (status != FS_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", argv[1], QxDescribeFailure(status, why).c_str());
    return 1;
  }
  DVRemIO* io = c->Device();
  uint64_t size = io->GetVolumeSize();
  if (encrypt) {
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in) {
      std::fprintf(stderr, "%s: cannot open\n", argv[2]);
      return 1;
    }
    std::vector<uint8_t> buf(1u << 20);
    for (uint64_t at = 0; at < size;) {
      uint32_t n = uint32_t(size - at < buf.size() ? size - at : buf.size());
      if (std::fread(buf.data(), 1, n, in) != n || !io->WriteSectors(&at, n, buf.data())) {
        std::fprintf(stderr, "read or write failed at %llu\n", static_cast<unsigned long long>(at));
        std::fclose(in);
        return 1;
      }
      at += n;
    }
    std::fclose(in);
    return io->Flush() ? 0 : 1;
  }
  CPlainImageDevice out;
  if (!out.Create(Utf8ToUtf16(argv[2]), size)) {
    std::fprintf(stderr, "%s: cannot create\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> buf(1u << 20);
  for (uint64_t at = 0; at < size;) {
    uint32_t n = uint32_t(size - at < buf.size() ? size - at : buf.size());
    if (!io->ReadSectors(&at, n, buf.data()) || !out.WriteSectors(&at, n, buf.data())) {
      std::fprintf(stderr, "read or write failed at %llu\n", static_cast<unsigned long long>(at));
      return 1;
    }
    at += n;
  }
  out.Flush();
  return 0;
}
