// Checksum benchmark: what hashing the image on its way to the drive costs.
// 1 GiB of data is fed in 2048-byte pieces, as libburn takes it from its
// source, to the writer's own block hashes (XXH3-128 per 16 sectors) and to
// other hashes one could use: XXH3-128 and XXH3-64 over the whole stream, and
// MD5, SHA-1, SHA-256 and BLAKE2b-256 from Qt. Each is run three times,
// alternating; the best time counts. Prints the throughput of each and the
// share of a 300 MB/s write that it would take on one core.
//
//   bench_checksum
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCryptographicHash>

#include <xxhash.h>

#include "BenchTiming.h"
#include "disc/service/BlockHashes.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr std::size_t kPiece = 2048;
constexpr std::size_t kBufferBytes = 64u << 20;
constexpr int kPasses = 16; // 1 GiB in all
constexpr double kWriteMegabytesPerSecond = 300;

struct Candidate {
    const char* name;
    // Hashes the buffer in pieces, kPasses times over, as one stream.
    std::function<void(const std::vector<unsigned char>&)> run;
    double best = 1e9;
};

template <typename Feed> void Feed16(const std::vector<unsigned char>& data, Feed feed)
{
    for (int pass = 0; pass < kPasses; ++pass) {
        for (std::size_t at = 0; at < data.size(); at += kPiece)
            feed(data.data() + at);
    }
}

void QtHash(QCryptographicHash::Algorithm algorithm, const std::vector<unsigned char>& data)
{
    QCryptographicHash hash(algorithm);
    Feed16(data, [&](const unsigned char* piece) {
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(piece), kPiece));
    });
    volatile char sink = hash.result().at(0);
    (void)sink;
}

} // namespace

int main()
{
    std::vector<unsigned char> data(kBufferBytes);
    std::uint32_t state = 2463534242u;
    for (unsigned char& byte : data) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }

    std::vector<Candidate> candidates = {
        {"block hashes (XXH3-128 per 16 sectors, the writer's)",
         [](const std::vector<unsigned char>& bytes) {
             const auto hashes = disc::detail::BlockHashes::Create();
             Feed16(bytes, [&](const unsigned char* piece) { hashes->Add(piece, kPiece); });
             hashes->Finish();
         }},
        {"XXH3-128 over the stream",
         [](const std::vector<unsigned char>& bytes) {
             XXH3_state_t* hash = XXH3_createState();
             XXH3_128bits_reset(hash);
             Feed16(bytes, [&](const unsigned char* piece) { XXH3_128bits_update(hash, piece, kPiece); });
             volatile auto sink = XXH3_128bits_digest(hash).low64;
             (void)sink;
             XXH3_freeState(hash);
         }},
        {"XXH3-64 over the stream",
         [](const std::vector<unsigned char>& bytes) {
             XXH3_state_t* hash = XXH3_createState();
             XXH3_64bits_reset(hash);
             Feed16(bytes, [&](const unsigned char* piece) { XXH3_64bits_update(hash, piece, kPiece); });
             volatile auto sink = XXH3_64bits_digest(hash);
             (void)sink;
             XXH3_freeState(hash);
         }},
        {"MD5 (Qt)", [](const std::vector<unsigned char>& bytes) { QtHash(QCryptographicHash::Md5, bytes); }},
        {"SHA-1 (Qt)", [](const std::vector<unsigned char>& bytes) { QtHash(QCryptographicHash::Sha1, bytes); }},
        {"SHA-256 (Qt)", [](const std::vector<unsigned char>& bytes) { QtHash(QCryptographicHash::Sha256, bytes); }},
        {"BLAKE2b-256 (Qt)",
         [](const std::vector<unsigned char>& bytes) { QtHash(QCryptographicHash::Blake2b_256, bytes); }},
    };

    for (int round = 0; round < 3; ++round) {
        for (Candidate& candidate : candidates) {
            const Clock::time_point start = Clock::now();
            candidate.run(data);
            candidate.best = std::min(candidate.best, Seconds(Clock::now() - start));
        }
    }
    const double megabytes = double(kBufferBytes) * kPasses / 1e6;
    std::printf("%.0f MB in %zu-byte pieces, best of 3 rounds:\n", megabytes, kPiece);
    for (const Candidate& candidate : candidates) {
        const double rate = megabytes / candidate.best;
        std::printf("  %-55s %7.0f MB/s  %5.1f %% of one core at a %.0f MB/s write\n", candidate.name, rate,
                    100 * kWriteMegabytesPerSecond / rate, kWriteMegabytesPerSecond);
    }
    return 0;
}
