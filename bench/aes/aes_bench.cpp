// AES-256-CBC over 512-byte sectors with per-sector IVs, in batches of 128
// sectors (64 KiB), ours next to libgcrypt doing the same work in the same
// run. Prints MiB/s and the ratios the sector layer is held to:
//   sector decryption  vs libgcrypt bulk CBC decryption      (goal >= 1.0)
//   sector encryption  vs libgcrypt per-sector CBC encryption (goal >= 2.0)
#include <gcrypt.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "crypto/aes/Aes.h"

namespace {

constexpr size_t kSectors = 128;
constexpr size_t kBytes = kSectors * kAesSectorSize;

// Seconds of this thread's processor time, so that time spent waiting for
// the processor on a busy machine does not count.
double Now() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto v = [](const FILETIME& f) { return double((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7; };
  return v(kernel) + v(user);
#else
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
}

#ifdef _WIN32
constexpr double kWindow = 0.4;  // the thread clock ticks coarsely here
#else
constexpr double kWindow = 0.1;
#endif

// Every candidate runs for a short window in each of several rounds, taking
// turns, so that load from other processes hits all of them alike; the best
// round counts. MiB/s.
std::vector<double> Measure(const std::vector<std::function<void()>>& work, int rounds = 5) {
  std::vector<double> best(work.size(), 0.0);
  for (int round = 0; round < rounds; ++round) {
    for (size_t w = 0; w < work.size(); ++w) {
      size_t iterations = 0;
      const double start = Now();
      double elapsed = 0;
      do {
        for (int i = 0; i < 8; ++i) work[w]();
        iterations += 8;
        elapsed = Now() - start;
      } while (elapsed < kWindow);
      const double mibs = double(iterations) * kBytes / elapsed / (1024.0 * 1024.0);
      if (mibs > best[w]) best[w] = mibs;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--portable")) AesSelectImplementation(AesImpl::Portable);
    if (!std::strcmp(a, "--aesni")) AesSelectImplementation(AesImpl::AesNi);
    if (!std::strcmp(a, "--vaes")) AesSelectImplementation(AesImpl::Vaes);
    if (!std::strcmp(a, "--vaes512")) AesSelectImplementation(AesImpl::Vaes512);
  }
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 11 + 3);
  AesKeySchedule ks;
  AesSetKey(key, 32, kAesDirEncrypt | kAesDirDecrypt, &ks);
  std::vector<uint8_t> buf(kBytes), ivs(kSectors * 16);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7);
  auto* iv = reinterpret_cast<uint8_t(*)[16]>(ivs.data());
  const uint64_t position = 0x100000;
  AesSectorIvs(&ks, position, kSectors, iv);

  gcry_cipher_hd_t cbc;
  gcry_cipher_open(&cbc, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 0);
  gcry_cipher_setkey(cbc, key, 32);

  // Sanity: both sides agree on the data before anything is timed.
  {
    std::vector<uint8_t> a(buf), b(buf);
    AesEncryptSectorsAt(&ks, a.data(), a.data(), kSectors, position);
    for (size_t s = 0; s < kSectors; ++s) {
      gcry_cipher_setiv(cbc, iv[s], 16);
      gcry_cipher_encrypt(cbc, b.data() + s * 512, 512, nullptr, 0);
    }
    if (a != b) {
      std::fprintf(stderr, "mismatch between our sector encryption and libgcrypt\n");
      return 1;
    }
  }

  const std::vector<double> r = Measure({
      [&] { AesDecryptSectorsAt(&ks, buf.data(), buf.data(), kSectors, position); },
      [&] { AesCbcDecryptSectors(&ks, buf.data(), buf.data(), kSectors, iv); },
      [&] {
        gcry_cipher_setiv(cbc, iv[0], 16);
        gcry_cipher_decrypt(cbc, buf.data(), kBytes, nullptr, 0);
      },
      [&] {
        for (size_t s = 0; s < kSectors; ++s) {
          gcry_cipher_setiv(cbc, iv[s], 16);
          gcry_cipher_decrypt(cbc, buf.data() + s * 512, 512, nullptr, 0);
        }
      },
      [&] { AesEncryptSectorsAt(&ks, buf.data(), buf.data(), kSectors, position); },
      [&] { AesCbcEncryptSectors(&ks, buf.data(), buf.data(), kSectors, iv); },
      [&] {
        for (size_t s = 0; s < kSectors; ++s) {
          gcry_cipher_setiv(cbc, iv[s], 16);
          gcry_cipher_encrypt(cbc, buf.data() + s * 512, 512, nullptr, 0);
        }
      },
  });
  const double oursDecAt = r[0], oursDec = r[1], gcryBulkDec = r[2], gcrySectorDec = r[3];
  const double oursEncAt = r[4], oursEnc = r[5], gcrySectorEnc = r[6];
  gcry_cipher_close(cbc);

  std::printf("AES-256-CBC, 512-byte sectors, batches of %zu sectors; our implementation: %s; libgcrypt %s\n",
              kSectors, AesImplementationName(AesCurrentImplementation()), gcry_check_version(nullptr));
  std::printf("  %-58s %9.1f MiB/s\n", "ours: sector decryption incl. IVs (AesDecryptSectorsAt)", oursDecAt);
  std::printf("  %-58s %9.1f MiB/s\n", "ours: sector decryption, IVs given (AesCbcDecryptSectors)", oursDec);
  std::printf("  %-58s %9.1f MiB/s\n", "libgcrypt: bulk CBC decryption of the whole batch", gcryBulkDec);
  std::printf("  %-58s %9.1f MiB/s\n", "libgcrypt: per-sector CBC decryption", gcrySectorDec);
  std::printf("  %-58s %9.1f MiB/s\n", "ours: sector encryption incl. IVs (AesEncryptSectorsAt)", oursEncAt);
  std::printf("  %-58s %9.1f MiB/s\n", "ours: sector encryption, IVs given (AesCbcEncryptSectors)", oursEnc);
  std::printf("  %-58s %9.1f MiB/s\n", "libgcrypt: per-sector CBC encryption", gcrySectorEnc);
  std::printf("ratios:\n");
  std::printf("  decrypt incl. IVs / libgcrypt bulk decrypt       = %.2f  (goal >= 1.00)\n", oursDecAt / gcryBulkDec);
  std::printf("  decrypt, IVs given / libgcrypt bulk decrypt      = %.2f\n", oursDec / gcryBulkDec);
  std::printf("  encrypt incl. IVs / libgcrypt per-sector encrypt = %.2f  (goal >= 2.00)\n", oursEncAt / gcrySectorEnc);
  std::printf("  encrypt, IVs given / libgcrypt per-sector encrypt = %.2f\n", oursEnc / gcrySectorEnc);
  return 0;
}
