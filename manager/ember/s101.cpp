/*
 * Turns packages into escaped, checksummed frames and back, and joins multi-package payloads into
 * one message. Received bytes enter Decoder::feed, which unescapes a frame into buffer_; at EOF,
 * end() checks it and hands the package on. EmBER packages are then split by readEmberPackage and
 * collected by Assembler::add. Decoder and Assembler keep partial input between calls, so each
 * needs the bytes or packages of a single stream, in order.
 */
#include "manager/ember/s101.h"

namespace ember::s101
{

uint16_t crc(std::span<const uint8_t> bytes, uint16_t start)
{
    uint16_t c = start;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int i = 0; i < 8; ++i)
            c = (c & 1) ? uint16_t((c >> 1) ^ 0x8408) : uint16_t(c >> 1);
    }
    return c;
}

namespace
{

void putEscaped(Bytes& out, uint8_t b)
{
    // 0xFE goes out as FD DE. The XOR moves F8..FF down to D8..DF, so BOF and EOF never occur
    // inside a frame.
    if (b >= kInvalid) {
        out.push_back(kCe);
        out.push_back(uint8_t(b ^ kXor));
    } else {
        out.push_back(b);
    }
}

} // namespace

Bytes frame(std::span<const uint8_t> package)
{
    Bytes out;
    out.reserve(package.size() + package.size() / 8 + 8);
    out.push_back(kBof);
    for (uint8_t b : package)
        putEscaped(out, b);
    // Inverted and sent low byte first, which gives the fixed residue that Decoder::end() tests
    // for. Either CRC byte may be a reserved value, so both are escaped too.
    const uint16_t c = uint16_t(~crc(package));
    putEscaped(out, uint8_t(c & 0xFF));
    putEscaped(out, uint8_t(c >> 8));
    out.push_back(kEof);
    return out;
}

Bytes keepAliveRequest(uint8_t slot)
{
    return { slot, kMessageEmber, kCommandKeepAliveRequest, kVersion };
}

Bytes keepAliveResponse(uint8_t slot)
{
    return { slot, kMessageEmber, kCommandKeepAliveResponse, kVersion };
}

Bytes emberHeader(uint8_t slot, uint8_t flags)
{
    // The 2 counts the version bytes after it; readEmberPackage adds it to 7 and finds the payload
    // at index 9.
    return { slot, kMessageEmber, kCommandEmber, kVersion, flags, kDtdGlow, 2, kGlowMinor, kGlowMajor };
}

Decoder::Decoder(PackageFn onPackage, ErrorFn onError)
    : onPackage_(std::move(onPackage))
    , onError_(std::move(onError))
{
}

void Decoder::fail(const char* text)
{
    ++errors_;
    if (onError_)
        onError_(text);
}

void Decoder::feed(std::span<const uint8_t> bytes)
{
    for (uint8_t b : bytes) {
        // Tested before any escape state, so a BOF resynchronizes the decoder even in the middle
        // of a damaged frame.
        if (b == kBof) {
            if (inFrame_ && !buffer_.empty())
                fail("S101 frame without end");
            buffer_.clear();
            inFrame_ = true;
            escaped_ = false;
            overflow_ = false;
            continue;
        }
        if (!inFrame_)
            continue; // bytes between frames are noise
        if (b == kEof) {
            end();
            continue;
        }
        if (b == kCe) {
            if (escaped_) {
                fail("S101 escape after escape");
                inFrame_ = false;
                continue;
            }
            escaped_ = true;
            continue;
        }
        if (escaped_) {
            b ^= kXor;
            escaped_ = false;
        } else if (b >= kInvalid) {
            fail("S101 unescaped reserved byte");
            inFrame_ = false;
            continue;
        }
        // The 2 leaves room for the CRC. Further bytes are dropped but the frame stays open, so
        // the error is reported once, at its EOF.
        if (buffer_.size() >= kMaxPackage + 2) {
            overflow_ = true;
            continue;
        }
        buffer_.push_back(b);
    }
}

void Decoder::end()
{
    inFrame_ = false;
    if (escaped_) {
        escaped_ = false;
        fail("S101 frame ends in an escape");
        return;
    }
    if (overflow_) {
        fail("S101 frame too long");
        return;
    }
    if (buffer_.size() < 3) {
        fail("S101 frame too short");
        return;
    }
    // Over package and CRC the residue of the reflected CCITT CRC is fixed.
    if (crc(buffer_) != 0xF0B8) {
        fail("S101 CRC error");
        return;
    }
    // The span points into buffer_, which the next BOF clears: the callback must copy what it
    // keeps.
    if (onPackage_)
        onPackage_(std::span<const uint8_t>(buffer_.data(), buffer_.size() - 2));
}

bool readEmberPackage(std::span<const uint8_t> p, EmberPackage& out)
{
    // slot, message, command, version, flags, dtd, app byte count, app bytes
    if (p.size() < 7 || p[1] != kMessageEmber || p[2] != kCommandEmber || p[5] != kDtdGlow)
        return false;
    const size_t appBytes = p[6];
    if (p.size() < 7 + appBytes)
        return false;
    out.slot = p[0];
    out.flags = p[4];
    // A view into p, not a copy; it lasts only as long as p's bytes.
    out.payload = p.subspan(7 + appBytes);
    return true;
}

bool Assembler::add(const EmberPackage& package, Bytes& message, bool& complete)
{
    complete = false;
    const bool first = package.flags & kFlagFirst;
    const bool last = package.flags & kFlagLast;
    bool ok = true;
    if (first) {
        // The new message still starts. With a single package, add() then returns false yet sets
        // complete and fills message, so callers must look at both.
        if (open_ && !pending_.empty())
            ok = false; // the earlier message never ended
        pending_.clear();
        open_ = true;
    } else if (!open_) {
        return false; // a middle or last package without its start
    }
    if (!(package.flags & kFlagEmpty)) {
        if (pending_.size() + package.payload.size() > max_) {
            pending_.clear();
            // Closing makes the rest of the oversized message fail until a package with the first
            // flag arrives.
            open_ = false;
            return false;
        }
        pending_.insert(pending_.end(), package.payload.begin(), package.payload.end());
    }
    if (last) {
        message.swap(pending_);
        pending_.clear();
        open_ = false;
        complete = true;
    }
    return ok;
}

} // namespace ember::s101
