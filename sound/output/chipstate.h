// Images of the sound engines' records for the emulation state files.
//
// An engine lists its fields once, in a function template over a visitor; the writer below
// stores them one after the other, little-endian, and the reader fills a record from such an
// image. The image therefore does not depend on the compiler's layout of the record (padding,
// pointer sizes), and an engine that grows a field changes its image size, which the state
// file's section length shows. Only integer fields and arrays of them are visited; pointers and
// values that follow from the chip's clock and rate are left to the engine.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct ChipStateWriter {
    uint8_t* out = nullptr; // none: only measures
    size_t size = 0;

    template <std::integral T> void operator()(const T& value) {
        using U = std::make_unsigned_t<T>;
        const U v = static_cast<U>(value);
        if (out)
            for (size_t i = 0; i < sizeof(T); i++)
                out[size + i] = static_cast<uint8_t>(v >> (8 * i));
        size += sizeof(T);
    }
    template <class T, size_t N> void operator()(const T (&values)[N]) {
        for (const T& v : values) (*this)(v);
    }
    // A buffer the record points to (sample memory), byte for byte.
    void Raw(const uint8_t* bytes, size_t n) {
        if (out && n) std::memcpy(out + size, bytes, n);
        size += n;
    }
};

struct ChipStateReader {
    const uint8_t* in = nullptr;
    size_t size = 0;
    size_t at = 0;
    bool ok = true; // false once a field ran past the end

    template <std::integral T> void operator()(T& value) {
        if (!ok || size - at < sizeof(T)) {
            ok = false;
            return;
        }
        using U = std::make_unsigned_t<T>;
        U v = 0;
        for (size_t i = 0; i < sizeof(T); i++) v = static_cast<U>(v | U(in[at + i]) << (8 * i));
        value = static_cast<T>(v);
        at += sizeof(T);
    }
    template <class T, size_t N> void operator()(T (&values)[N]) {
        for (T& v : values) (*this)(v);
    }
    void Raw(uint8_t* bytes, size_t n) {
        if (!ok || size - at < n) {
            ok = false;
            return;
        }
        if (n) std::memcpy(bytes, in + at, n);
        at += n;
    }
    // The whole image was read, to its last byte.
    bool Complete() const { return ok && at == size; }
};
