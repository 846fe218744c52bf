// Opening one chunk of the streamed form with raw nonce and tag bytes (cryptography, so it
// lives beside the cipher rather than with the document records).
// KeyDerivation (key not 32 bytes), InvalidNonce (nonce not 12 bytes), or
// DecryptContent (authentication fails, tag not 16 bytes).
#pragma once

#include "utils/bytes.hpp"
#include "utils/result.hpp"

namespace brenik {

Result<Bytes> decrypt_chunk_aes_gcm(ByteView chunk, ByteView key, ByteView nonce, ByteView tag);
Result<Bytes> decrypt_chunk_chacha20(ByteView chunk, ByteView key, ByteView nonce, ByteView tag);

}  // namespace brenik
