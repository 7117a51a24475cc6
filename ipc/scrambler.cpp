/*
 * Scrambles short byte strings by XOR with a repeating key text, mixing each output byte with the
 * one before it, and checks a CRC-16 on the way back. A key must be set before either direction
 * works. Both directions write to the same work buffer, so each result replaces the last.
 */
#include "ipc/scrambler.h"

#include <QRandomGenerator>

#include <cstdlib>
#include <cstring>

uint16_t crc16_ccitt(const char* data, uint len)
{
    uint16_t crc = 0xFFFF;
    for (uint i = 0; i < len; ++i) {
        // The CRC runs from the top bit down, so each byte enters in the high half of the
        // register. The text 123456789 gives 0x29B1.
        crc ^= uint16_t(uchar(data[i])) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

void ScrambleContext::setKey(const uchar* key, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::memset(m_key, 0, sizeof m_key);
    m_keyLength = 0;
    if (!key || length == 0)
        return;
    // Only the first 18 bytes can reach the 24 characters that are kept.
    size_t out = 0;
    for (size_t i = 0; i < length && out < maxKeyText; i += 3) {
        const uint32_t b0 = key[i];
        const uint32_t b1 = i + 1 < length ? key[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? key[i + 2] : 0;
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        m_key[out++] = alphabet[(triple >> 18) & 63];
        m_key[out++] = alphabet[(triple >> 12) & 63];
        m_key[out++] = i + 1 < length ? alphabet[(triple >> 6) & 63] : '=';
        m_key[out++] = i + 2 < length ? alphabet[triple & 63] : '=';
    }
    // The loop stops after 18 bytes and never sees the end of a longer key, so the '=' signs are
    // set afterwards. With 20 bytes the remainder is 2 and only the last character is replaced.
    if (length > 18) {
        const size_t pad = length % 3 == 1 ? 2 : length % 3 == 2 ? 1 : 0;
        for (size_t p = 0; p < pad; ++p)
            m_key[maxKeyText - 1 - p] = '=';
    }
    m_keyLength = out;
}

void ScrambleContext::setKeyText(const char* text)
{
    std::memset(m_key, 0, sizeof m_key);
    m_keyLength = 0;
    if (!text)
        return;
    m_keyLength = strnlen(text, maxKeyText);
    std::memcpy(m_key, text, m_keyLength);
}

bool ScrambleContext::reserve(uint n)
{
    // A buffer of the same size is kept with its contents. After a failed malloc the length stays
    // 0, so the next call tries again.
    if (n != m_workLength) {
        release();
        if (n != 0) {
            m_work = static_cast<uchar*>(std::malloc(size_t(n) + 1));
            if (m_work)
                m_workLength = n;
        }
    }
    return n != 0 && m_work != nullptr;
}

void ScrambleContext::release()
{
    if (m_work) {
        // The buffer may have held a plain secret.
        std::memset(m_work, 0, size_t(m_workLength) + 1);
        std::free(m_work);
    }
    m_work = nullptr;
    m_workLength = 0;
}

const uchar* ScrambleContext::scramble(const uchar* data, uint len)
{
    // The upper bound on len keeps len + 4 from wrapping round.
    if (!hasKey() || !data || len == 0 || len > 0xFFFFFFFFu - 4 || !reserve(len + 4))
        return nullptr;
    const size_t k = m_keyLength;
    // A fresh random byte per message, so equal messages never look equal on the wire.
    const uchar r = uchar(QRandomGenerator::system()->generate());
    const uint16_t crc = crc16_ccitt(reinterpret_cast<const char*>(data), len);
    uchar* o = m_work;
    o[0] = 1;
    o[1] = r ^ keyByte(0);
    o[2] = o[1] ^ keyByte(1) ^ uchar(crc & 0xFF);
    o[3] = uchar(crc >> 8) ^ o[2] ^ keyByte(2);
    // The length decides where in the key the data starts: 30 bytes under a 24-character key begin
    // at character 6. unscramble must derive the same start from the plain length.
    const size_t start = len % k;
    for (uint i = 0; i < len; ++i)
        o[4 + i] = uchar(m_key[(start + i) % k]) ^ data[i] ^ o[3 + i];
    o[len + 4] = 0;
    return m_work;
}

bool ScrambleContext::unscramble(const char* data, uint len)
{
    if (!hasKey() || !data || len <= 4 || uchar(data[0]) != 1)
        return false;
    const uint n = len - 4;
    if (!reserve(n))
        return false;
    const uchar* b = reinterpret_cast<const uchar*>(data);
    // XOR of neighbouring bytes cancels the random byte, which therefore never has to be
    // recovered: b[1] ^ b[2] leaves the low CRC byte mixed with keyByte(1).
    const uint16_t crcLow = b[1] ^ b[2] ^ keyByte(1);
    const uint16_t crcHigh = b[3] ^ b[2] ^ keyByte(2);
    const size_t k = m_keyLength;
    const size_t start = n % k;
    for (uint i = 0; i < n; ++i)
        m_work[i] = uchar(m_key[(start + i) % k]) ^ b[4 + i] ^ b[3 + i];
    m_work[n] = 0;
    // On a mismatch the wrongly decoded bytes stay in m_work, so data() has meaning only after
    // true.
    return crc16_ccitt(reinterpret_cast<const char*>(m_work), n) == uint16_t((crcHigh << 8) | crcLow);
}
