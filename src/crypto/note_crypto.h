#pragma once

// The eight commands of note encryption. One master key per user seals every note: it lives in plain
// only in the CryptoState slot while unlocked, and at rest only sealed twice in the envelope in the
// credential store — under a key derived from the password and under the recovery key handed out at
// setup. Each note encryption makes a fresh data key, seals the text under it and seals the data key
// under the master key, both bound to the note id; a password change re-seals only the master key.
//
// States, derived anew by each command: not configured (no envelope), locked (envelope, empty slot),
// unlocked (envelope, key in the slot). crypto_lock and the two note commands never read the store;
// no command removes the envelope. All texts follow the message language; texts of called operations
// (store, reader, base64, derivation, recovery key) pass through unchanged. Nothing is logged.
//
// Called from the main thread, one command at a time. Setup, the password unlock and the password
// change each run one Argon2id derivation (19 MiB), which the caller waits for.

#include <string>
#include <string_view>

#include "base/json_read.h"
#include "base/result.h"
#include "crypto/crypto_state.h"
#include "crypto/records.h"

namespace cairn::crypto {

struct CryptoStatus {
  bool configured = false;  // an envelope was found in the credential store
  bool unlocked = false;    // the slot holds a key
};

// {"configured":…,"unlocked":…} in that order.
ordered_json serialize_crypto_status(const CryptoStatus& status);

// The store is read before the lock, so a store or envelope failure is reported even when the lock
// is broken.
Result<CryptoStatus> crypto_status(CryptoState& state);

// Checks in order: an envelope already present, then a password under 8 characters (Unicode scalar
// values; never trimmed). Makes and stores the envelope without the lock, then puts the master key in
// the slot and returns the recovery key's 62-character text. A failed store write leaves nothing
// stored and the slot untouched.
Result<std::string> crypto_setup(CryptoState& state, std::string_view password);

// No minimum length: a short wrong password fails as damaged data.
Result<void> crypto_unlock(CryptoState& state, std::string_view password);

// Reads only the recovery members of the envelope; a missing envelope wins over a malformed key.
Result<void> crypto_unlock_with_recovery_key(CryptoState& state, std::string_view recovery_key);

Result<void> crypto_lock(CryptoState& state);

// The length check comes before everything else. Holds the lock from the slot test to the end,
// derivation and store write included; the version and recovery members are written back as read.
Result<void> crypto_change_password(CryptoState& state, std::string_view new_password);

// The note id is not validated; it goes into the associated data as its bytes, the empty id included.
Result<EncryptedPayload> crypto_encrypt_note(CryptoState& state, std::string_view note_id, std::string_view plaintext);

// The payload's version is not consulted.
Result<std::string> crypto_decrypt_note(CryptoState& state, std::string_view note_id, const EncryptedPayload& payload);

}  // namespace cairn::crypto
