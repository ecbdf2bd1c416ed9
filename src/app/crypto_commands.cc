/*
 * Binds the crypto_* commands to the functions of the crypto library. register_crypto gives them
 * all the same shape, so a command here only takes its arguments, calls its function and turns the
 * result into JSON: text through text_or_error, success without a value through null_or_error, the
 * status and the encrypted payload through their own serializers. Typed passwords and recovery
 * keys pass through with_secret on the way.
 */
#include "app/crypto_commands.h"

#include <memory>
#include <string_view>

#include "crypto/crypto_state.h"
#include "crypto/note_crypto.h"
#include "crypto/secret_bytes.h"

namespace cairn::app {
namespace {

using StateCommand = CommandResult (*)(CommandArgs& args, crypto::CryptoState& state);

// Binds a command to its handler, which the dispatcher hands the CryptoState.
void register_crypto(Dispatcher& dispatcher, std::string_view name, StateCommand command, RecordReaders records = {}) {
  // Naming CryptoState picks the overload that checks the command's row at registration and looks
  // the state up on each call. StateCommand is a plain function pointer, so the lambdas registered
  // below must capture nothing.
  dispatcher.register_handler<crypto::CryptoState>(
      name,
      [command](CommandArgs& args, crypto::CryptoState& state, const host::AppHandle&) { return command(args, state); },
      std::move(records));
}

template <class T>
CommandResult text_or_error(Result<T> result) {
  if (!result.has_value()) return result.error();
  return ordered_json(std::move(result).value());
}

// Runs `command` on a typed secret (a password or recovery key) and wipes this copy of it afterwards.
template <class Command>
auto with_secret(std::string& secret, Command command) {
  // The command must be finished with the view when it returns, since the text behind it is wiped
  // next, and its result must not point into the secret. The secret comes in by reference, so the
  // wipe changes the caller's string and not a further copy.
  auto result = command(std::string_view(secret));
  crypto::wipe_text(secret);
  return result;
}

}  // namespace

void register_crypto_commands(Dispatcher& dispatcher) {
  register_crypto(dispatcher, "crypto_status", [](CommandArgs&, crypto::CryptoState& state) -> CommandResult {
    auto status = crypto::crypto_status(state);
    if (!status.has_value()) return status.error();
    return crypto::serialize_crypto_status(*status);
  });
  register_crypto(dispatcher, "crypto_setup", [](CommandArgs& args, crypto::CryptoState& state) -> CommandResult {
    // The text that setup returns is the command's answer; the password is already wiped when that
    // text is turned into JSON.
    return text_or_error(
        with_secret(args.text("password"), [&state](std::string_view p) { return crypto::crypto_setup(state, p); }));
  });
  register_crypto(dispatcher, "crypto_unlock", [](CommandArgs& args, crypto::CryptoState& state) -> CommandResult {
    return null_or_error(
        with_secret(args.text("password"), [&state](std::string_view p) { return crypto::crypto_unlock(state, p); }));
  });
  register_crypto(dispatcher, "crypto_unlock_with_recovery_key",
                  [](CommandArgs& args, crypto::CryptoState& state) -> CommandResult {
                    return null_or_error(with_secret(args.text("recoveryKey"), [&state](std::string_view key) {
                      return crypto::crypto_unlock_with_recovery_key(state, key);
                    }));
                  });
  register_crypto(dispatcher, "crypto_lock", [](CommandArgs&, crypto::CryptoState& state) -> CommandResult {
    return null_or_error(crypto::crypto_lock(state));
  });
  register_crypto(dispatcher, "crypto_change_password",
                  [](CommandArgs& args, crypto::CryptoState& state) -> CommandResult {
                    return null_or_error(with_secret(args.text("newPassword"), [&state](std::string_view p) {
                      return crypto::crypto_change_password(state, p);
                    }));
                  });
  register_crypto(dispatcher, "crypto_encrypt_note",
                  [](CommandArgs& args, crypto::CryptoState& state) -> CommandResult {
                    auto payload = crypto::crypto_encrypt_note(state, args.text("noteId"), args.text("plaintext"));
                    if (!payload.has_value()) return payload.error();
                    return crypto::encrypted_payload_json(*payload);
                  });
  // The reader is filed under "payload", the argument's key. Registration throws if a record
  // argument of the row has no reader under its key, so the key has to be the same in the table,
  // here and in the record call.
  register_crypto(dispatcher, "crypto_decrypt_note",
                  [](CommandArgs& args, crypto::CryptoState& state) -> CommandResult {
                    return text_or_error(crypto::crypto_decrypt_note(state, args.text("noteId"),
                                                                     args.record<crypto::EncryptedPayload>("payload")));
                  },
                  {{"payload", record_reader(crypto::parse_encrypted_payload)}});
}

}  // namespace cairn::app
