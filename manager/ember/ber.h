#pragma once
// BER as Ember+ uses it: identifiers of one or more bytes, definite and indefinite lengths,
// INTEGER (up to 64 bits), BOOLEAN, REAL, UTF8String, OCTET STRING, NULL and RELATIVE-OID.
//
// The writer builds definite lengths (and indefinite containers on request) into a growing
// buffer; the reader walks a buffer it does not own, checks every length against what is left
// and never reads past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ember::ber
{

enum class Class : uint8_t { Universal = 0x00, Application = 0x40, Context = 0x80, Private = 0xC0 };

struct Tag {
    Class cls = Class::Universal;
    uint32_t number = 0;
    bool operator==(const Tag&) const = default;
};

constexpr Tag universal(uint32_t n)
{
    return { Class::Universal, n };
}
constexpr Tag application(uint32_t n)
{
    return { Class::Application, n };
}
constexpr Tag context(uint32_t n)
{
    return { Class::Context, n };
}

// Universal type numbers.
constexpr uint32_t kBoolean = 1;
constexpr uint32_t kInteger = 2;
constexpr uint32_t kOctetString = 4;
constexpr uint32_t kNull = 5;
constexpr uint32_t kReal = 9;
constexpr uint32_t kUtf8String = 12;
constexpr uint32_t kRelativeOid = 13;
constexpr uint32_t kSequence = 16;
constexpr uint32_t kSet = 17;

class Writer
{
public:
    // A constructed element; end() closes the innermost open one. Indefinite containers end
    // with two zero bytes, definite ones get their length filled in.
    void begin(Tag tag, bool indefinite = false);
    void end();

    void integer(Tag tag, int64_t v);
    void boolean(Tag tag, bool v);
    void real(Tag tag, double v);
    void utf8(Tag tag, std::string_view s);
    void octets(Tag tag, std::span<const uint8_t> b);
    void null(Tag tag);
    void relativeOid(Tag tag, std::span<const uint32_t> path);

    // The bare universal forms.
    void integer(int64_t v) { integer(universal(kInteger), v); }
    void boolean(bool v) { boolean(universal(kBoolean), v); }
    void utf8(std::string_view s) { utf8(universal(kUtf8String), s); }

    const std::vector<uint8_t>& bytes() const { return out_; }
    std::vector<uint8_t> take() { return std::move(out_); }
    size_t depth() const { return open_.size(); }

private:
    void identifier(Tag tag, bool constructed);
    void length(size_t n);
    void primitive(Tag tag, std::span<const uint8_t> content);

    struct Open {
        size_t start; // where the content begins
        bool indefinite;
    };
    std::vector<uint8_t> out_;
    std::vector<Open> open_;
};

// One element as read: its tag, whether constructed, and its content (for indefinite lengths,
// the content up to but not including the end-of-contents octets).
struct Element {
    Tag tag;
    bool constructed = false;
    std::span<const uint8_t> content;
};

// Deepest nesting the reader follows; deeper input is an error.
constexpr int kMaxDepth = 64;

class Reader
{
public:
    explicit Reader(std::span<const uint8_t> data, int depth = 0)
        : data_(data)
        , depth_(depth)
    {
    }

    bool atEnd() const { return pos_ >= data_.size(); }
    bool failed() const { return failed_; }
    const char* error() const { return error_; }

    // The next element, or nothing at the end or on malformed input (failed() tells which).
    std::optional<Element> next();
    // A reader over a constructed element's content, one level deeper.
    Reader enter(const Element& e);

private:
    bool fail(const char* text);
    std::optional<size_t> indefiniteEnd(size_t from, int depth);

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    const char* error_ = "";
};

// Typed readers of a primitive element's content; nothing for a wrong form.
std::optional<int64_t> readInteger(const Element& e);
std::optional<bool> readBoolean(const Element& e);
std::optional<double> readReal(const Element& e);
std::optional<std::string> readUtf8(const Element& e);
std::optional<std::vector<uint32_t>> readRelativeOid(const Element& e);

} // namespace ember::ber
