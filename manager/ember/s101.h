#pragma once
// S101 framing of Ember+ over TCP: BOF, the unescaped package (slot, message, command, version
// and for EmBER packages flags, DTD and application bytes, then the payload), a CRC-CCITT,
// EOF. Bytes of 0xF8 and above are escaped with CE and XOR 0x20.
//
// Plain C++; all calls on the owner's thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ember
{

using Bytes = std::vector<uint8_t>;

namespace s101
{

constexpr uint8_t kBof = 0xFE;
constexpr uint8_t kEof = 0xFF;
constexpr uint8_t kCe = 0xFD;
constexpr uint8_t kXor = 0x20;
constexpr uint8_t kInvalid = 0xF8; // this byte and above are escaped

constexpr uint8_t kMessageEmber = 0x0E;
constexpr uint8_t kCommandEmber = 0x00;
constexpr uint8_t kCommandKeepAliveRequest = 0x01;
constexpr uint8_t kCommandKeepAliveResponse = 0x02;
constexpr uint8_t kVersion = 0x01;

constexpr uint8_t kFlagFirst = 0x80;
constexpr uint8_t kFlagLast = 0x40;
constexpr uint8_t kFlagSingle = 0xC0;
constexpr uint8_t kFlagEmpty = 0x20;

constexpr uint8_t kDtdGlow = 0x01;
constexpr uint8_t kGlowMinor = 0x1F; // Glow DTD 2.31
constexpr uint8_t kGlowMajor = 0x02;

// Largest unescaped package the decoder accepts [bytes]; longer ones are dropped.
constexpr size_t kMaxPackage = 64 * 1024;

// CRC-CCITT as S101 uses it: reflected polynomial 0x8408, start 0xFFFF, no final inversion.
uint16_t crc(std::span<const uint8_t> bytes, uint16_t start = 0xFFFF);

// A whole escaped frame around an unescaped package (slot byte first).
Bytes frame(std::span<const uint8_t> package);

// The package of a keep-alive request or response for slot.
Bytes keepAliveRequest(uint8_t slot = 0);
Bytes keepAliveResponse(uint8_t slot = 0);

// The package header of an EmBER package with Glow payload (10 bytes, before the payload).
Bytes emberHeader(uint8_t slot, uint8_t flags);

// Splits a byte stream into frames. Each frame whose CRC holds goes to the package callback,
// unescaped and without BOF, CRC and EOF (slot byte first); anything else counts as an error
// and goes to the error callback with a short text.
class Decoder
{
public:
    using PackageFn = std::function<void(std::span<const uint8_t> package)>;
    using ErrorFn = std::function<void(const char* text)>;

    Decoder(PackageFn onPackage, ErrorFn onError = {});
    void feed(std::span<const uint8_t> bytes);
    size_t errors() const { return errors_; }

private:
    void end();
    void fail(const char* text);

    PackageFn onPackage_;
    ErrorFn onError_;
    Bytes buffer_;
    bool inFrame_ = false;
    bool escaped_ = false;
    bool overflow_ = false;
    size_t errors_ = 0;
};

// What an EmBER package carries, read from an unescaped package: nullptr payload when the
// package is no EmBER package with Glow data.
struct EmberPackage {
    uint8_t slot = 0;
    uint8_t flags = 0;
    std::span<const uint8_t> payload;
};
bool readEmberPackage(std::span<const uint8_t> package, EmberPackage& out);

// Joins the payloads of a multi-package message (first .. last) into one BER message.
// Returns true and fills message when a message is complete.
class Assembler
{
public:
    explicit Assembler(size_t maxMessage = 1024 * 1024)
        : max_(maxMessage)
    {
    }
    // false: a package out of order or a message over the limit (the partial message is
    // dropped).
    bool add(const EmberPackage& package, Bytes& message, bool& complete);

private:
    size_t max_;
    Bytes pending_;
    bool open_ = false;
};

} // namespace s101
} // namespace ember
