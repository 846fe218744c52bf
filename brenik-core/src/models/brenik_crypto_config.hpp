// The per-chunk nonce of the streamed form.
#pragma once

#include <cstdint>

#include "utils/bytes.hpp"

namespace brenik {

// A copy of the base nonce whose last four bytes are overwritten with the chunk
// index, big-endian. Shorter bases take only the index's leading bytes; an empty
// base stays empty. Only the first 8 bytes of a 12-byte base survive.
Bytes calculate_chunk_nonce_bytes(ByteView base_nonce, std::uint32_t chunk_index);

}  // namespace brenik
