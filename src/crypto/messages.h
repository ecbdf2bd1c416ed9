#pragma once

// The texts of note encryption. Unlike the texts of backups, drawings and documents these follow
// the message language: each is a Danish/English pair. The dash in the "locked" texts is U+2014 with
// a space on each side; the quotes in the "already set up" texts are plain ASCII. Texts that carry a
// reason are joined to it as "text: reason".

#include "base/language.h"
#include "base/result.h"

namespace cairn::crypto {

inline constexpr BilingualText kAlreadySetUpText{
    .danish = "Kryptering er allerede sat op. Brug \"skift adgangskode\" i stedet.",
    .english = "Encryption is already set up. Use \"Change password\" instead."};
inline constexpr BilingualText kPasswordTooShortText{.danish = "Adgangskoden skal være mindst 8 tegn.",
                                                     .english = "The password must be at least 8 characters."};
inline constexpr BilingualText kNotSetUpText{.danish = "Kryptering er ikke sat op endnu.",
                                             .english = "Encryption isn't set up yet."};
inline constexpr BilingualText kLockedChangePasswordText{.danish = "Låst — lås op før du skifter adgangskode.",
                                                         .english = "Locked — unlock before you change the password."};
inline constexpr BilingualText kLockedEncryptText{.danish = "Låst — lås op før du krypterer en note.",
                                                  .english = "Locked — unlock before you encrypt a note."};
inline constexpr BilingualText kLockedDecryptText{.danish = "Låst — lås op før du åbner en krypteret note.",
                                                  .english = "Locked — unlock before you open an encrypted note."};
inline constexpr BilingualText kLockPoisonedText{.danish = "Intern fejl (lock poisoned).",
                                                 .english = "Internal error (lock poisoned)."};
inline constexpr BilingualText kInternalKeyText{.danish = "Intern nøgle-fejl.", .english = "Internal key error."};
inline constexpr BilingualText kInvalidPlaintextText{.danish = "Dekrypteret indhold var ikke gyldig tekst",
                                                     .english = "Decrypted content wasn't valid text"};

// Key derivation and sealing.
inline constexpr BilingualText kKeyDerivationFailedText{.danish = "Nøgle-udledning fejlede",
                                                        .english = "Key derivation failed"};
inline constexpr BilingualText kEncryptionFailedText{.danish = "Kryptering fejlede.", .english = "Encryption failed."};
inline constexpr BilingualText kDamagedDataText{.danish = "Forkert adgangskode, eller dataene er beskadiget.",
                                                .english = "Wrong password, or the data is damaged."};

// Stored records.
inline constexpr BilingualText kInvalidBase64Text{.danish = "Ugyldig base64-data", .english = "Invalid base64 data"};

// The recovery key.
inline constexpr BilingualText kRecoveryKeyCharacterText{.danish = "Ugyldigt tegn i recovery-nøglen.",
                                                         .english = "Invalid character in the recovery key."};
inline constexpr BilingualText kRecoveryKeyLengthText{.danish = "Ugyldig recovery-nøgle (forkert længde).",
                                                      .english = "Invalid recovery key (wrong length)."};

// The text in the current message language, as a failure.
inline Error localized_error(const BilingualText& text) { return Error{std::string(localized(text))}; }

// "text: reason" with the text in the current message language.
inline Error localized_error(const BilingualText& text, const Error& reason) {
  return with_cause(localized(text), reason);
}

}  // namespace cairn::crypto
