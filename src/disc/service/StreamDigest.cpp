/*
 * Feeds each added byte to an XXH3-128 state and, when asked, to an MD5 hash. Both results come
 * out as lowercase hex together with the count of bytes added.
 */
#include "disc/service/StreamDigest.h"

#include <new>

namespace disc::detail {

StreamDigest::StreamDigest(bool md5)
    : m_state(XXH3_createState()),
      m_md5(md5 ? std::make_unique<QCryptographicHash>(QCryptographicHash::Md5) : nullptr)
{
    // XXH3_createState returns null when it cannot allocate, so a failed construction throws
    // instead of hashing into nothing.
    if (!m_state)
        throw std::bad_alloc();
    XXH3_128bits_reset(m_state);
}

StreamDigest::~StreamDigest()
{
    XXH3_freeState(m_state);
}

void StreamDigest::Add(const unsigned char* data, std::size_t size)
{
    XXH3_128bits_update(m_state, data, size);
    if (m_md5)
        m_md5->addData(QByteArrayView(data, static_cast<qsizetype>(size)));
    m_bytes += size;
}

ImageDigest StreamDigest::Result() const
{
    XXH128_canonical_t canonical;
    // The canonical form puts the 128-bit hash in big-endian byte order, so the hex text is the
    // same on any host.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state));
    ImageDigest digest;
    digest.bytes = m_bytes;
    digest.xxh128 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(canonical.digest),
                                                   sizeof canonical.digest)
                                            .toHex());
    if (m_md5)
        digest.md5 = QString::fromLatin1(m_md5->result().toHex());
    return digest;
}

} // namespace disc::detail
