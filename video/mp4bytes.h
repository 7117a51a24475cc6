/*
 * Box sizes are known only after the contents are written, so begin() leaves a zero size field and
 * returns its offset, and end() fills in the byte count from there to the current end of the
 * buffer. Nested boxes are therefore closed innermost first. On the reading side a field that does
 * not fit moves the position to the end, so the caller can read a run of fields and ask isShort()
 * once afterwards.
 */
#pragma once
// Big-endian fields of MP4 boxes: a growing writer whose boxes patch their own size, and a
// bounded reader that yields zeros and remembers it once a field runs past the payload.

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace mp4
{

class BoxWriter
{
public:
    QByteArray bytes;

    void u8(uint32_t v) { bytes.append(static_cast<char>(v & 0xFF)); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v)
    {
        u8(v >> 16);
        u16(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void zeros(int n) { bytes.append(n, '\0'); }
    void raw(const QByteArray& b) { bytes.append(b); }
    // Opens a box; returns the mark its end() takes.
    qsizetype begin(uint32_t type)
    {
        const qsizetype at = bytes.size();
        u32(0);
        u32(type);
        return at;
    }
    qsizetype beginFull(uint32_t type, uint32_t versionAndFlags)
    {
        const qsizetype at = begin(type);
        u32(versionAndFlags);
        return at;
    }
    // The size includes the eight header bytes: a mark of 100 and a buffer of 120 bytes give 20,
    // stored as 00 00 00 14.
    void end(qsizetype mark)
    {
        const uint32_t size = static_cast<uint32_t>(bytes.size() - mark);
        for (int i = 0; i < 4; ++i)
            bytes[mark + i] = static_cast<char>(size >> (24 - 8 * i));
    }
};

// Keeps a bare pointer into the payload, so the array must outlive the reader and stay unmodified
// meanwhile.
class FieldReader
{
public:
    FieldReader(const QByteArray& payload)
        : data_(reinterpret_cast<const uint8_t*>(payload.constData()))
        , size_(static_cast<size_t>(payload.size()))
    {
    }

    // The result holds eight bytes at most, so a larger count would shift the leading ones out.
    uint64_t take(int bytes)
    {
        if (left() < static_cast<size_t>(bytes)) {
            short_ = true;
            at_ = size_;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | data_[at_++];
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u24() { return static_cast<uint32_t>(take(3)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    QByteArray bytes(size_t n)
    {
        if (left() < n) {
            short_ = true;
            at_ = size_;
            return {};
        }
        QByteArray b(reinterpret_cast<const char*>(data_ + at_), static_cast<qsizetype>(n));
        at_ += n;
        return b;
    }
    void skip(size_t n)
    {
        if (left() < n) {
            short_ = true;
            at_ = size_;
        } else {
            at_ += n;
        }
    }
    size_t left() const { return size_ - at_; }
    size_t position() const { return at_; }
    bool isShort() const { return short_; }
    // How many entries of entryBytes each the rest of the payload can hold.
    uint64_t fits(uint64_t count, size_t entryBytes) const
    {
        // With 40 bytes left and 8 per entry, a claimed count of 100 becomes 5. An entry size of
        // zero returns the count unchanged and avoids dividing by zero.
        const uint64_t room = entryBytes ? left() / entryBytes : count;
        return count < room ? count : room;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool short_ = false;
};

} // namespace mp4
