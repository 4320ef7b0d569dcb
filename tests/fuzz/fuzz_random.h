// The seeded randomness of the fuzz cases: a small generator that is the same on every host,
// random bytes, and the changes that damaged files show.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

// splitmix64: small, fast and the same on every host.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
    template <class T, size_t N> const T& Pick(const T (&a)[N]) { return a[Below(N)]; }
};

inline void FillRandom(Rng& r, uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v = r.Next();
        std::memcpy(p + i, &v, 8);
    }
    for (; i < n; i++) p[i] = r.Byte();
}

inline std::vector<uint8_t> RandomBytes(Rng& r, size_t n) {
    std::vector<uint8_t> v(n);
    FillRandom(r, v.data(), n);
    return v;
}

// A few changes of the kinds that damaged files show: flipped bits, bytes set to edge values,
// runs overwritten, cut out or repeated, and a shorter or longer end.
inline void Mutate(Rng& r, std::vector<uint8_t>& d, size_t keepPrefix = 0) {
    static const uint8_t Edge[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x10, 0x20, 0x40, 0x3F};
    const int changes = 1 + static_cast<int>(r.Below(8));
    for (int c = 0; c < changes; c++) {
        const size_t lo = std::min(keepPrefix, d.size());
        const size_t span = d.size() - lo;
        switch (r.Below(8)) {
        case 0:
        case 1:
            if (span) d[lo + r.Below(static_cast<uint32_t>(span))] ^= 1 << r.Below(8);
            break;
        case 2:
        case 3:
            if (span) d[lo + r.Below(static_cast<uint32_t>(span))] = r.Pick(Edge);
            break;
        case 4:
            if (span) {
                size_t at = lo + r.Below(static_cast<uint32_t>(span));
                size_t n = std::min<size_t>(d.size() - at, 1 + r.Below(64));
                FillRandom(r, d.data() + at, n);
            }
            break;
        case 5:
            if (span) {
                size_t at = lo + r.Below(static_cast<uint32_t>(span));
                size_t n = std::min<size_t>(d.size() - at, 1 + r.Below(4096));
                d.erase(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
            }
            break;
        case 6:
            if (span) d.resize(lo + r.Below(static_cast<uint32_t>(span) + 1));
            break;
        case 7: {
            std::vector<uint8_t> more = RandomBytes(r, r.Below(4096));
            d.insert(d.end(), more.begin(), more.end());
            break;
        }
        }
    }
}

} // namespace fuzz
