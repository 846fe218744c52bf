/*
 * Derives a chunk's nonce from the base and the chunk's position alone, so no nonce has to be
 * stored per chunk.
 */
#include "models/brenik_crypto_config.hpp"

namespace brenik {

Bytes calculate_chunk_nonce_bytes(ByteView base_nonce, std::uint32_t chunk_index) {
    Bytes nonce(base_nonce.begin(), base_nonce.end());
    // With a 12-byte base p is 8, and index 258 writes 0, 0, 1, 2 into bytes 8 to 11.
    const std::size_t p = nonce.size() >= 4 ? nonce.size() - 4 : 0;
    const std::uint8_t index_bytes[4] = {
        static_cast<std::uint8_t>(chunk_index >> 24), static_cast<std::uint8_t>(chunk_index >> 16),
        static_cast<std::uint8_t>(chunk_index >> 8), static_cast<std::uint8_t>(chunk_index)};
    for (std::size_t k = 0; k < 4 && p + k < nonce.size(); ++k) nonce[p + k] = index_bytes[k];
    return nonce;
}

}  // namespace brenik
