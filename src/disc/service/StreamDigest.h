// The digest of a whole image stream as it leaves the service: XXH3-128 of
// every byte (a few per cent of a core at disc speeds), and MD5 as well when
// the image carries MD5 tags (the user has chosen to pay for MD5 then).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QCryptographicHash>

#include <xxhash.h>

#include "disc/service/DiscService.h"

namespace disc::detail {

class StreamDigest {
public:
    explicit StreamDigest(bool md5);
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // The next bytes of the stream, in order, from one thread at a time.
    void Add(const unsigned char* data, std::size_t size);
    // What was added so far.
    ImageDigest Result() const;

private:
    XXH3_state_t* m_state;
    std::unique_ptr<QCryptographicHash> m_md5; // null unless asked for
    std::uint64_t m_bytes = 0;
};

} // namespace disc::detail
