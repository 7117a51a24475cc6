/*
 * Turns values into BER bytes and parses such bytes back, including nested containers with
 * definite or indefinite length. The writer appends to one buffer and keeps a stack of open
 * containers, so each begin needs its end, innermost first. The reader hands out elements one
 * after the other as views into its input, which must outlive them; enter opens a constructed one
 * with a reader of its own. A framing error ends that reader's iteration, while the free read
 * functions just return nothing for content they refuse.
 */
#include "manager/ember/ber.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ember::ber
{

// ---- writer ----------------------------------------------------------------------------------

void Writer::identifier(Tag tag, bool constructed)
{
    const uint8_t first = uint8_t(tag.cls) | (constructed ? 0x20 : 0x00);
    if (tag.number < 31) {
        out_.push_back(uint8_t(first | tag.number));
        return;
    }
    // From 31 up the number no longer fits the low five bits. They are all set, and the number
    // follows in groups of seven bits, highest first, each but the last marked with 0x80: 200
    // gives 81 48.
    out_.push_back(uint8_t(first | 0x1F));
    uint8_t groups[5];
    int n = 0;
    uint32_t v = tag.number;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n-- > 0)
        out_.push_back(uint8_t(groups[n] | (n ? 0x80 : 0x00)));
}

namespace
{

std::vector<uint8_t> lengthBytes(size_t n)
{
    // Below 128 the length is a single byte. Above, the first byte is 0x80 plus the count of
    // length bytes that follow, so 300 becomes 82 01 2C.
    if (n < 0x80)
        return { uint8_t(n) };
    std::vector<uint8_t> b;
    for (size_t v = n; v; v >>= 8)
        b.insert(b.begin(), uint8_t(v & 0xFF));
    b.insert(b.begin(), uint8_t(0x80 | b.size()));
    return b;
}

// Two's complement in the fewest bytes.
std::vector<uint8_t> integerBytes(int64_t v)
{
    std::vector<uint8_t> b;
    for (int i = 7; i >= 0; --i)
        b.push_back(uint8_t(uint64_t(v) >> (i * 8)));
    // A leading byte goes only while it merely repeats the sign bit of the next one: 128 stays 00
    // 80, because 80 alone would read as -128. At most seven are dropped, so zero keeps one byte.
    size_t skip = 0;
    while (skip < 7 && ((b[skip] == 0x00 && !(b[skip + 1] & 0x80)) || (b[skip] == 0xFF && (b[skip + 1] & 0x80))))
        ++skip;
    return { b.begin() + long(skip), b.end() };
}

} // namespace

void Writer::length(size_t n)
{
    const auto b = lengthBytes(n);
    out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::primitive(Tag tag, std::span<const uint8_t> content)
{
    identifier(tag, false);
    length(content.size());
    out_.insert(out_.end(), content.begin(), content.end());
}

void Writer::begin(Tag tag, bool indefinite)
{
    identifier(tag, true);
    if (indefinite) {
        out_.push_back(0x80);
    } else {
        out_.push_back(0x00); // placeholder, widened on end()
    }
    // The position stored is the first content byte; end() relies on the length placeholder being
    // the byte just before it.
    open_.push_back({ out_.size(), indefinite });
}

void Writer::end()
{
    // An end without an open container writes nothing.
    if (open_.empty())
        return;
    const Open o = open_.back();
    open_.pop_back();
    if (o.indefinite) {
        out_.push_back(0);
        out_.push_back(0);
        return;
    }
    // The first length byte replaces the placeholder and the others are inserted, moving the
    // content back: 200 content bytes turn 00 into 81 and add C8. Containers still open start
    // further ahead in the buffer, so their stored positions stay valid.
    const auto b = lengthBytes(out_.size() - o.start);
    out_[o.start - 1] = b[0];
    out_.insert(out_.begin() + long(o.start), b.begin() + 1, b.end());
}

void Writer::integer(Tag tag, int64_t v)
{
    const auto b = integerBytes(v);
    primitive(tag, b);
}

void Writer::boolean(Tag tag, bool v)
{
    const uint8_t b = v ? 0xFF : 0x00;
    primitive(tag, { &b, 1 });
}

void Writer::real(Tag tag, double v)
{
    std::vector<uint8_t> c;
    // Negative zero also compares equal to 0.0, so the sign bit has to be asked to keep the two
    // apart.
    if (v == 0.0 && !std::signbit(v)) {
        // zero has no content
    } else if (v == 0.0) {
        c = { 0x43 };
    } else if (std::isnan(v)) {
        c = { 0x42 };
    } else if (std::isinf(v)) {
        c = { uint8_t(v > 0 ? 0x40 : 0x41) };
    } else {
        int exp = 0;
        const double m = std::frexp(std::fabs(v), &exp); // 0.5 <= m < 1
        // Scaling by 2^53 makes the whole mantissa an integer without loss, and the loop below
        // then strips its trailing zero bits. For 1.0 that leads from 2^52 with exponent -52 to 1
        // with exponent 0, written as 80 00 01.
        uint64_t mantissa = uint64_t(std::ldexp(m, 53));
        exp -= 53;
        while (mantissa && !(mantissa & 1)) {
            mantissa >>= 1;
            ++exp;
        }
        const auto e = integerBytes(exp);
        // 0x80 marks the binary form and 0x40 a negative value. The bits for base and scale stay
        // clear, meaning base 2 and no scaling; the low two bits take the exponent's length less
        // one.
        uint8_t first = 0x80 | (v < 0 ? 0x40 : 0x00);
        if (e.size() <= 3) {
            first |= uint8_t(e.size() - 1);
            c.push_back(first);
        } else {
            c.push_back(first | 0x03);
            c.push_back(uint8_t(e.size()));
        }
        c.insert(c.end(), e.begin(), e.end());
        std::vector<uint8_t> mb;
        for (uint64_t x = mantissa; x; x >>= 8)
            mb.insert(mb.begin(), uint8_t(x & 0xFF));
        c.insert(c.end(), mb.begin(), mb.end());
    }
    primitive(tag, c);
}

void Writer::utf8(Tag tag, std::string_view s)
{
    primitive(tag, { reinterpret_cast<const uint8_t*>(s.data()), s.size() });
}

void Writer::octets(Tag tag, std::span<const uint8_t> b)
{
    primitive(tag, b);
}

void Writer::null(Tag tag)
{
    primitive(tag, {});
}

void Writer::relativeOid(Tag tag, std::span<const uint32_t> path)
{
    std::vector<uint8_t> c;
    // Each number is coded like a long tag number; the loop runs at least once, so 0 still yields
    // one byte.
    for (uint32_t n : path) {
        uint8_t groups[5];
        int k = 0;
        do {
            groups[k++] = uint8_t(n & 0x7F);
            n >>= 7;
        } while (n);
        while (k-- > 0)
            c.push_back(uint8_t(groups[k] | (k ? 0x80 : 0x00)));
    }
    primitive(tag, c);
}

// ---- reader ----------------------------------------------------------------------------------

bool Reader::fail(const char* text)
{
    failed_ = true;
    error_ = text;
    // Moving to the end makes every later next() return nothing, so a loop over the elements stops
    // by itself.
    pos_ = data_.size();
    return false;
}

namespace
{

struct Header {
    Tag tag;
    bool constructed = false;
    bool indefinite = false;
    size_t length = 0;
    size_t headerSize = 0;
};

// Identifier and length at data[from]; nothing when they are malformed or run past the end.
std::optional<Header> readHeader(std::span<const uint8_t> data, size_t from, const char*& error)
{
    Header h;
    size_t p = from;
    if (p >= data.size()) {
        error = "BER element missing";
        return std::nullopt;
    }
    const uint8_t first = data[p++];
    h.tag.cls = Class(first & 0xC0);
    h.constructed = first & 0x20;
    if ((first & 0x1F) != 0x1F) {
        h.tag.number = first & 0x1F;
    } else {
        uint32_t n = 0;
        for (int i = 0;; ++i) {
            // At most four octets are accepted, which is 28 bits and keeps the shift within 32
            // bits.
            if (p >= data.size() || i >= 4) {
                error = "BER tag number too long or cut";
                return std::nullopt;
            }
            const uint8_t b = data[p++];
            n = (n << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        h.tag.number = n;
    }
    if (p >= data.size()) {
        error = "BER length missing";
        return std::nullopt;
    }
    const uint8_t l = data[p++];
    if (l == 0x80) {
        // The end of an indefinite element is found by stepping over the elements inside it, which
        // a primitive does not have.
        if (!h.constructed) {
            error = "BER indefinite length on a primitive";
            return std::nullopt;
        }
        h.indefinite = true;
    } else if (l & 0x80) {
        const int count = l & 0x7F;
        if (count > 4 || count == 0x7F) {
            error = "BER length too long";
            return std::nullopt;
        }
        size_t n = 0;
        for (int i = 0; i < count; ++i) {
            if (p >= data.size()) {
                error = "BER length cut";
                return std::nullopt;
            }
            n = (n << 8) | data[p++];
        }
        h.length = n;
    } else {
        h.length = l;
    }
    h.headerSize = p - from;
    // Comparing with the bytes left, rather than adding length to p, cannot overflow, and p is
    // never past the end here.
    if (!h.indefinite && h.length > data.size() - p) {
        error = "BER length beyond the data";
        return std::nullopt;
    }
    return h;
}

} // namespace

// Where the content of an indefinite element starting its content at from ends (the position
// of its end-of-contents octets).
std::optional<size_t> Reader::indefiniteEnd(size_t from, int depth)
{
    // Each nested indefinite element costs one recursion, so the limit also bounds the stack that
    // input can use.
    if (depth > kMaxDepth) {
        fail("BER nesting too deep");
        return std::nullopt;
    }
    size_t p = from;
    for (;;) {
        // The two zero octets count only where an element could start; zeros inside definite
        // content are skipped along with it below.
        if (p + 2 <= data_.size() && data_[p] == 0 && data_[p + 1] == 0)
            return p;
        const char* err = "";
        const auto h = readHeader(data_, p, err);
        if (!h) {
            fail(p >= data_.size() ? "BER indefinite element without end" : err);
            return std::nullopt;
        }
        p += h->headerSize;
        if (h->indefinite) {
            const auto e = indefiniteEnd(p, depth + 1);
            if (!e)
                return std::nullopt;
            // A nested element's own end marker must be passed too, or it would be taken for the
            // end of this one.
            p = *e + 2;
        } else {
            p += h->length;
        }
    }
}

std::optional<Element> Reader::next()
{
    if (failed_ || pos_ >= data_.size())
        return std::nullopt;
    const char* err = "";
    const auto h = readHeader(data_, pos_, err);
    if (!h) {
        fail(err);
        return std::nullopt;
    }
    // Markers that belong to an indefinite element are consumed together with it, so one met here
    // closes nothing.
    if (h->tag.cls == Class::Universal && h->tag.number == 0 && !h->constructed) {
        fail("BER end-of-contents out of place");
        return std::nullopt;
    }
    Element e;
    e.tag = h->tag;
    e.constructed = h->constructed;
    const size_t start = pos_ + h->headerSize;
    if (h->indefinite) {
        const auto end = indefiniteEnd(start, depth_ + 1);
        if (!end)
            return std::nullopt;
        // The content excludes the end marker, while the position moves past it.
        e.content = data_.subspan(start, *end - start);
        pos_ = *end + 2;
    } else {
        e.content = data_.subspan(start, h->length);
        pos_ = start + h->length;
    }
    return e;
}

Reader Reader::enter(const Element& e)
{
    // Too deep a level fails both this reader and the one returned, so the caller notices
    // whichever it checks.
    if (depth_ + 1 > kMaxDepth) {
        fail("BER nesting too deep");
        Reader r({}, depth_ + 1);
        r.fail("BER nesting too deep");
        return r;
    }
    return Reader(e.content, depth_ + 1);
}

std::optional<int64_t> readInteger(const Element& e)
{
    if (e.constructed || e.content.empty() || e.content.size() > 8)
        return std::nullopt;
    // Starting from all ones for a set top bit extends the sign: FF 38 gives -200. The shift is
    // done unsigned so that negative values are well defined.
    int64_t v = (e.content[0] & 0x80) ? -1 : 0;
    for (uint8_t b : e.content)
        v = int64_t((uint64_t(v) << 8) | b);
    return v;
}

std::optional<bool> readBoolean(const Element& e)
{
    if (e.constructed || e.content.size() != 1)
        return std::nullopt;
    return e.content[0] != 0;
}

std::optional<double> readReal(const Element& e)
{
    if (e.constructed)
        return std::nullopt;
    const auto c = e.content;
    if (c.empty())
        return 0.0;
    const uint8_t first = c[0];
    if (c.size() == 1) {
        switch (first) {
        case 0x40:
            return HUGE_VAL;
        case 0x41:
            return -HUGE_VAL;
        case 0x42:
            return std::nan("");
        case 0x43:
            return -0.0;
        default:
            break;
        }
    }
    if (!(first & 0x80))
        return std::nullopt; // decimal forms are not used by Ember+
    // The value is mantissa * base^exponent * 2^scale, with base 2, 8 or 16; the fourth code is
    // refused.
    const int base = (first >> 4) & 0x03;
    if (base == 3)
        return std::nullopt;
    const int scale = (first >> 2) & 0x03;
    size_t p = 1;
    size_t expLen = (first & 0x03) + 1;
    // Low bits of 3 mean that the exponent's length stands in a byte of its own, which moves the
    // exponent to index 2.
    if ((first & 0x03) == 3) {
        if (c.size() < 2)
            return std::nullopt;
        expLen = c[1];
        p = 2;
    }
    if (expLen == 0 || expLen > 4 || c.size() < p + expLen)
        return std::nullopt;
    int64_t exp = (c[p] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < expLen; ++i)
        exp = int64_t((uint64_t(exp) << 8) | c[p + i]);
    p += expLen;
    if (c.size() - p > 8)
        return std::nullopt;
    uint64_t mantissa = 0;
    for (; p < c.size(); ++p)
        mantissa = (mantissa << 8) | c[p];
    // Bits per exponent step turn every base into a power of two: base 16 with exponent 2 and
    // scale 1 shifts by 2 * 4 + 1 = 9.
    const int bits = base == 0 ? 1 : base == 1 ? 3 : 4;
    // Beyond this any double is zero or infinite anyway.
    const int64_t shift = std::clamp<int64_t>(exp * bits + scale, -4000, 4000);
    double v = std::ldexp(double(mantissa), int(shift));
    return (first & 0x40) ? -v : v;
}

std::optional<std::string> readUtf8(const Element& e)
{
    if (e.constructed)
        return std::nullopt;
    // The octets are copied, so the string does not depend on the input buffer.
    return std::string(reinterpret_cast<const char*>(e.content.data()), e.content.size());
}

std::optional<std::vector<uint32_t>> readRelativeOid(const Element& e)
{
    if (e.constructed)
        return std::nullopt;
    std::vector<uint32_t> path;
    uint32_t n = 0;
    int groups = 0;
    for (uint8_t b : e.content) {
        // Five groups are as many as the writer needs for 32 bits. The count restarts with each
        // number.
        if (++groups > 5)
            return std::nullopt;
        n = (n << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            path.push_back(n);
            n = 0;
            groups = 0;
        }
    }
    if (groups)
        return std::nullopt; // the last number is cut
    return path;
}

} // namespace ember::ber
