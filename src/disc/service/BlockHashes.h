// What a write handed to the drive, kept as one XXH3-128 hash per block so
// that what the medium gives back can be compared with it block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <xxhash.h>

namespace disc::detail {

class BlockHashes {
public:
    // 16 sectors: a DVD's error-correction block, and small enough that a
    // mismatch points close to the bad sector. 16 bytes of hash per 32 KiB
    // keep even a 50 GB disc's list under 25 MB.
    static constexpr std::size_t kSectorBytes = 2048;
    static constexpr std::size_t kBlockSectors = 16;
    static constexpr std::size_t kBlockBytes = kSectorBytes * kBlockSectors;

    // Null when memory runs out.
    static std::unique_ptr<BlockHashes> Create();
    ~BlockHashes();
    BlockHashes(const BlockHashes&) = delete;
    BlockHashes& operator=(const BlockHashes&) = delete;

    // The next bytes of the stream, in order; called on libburn's writing thread.
    void Add(const unsigned char* data, std::size_t size);
    // Hashes the last block when the stream did not end on a block boundary.
    void Finish();

    std::uint64_t Bytes() const;
    std::uint64_t Sectors() const { return (Bytes() + kSectorBytes - 1) / kSectorBytes; }
    // Whether the bytes read back for a block are the ones handed over; data
    // holds the whole block (the last one may be shorter).
    bool Matches(std::size_t block, const unsigned char* data, std::size_t size) const;

private:
    explicit BlockHashes(XXH3_state_t* state) : m_state(state) {}

    mutable std::mutex m_mutex; // the stream is hashed on libburn's thread, checked on the writer's
    XXH3_state_t* m_state;
    std::vector<XXH128_hash_t> m_blocks;
    std::size_t m_inBlock = 0; // bytes of the current block hashed so far
    std::uint64_t m_bytes = 0;
};

} // namespace disc::detail
