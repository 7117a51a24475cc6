#pragma once
// The program's own light scrambling of short messages under a key, with a CRC-16 inside.
// Pipe and link frames, old stored secrets and backup archives share this byte format, so it
// must stay byte-exact between every program that speaks it.

#include <cstddef>
#include <cstdint>

using uchar = unsigned char;
using uint = unsigned int;

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final XOR.
// 0xFFFF for len 0.
uint16_t crc16_ccitt(const char* data, uint len);

// One keyed scrambling context. Not shared between threads; the result pointers point into
// the context and stay valid until its next use.
class ScrambleContext
{
public:
    static constexpr size_t maxKeyText = 24; // [bytes]

    ScrambleContext() = default;
    ~ScrambleContext() { release(); }
    ScrambleContext(const ScrambleContext&) = delete;
    ScrambleContext& operator=(const ScrambleContext&) = delete;

    // Key text = the base64 text of the bytes, cut to 24 characters; past 18 bytes the last
    // one or two characters become '=' as the full text would end.
    void setKey(const uchar* key, size_t length);
    // Key text = the first 24 bytes of a zero-terminated text (a typed password).
    void setKeyText(const char* text);
    bool hasKey() const { return m_keyLength != 0 && m_key[0] != 0; }
    const char* keyText() const { return m_key; }
    size_t keyLength() const { return m_keyLength; }

    // Work buffer of n bytes (+1 for a terminating zero); true when n != 0 and a buffer exists.
    bool reserve(uint n);
    void release();

    // The len + 4 scrambled bytes, or null without key, data or length.
    const uchar* scramble(const uchar* data, uint len);
    // True when data is in the scrambled form and its CRC matches; the len - 4 plain bytes
    // (and a zero) are then in data().
    bool unscramble(const char* data, uint len);

    const uchar* data() const { return m_work; }
    uint length() const { return m_workLength; } // [bytes]

private:
    uchar keyByte(size_t j) const { return j < m_keyLength ? uchar(m_key[j]) : 0; }

    uchar* m_work = nullptr;
    uint m_workLength = 0; // [bytes]
    char m_key[maxKeyText + 1] = {};
    size_t m_keyLength = 0; // [bytes]
};
