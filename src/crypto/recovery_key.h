#pragma once

// The recovery key's text form: the 32 key bytes as 52 symbols of Crockford's base32 alphabet
// ("0123456789ABCDEFGHJKMNPQRSTVWXYZ", five bits a symbol, most significant bit first), written in
// ten groups of five and one of two joined by "-", 62 characters. The 52nd symbol carries the last
// bit and four zero bits, so it is always "0" or "G". No check symbol, no prefix. Pure; any thread.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/secret_bytes.h"

namespace cairn::crypto {

// Encodes any byte string by the rule above; the three bytes of "abc" give "C5H66".
std::string format_recovery_key(std::span<const unsigned char> bytes);

// Consecutive runs of `size` symbols, the last one shorter when the count is not a multiple.
std::vector<std::string> group_recovery_symbols(std::string_view symbols, std::size_t size);

// Drops every "-" and every White_Space character wherever it stands; everything else stays in order.
std::string normalize_recovery_key_input(std::string_view text);

// Reads a normalised text: full Unicode upper-casing ("ß" becomes "SS"), then every character must be
// an alphabet symbol — I, L, O and U are refused, not read as 1, 1, 0 and V — and only then must the
// symbols make exactly 32 bytes. Leftover bits are dropped untested.
Result<Key32> decode_recovery_key(std::string_view text);

}  // namespace cairn::crypto
