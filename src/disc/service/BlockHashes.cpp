/*
 * Hashes a byte stream in fixed blocks of kBlockBytes with a single XXH3-128 state that is
 * digested and reset at each block boundary, so the list holds one digest per block in stream
 * order. Add feeds bytes, Finish closes a trailing partial block, and Matches rehashes one block's
 * read-back bytes and compares them with the stored digest. Every method takes the same mutex, so
 * feeding and checking may run on different threads.
 */
#include "disc/service/BlockHashes.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace disc::detail {

std::unique_ptr<BlockHashes> BlockHashes::Create()
{
    XXH3_state_t* state = XXH3_createState();
    if (!state)
        return nullptr;
    XXH3_128bits_reset(state);
    // When the object cannot be allocated, the state is freed here so that nothing leaks and
    // Create returns null.
    std::unique_ptr<BlockHashes> hashes(new (std::nothrow) BlockHashes(state));
    if (!hashes)
        XXH3_freeState(state);
    return hashes;
}

BlockHashes::~BlockHashes()
{
    XXH3_freeState(m_state);
}

void BlockHashes::Add(const unsigned char* data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    m_bytes += size;
    while (size > 0) {
        // Takes only what fits in the current block, e.g. with 30000 bytes already in it and 10000
        // given, 2768 close the block and the next pass starts a new one with 7232.
        const std::size_t part = std::min(size, kBlockBytes - m_inBlock);
        XXH3_128bits_update(m_state, data, part);
        data += part;
        size -= part;
        m_inBlock += part;
        if (m_inBlock == kBlockBytes) {
            m_blocks.push_back(XXH3_128bits_digest(m_state));
            XXH3_128bits_reset(m_state);
            m_inBlock = 0;
        }
    }
}

void BlockHashes::Finish()
{
    std::lock_guard lock(m_mutex);
    if (m_inBlock == 0)
        return;
    m_blocks.push_back(XXH3_128bits_digest(m_state));
    XXH3_128bits_reset(m_state);
    m_inBlock = 0;
}

std::uint64_t BlockHashes::Bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

bool BlockHashes::Matches(std::size_t block, const unsigned char* data, std::size_t size) const
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t begin = std::uint64_t(block) * kBlockBytes;
    // The index test comes first, so the subtraction never runs past the stream's end. The last
    // block expects only what remains: with 40000 bytes, block 1 must be 7232 bytes long.
    if (block >= m_blocks.size() || size != std::min<std::uint64_t>(kBlockBytes, m_bytes - begin))
        return false;
    return XXH128_isEqual(XXH3_128bits(data, size), m_blocks[block]) != 0;
}

} // namespace disc::detail
