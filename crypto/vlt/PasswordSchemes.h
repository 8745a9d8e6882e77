// Turning a password into the data key of one key record, and making a new
// record for a password:
//  - current scheme (record names a hash): PBKDF2 key, HMAC check value,
//    RFC 3394 key wrap of the data key;
//  - legacy scheme (no hash named): SHA-1 stretch, AES-128-CBC check block
//    and the data key AES-128-CBC encrypted after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/keyblob/KeyRecord.h"
#include "crypto/keyblob/SecureBytes.h"

enum ERecordTry {
  RECORD_TRY_OPENED = 0,       // the data key is in *dek
  RECORD_TRY_WRONG = 1,        // the password does not fit the record
  RECORD_TRY_UNUSABLE = 2,     // the check fits but the key does not come out
};

// UTF-16 to UTF-8 into a buffer that is wiped when freed (lone surrogates
// become U+FFFD).
void QxPasswordToUtf8(const QxSecureU16& password, QxSecureU8* utf8);

// Tries a password on a record of type 1 or 8.
ERecordTry QxTryPasswordOnRecord(const KeyRecord& record, const QxSecureU16& password, const QxSecureU8& utf8,
                                 QxSecureBytes* dek);

// Makes a password record from a template (type, HashAlgo, pwdIterations,
// keyID, account fields): random salts, check value and wrapped data key.
// An empty HashAlgo makes a legacy record.
bool QxMakePasswordRecord(const KeyRecord& tmpl, const QxSecureU16& password, const QxSecureU8& utf8,
                          const uint8_t* dek, size_t dekLength, KeyRecord* record);

// The template of records the system makes: "SHA-256", 10000 iterations.
KeyRecord QxDefaultPasswordTemplate(int32_t type);

// Equal length and bytes, in time that does not depend on the bytes.
bool QxConstantTimeEqual(const uint8_t* a, size_t aLen, const uint8_t* b, size_t bLen);
