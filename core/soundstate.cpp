#include "core/soundstate.h"

#include <cstdlib>
#include <cstring>

#include "sound/opll/opll.h"
#include "sound/output/sound.h"
#include "sound/psg/psg.h"
#include "sound/scc/scc.h"
#include "sound/y8950/y8950.h"

namespace {

constexpr const uint8_t* MAGIC = SOUND_BLOCK_MAGIC;
constexpr uint16_t BLOCK_VERSION = 1;

// One engine's section: its tag, the image version written and the oldest one still read, and
// its image functions on the machine's instance (false from `present` when the engine is
// absent), each for an image of a version in that range (`save` with none only measures).
struct ChipSection {
    char tag[4];
    uint16_t version;
    uint16_t oldest;
    bool (*present)(const SoundChips&);
    size_t (*save)(const SoundChips&, uint8_t*, uint16_t version);
    bool (*load)(SoundChips&, const uint8_t*, size_t, uint16_t version);
};

const ChipSection SECTIONS[] = {
    {{'P', 'S', 'G', ' '},
     1,
     1,
     [](const SoundChips& s) { return s.psg != nullptr; },
     [](const SoundChips& s, uint8_t* out, uint16_t) { return PsgSaveState(*s.psg, out); },
     [](SoundChips& s, const uint8_t* in, size_t n, uint16_t) {
         return PsgLoadState(*s.psg, in, n);
     }},
    // Version 2 adds the dividers the channels play at.
    {{'S', 'C', 'C', ' '},
     SCC_STATE_VERSION,
     1,
     [](const SoundChips& s) { return s.scc != nullptr; },
     [](const SoundChips& s, uint8_t* out, uint16_t v) { return SccSaveState(*s.scc, out, v); },
     [](SoundChips& s, const uint8_t* in, size_t n, uint16_t v) {
         return SccLoadState(*s.scc, in, n, v);
     }},
    {{'O', 'P', 'L', 'L'},
     1,
     1,
     [](const SoundChips& s) { return s.opll != nullptr; },
     [](const SoundChips& s, uint8_t* out, uint16_t) { return OpllSaveState(*s.opll, out); },
     [](SoundChips& s, const uint8_t* in, size_t n, uint16_t) {
         return OpllLoadState(*s.opll, in, n);
     }},
    {{'Y', '8', '9', '5'},
     1,
     1,
     [](const SoundChips& s) { return s.audio != nullptr; },
     [](const SoundChips& s, uint8_t* out, uint16_t) { return Y8950SaveState(*s.audio, out); },
     [](SoundChips& s, const uint8_t* in, size_t n, uint16_t) {
         return Y8950LoadState(*s.audio, in, n);
     }},
};

void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    return Get16(p) | uint32_t(Get16(p + 2)) << 16;
}

// The section of the program that a section header names, or none (unknown tag, or a version
// it does not read).
const ChipSection* Known(const uint8_t* header) {
    const uint16_t version = Get16(header + 4);
    for (const ChipSection& c : SECTIONS)
        if (std::memcmp(header, c.tag, 4) == 0 && version >= c.oldest && version <= c.version)
            return &c;
    return nullptr;
}

// Walks the sections, calling `each`(known section or none, its version, image, image size) for
// every one; false when a section runs past the block or the block is not filled exactly.
template <class F> bool WalkSections(const uint8_t* p, size_t size, uint16_t count, F each) {
    size_t at = 0;
    for (uint16_t i = 0; i < count; i++) {
        if (size - at < SOUND_SECTION_HEADER) return false;
        const uint32_t length = Get32(p + at + 8);
        if (size - at - SOUND_SECTION_HEADER < length) return false;
        if (!each(Known(p + at), Get16(p + at + 4), p + at + SOUND_SECTION_HEADER, size_t(length)))
            return false;
        at += SOUND_SECTION_HEADER + length;
    }
    return at == size;
}

// The block written to out (none: only measured), the sound lock held by the caller.
size_t WriteBlockLocked(const SoundChips& sound, uint8_t* out) {
    size_t size = SOUND_BLOCK_HEADER;
    uint16_t count = 0;
    for (const ChipSection& c : SECTIONS) {
        if (!c.present(sound)) continue;
        size += SOUND_SECTION_HEADER + c.save(sound, nullptr, c.version);
        count++;
    }
    if (count == 0) return 0;
    if (!out) return size;
    std::memcpy(out, MAGIC, 4);
    Put16(out + 4, BLOCK_VERSION);
    Put16(out + 6, count);
    Put32(out + 8, static_cast<uint32_t>(size - SOUND_BLOCK_HEADER));
    uint8_t* p = out + SOUND_BLOCK_HEADER;
    for (const ChipSection& c : SECTIONS) {
        if (!c.present(sound)) continue;
        std::memcpy(p, c.tag, 4);
        Put16(p + 4, c.version);
        Put16(p + 6, 0);
        const size_t n = c.save(sound, p + SOUND_SECTION_HEADER, c.version);
        Put32(p + 8, static_cast<uint32_t>(n));
        p += SOUND_SECTION_HEADER + n;
    }
    return size;
}

} // namespace

size_t WriteSoundBlock(SoundChips& sound, uint8_t* out) {
    SoundLockGuard guard(sound);
    return WriteBlockLocked(sound, out);
}

uint8_t* BuildSoundBlock(SoundChips& sound, size_t& size) {
    // The lock is held across measuring and writing, so that the size cannot change between.
    SoundLockGuard guard(sound);
    size = WriteBlockLocked(sound, nullptr);
    if (size == 0) return nullptr;
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (!block) {
        size = 1;
        return nullptr;
    }
    WriteBlockLocked(sound, block);
    return block;
}

bool CheckSoundBlock(SoundChips& sound, const uint8_t* block, size_t size) {
    if (size < SOUND_BLOCK_HEADER || std::memcmp(block, MAGIC, 4) != 0) return false;
    if (Get32(block + 8) != size - SOUND_BLOCK_HEADER) return false;
    if (Get16(block + 4) != BLOCK_VERSION) return true; // a later framing: nothing here reads it
    SoundLockGuard guard(sound);
    return WalkSections(block + SOUND_BLOCK_HEADER, size - SOUND_BLOCK_HEADER, Get16(block + 6),
                        [&](const ChipSection* c, uint16_t version, const uint8_t*, size_t n) {
                            return !c || !c->present(sound) ||
                                   c->save(sound, nullptr, version) == n;
                        });
}

void ApplySoundBlock(SoundChips& sound, const uint8_t* block, size_t size) {
    if (Get16(block + 4) != BLOCK_VERSION) return;
    SoundLockGuard guard(sound);
    WalkSections(block + SOUND_BLOCK_HEADER, size - SOUND_BLOCK_HEADER, Get16(block + 6),
                 [&](const ChipSection* c, uint16_t version, const uint8_t* image, size_t n) {
                     if (c && c->present(sound)) c->load(sound, image, n, version);
                     return true;
                 });
}
