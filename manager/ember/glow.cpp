/*
 * Turns Glow elements, commands and invocation results into framed S101 packages, and turns
 * received bytes back into callbacks. On the way out, a fill function writes BER into a Writer,
 * and package or invocationResult puts the Ember header before it and frames both. On the way in,
 * feed passes bytes to decoder_, package hands Ember packages to assembler_, and a completed
 * message goes through a Decoder that walks the tree and calls the ReaderCallbacks. Two things
 * live across calls: started_, which tells whether an outgoing message is still open, and the
 * assembler's partly received message. The packages of one outgoing message must therefore come
 * from the same MessageWriter, in order, the final one with last set.
 */
#include "manager/ember/glow.h"

namespace ember::glow
{

using ber::application;
using ber::context;
using ber::universal;

namespace
{

// Application tags of the Glow types used here.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kParameter = 1;
constexpr uint32_t kCommand = 2;
constexpr uint32_t kNode = 3;
constexpr uint32_t kElementCollection = 4;
constexpr uint32_t kQualifiedParameter = 9;
constexpr uint32_t kQualifiedNode = 10;
constexpr uint32_t kRootElementCollection = 11;
constexpr uint32_t kFunction = 19;
constexpr uint32_t kQualifiedFunction = 20;
constexpr uint32_t kTupleItemDescription = 21;
constexpr uint32_t kInvocation = 22;
constexpr uint32_t kInvocationResult = 23;

// The Function case leaves the switch for the return below it, so every path through the function
// returns a tag.
uint32_t qualifiedTag(Kind kind)
{
    switch (kind) {
    case Kind::Node:
        return kQualifiedNode;
    case Kind::Parameter:
        return kQualifiedParameter;
    case Kind::Function:
        break;
    }
    return kQualifiedFunction;
}

// The type selects which member of v is read. An Enum goes out as a plain integer, so readValue at
// the other end yields an Integer. None and Trigger carry no data and become a null. The caller
// has already opened the context tag around the value.
void writeValue(ber::Writer& w, const Value& v)
{
    switch (v.type) {
    case Type::Integer:
    case Type::Enum:
        w.integer(v.integer);
        break;
    case Type::Boolean:
        // A boolean is kept in the integer member, and everything but 0 counts as true: 5 is sent
        // as true.
        w.boolean(v.integer != 0);
        break;
    case Type::Real:
        w.real(universal(ber::kReal), v.real);
        break;
    case Type::String:
        w.utf8(v.text);
        break;
    case Type::Octets:
        w.octets(universal(ber::kOctetString), v.octets);
        break;
    case Type::None:
    case Type::Trigger:
        w.null(universal(ber::kNull));
        break;
    }
}

// Each item is wrapped twice, in a [0] entry and in its own application tag, with type and name in
// [0] and [1] inside that. readTupleDescription unwraps the same levels, so the two must change
// together.
void writeTupleDescription(ber::Writer& w, const std::vector<TupleItem>& items)
{
    w.begin(universal(ber::kSequence));
    for (const TupleItem& item : items) {
        w.begin(context(0));
        w.begin(application(kTupleItemDescription));
        w.begin(context(0));
        w.integer(int64_t(item.type));
        w.end();
        w.begin(context(1));
        w.utf8(item.name);
        w.end();
        w.end();
        w.end();
    }
    w.end();
}

// Writes the fields that are both present in c and wanted by mask. With identifier and value
// present and a mask of FieldIdentifier, only the identifier goes out. When nothing is left, it
// returns before opening a tag, so the element carries no contents field at all.
void writeContents(ber::Writer& w, Kind kind, const Contents& c, uint32_t mask)
{
    const uint32_t f = c.fields & mask;
    if (!f)
        return;
    w.begin(context(1));
    w.begin(universal(ber::kSet));
    const auto text = [&](uint32_t bit, uint32_t tag, const std::string& s) {
        if (f & bit) {
            w.begin(context(tag));
            w.utf8(s);
            w.end();
        }
    };
    text(FieldIdentifier, 0, c.identifier);
    text(FieldDescription, 1, c.description);
    // The context tags depend on the kind: 2 and 3 are value and minimum for a parameter, but
    // arguments and result for a function. A node gets identifier and description only, whatever
    // other bits are set.
    if (kind == Kind::Parameter) {
        const auto value = [&](uint32_t bit, uint32_t tag, const Value& v) {
            if (f & bit) {
                w.begin(context(tag));
                writeValue(w, v);
                w.end();
            }
        };
        value(FieldValue, 2, c.value);
        value(FieldMinimum, 3, c.minimum);
        value(FieldMaximum, 4, c.maximum);
        if (f & FieldAccess) {
            w.begin(context(5));
            w.integer(c.access);
            w.end();
        }
        text(FieldEnumeration, 7, c.enumeration);
        if (f & FieldType) {
            w.begin(context(13));
            w.integer(int64_t(c.type));
            w.end();
        }
    } else if (kind == Kind::Function) {
        if (f & FieldArguments) {
            w.begin(context(2));
            writeTupleDescription(w, c.arguments);
            w.end();
        }
        if (f & FieldResult) {
            w.begin(context(3));
            writeTupleDescription(w, c.result);
            w.end();
        }
    }
    w.end();
    w.end();
}

void writePath(ber::Writer& w, std::span<const uint32_t> path)
{
    w.begin(context(0));
    w.relativeOid(universal(ber::kRelativeOid), path);
    w.end();
}

} // namespace

// The mask is compared as one whole number, not bit by bit. Every number without a case of its
// own, including one a consumer made up, selects all fields.
uint32_t fieldsForMask(int mask)
{
    switch (mask) {
    case MaskIdentifier:
    case MaskTree:
        return FieldIdentifier;
    case MaskDescription:
        return FieldDescription;
    case MaskValue:
        return FieldValue;
    default:
        return FieldAll;
    }
}

// The path is written even when mask leaves no contents, so the element still names its place in
// the tree.
void writeQualified(ber::Writer& w, Kind kind, std::span<const uint32_t> path, const Contents& c, uint32_t mask)
{
    w.begin(application(qualifiedTag(kind)));
    writePath(w, path);
    writeContents(w, kind, c, mask);
    w.end();
}

void writeCommand(ber::Writer& w, const Command& command)
{
    w.begin(application(kCommand));
    w.begin(context(0));
    w.integer(command.number);
    w.end();
    // The field mask goes out with GetDirectory only; for other commands dirFieldMask is ignored.
    if (command.number == CommandGetDirectory) {
        w.begin(context(1));
        w.integer(command.dirFieldMask);
        w.end();
    }
    if (command.invocation) {
        w.begin(context(2));
        w.begin(application(kInvocation));
        // A missing id is left out instead of being sent as 0, so the receiver can tell an
        // invocation without an id from one whose id is 0.
        if (command.invocation->id) {
            w.begin(context(0));
            w.integer(*command.invocation->id);
            w.end();
        }
        // The argument sequence is written even when there are no arguments; it is then empty.
        w.begin(context(1));
        w.begin(universal(ber::kSequence));
        for (const Value& v : command.invocation->arguments) {
            w.begin(context(0));
            writeValue(w, v);
            w.end();
        }
        w.end();
        w.end();
        w.end();
        w.end();
    }
    w.end();
}

// A command has no path of its own: it is sent as the only child of the element it is meant for.
// For a node at {1, 3} the Decoder first reports the node through onElement with empty contents,
// then calls onCommand with {1, 3}.
void writeQualifiedCommand(ber::Writer& w, Kind kind, std::span<const uint32_t> path, const Command& command)
{
    w.begin(application(qualifiedTag(kind)));
    writePath(w, path);
    w.begin(context(2));
    w.begin(application(kElementCollection));
    w.begin(context(0));
    writeCommand(w, command);
    w.end();
    w.end();
    w.end();
    w.end();
}

// Makes one framed package per call and opens the root only when no message is under way. fill
// must write exactly one element and close whatever it opens, because the Decoder reads a single
// element from each [0] entry.
Bytes MessageWriter::package(const std::function<void(ber::Writer&)>& fill, bool last)
{
    ber::Writer w;
    const bool first = !started_;
    if (first) {
        // The root stays open across packages, so its length is indefinite.
        w.begin(application(kRoot), true);
        w.begin(application(kRootElementCollection), true);
        started_ = true;
    }
    w.begin(context(0));
    fill(w);
    w.end();
    Bytes body = w.take();
    if (last) {
        // These are two end-of-contents marks of two zero bytes each, the first for the element
        // collection and the second for the root. They are added by hand because the Writer that
        // opened those levels may belong to an earlier call. Clearing started_ makes the next call
        // begin a new message.
        body.insert(body.end(), { 0, 0, 0, 0 });
        started_ = false;
    }
    // In a message of three packages the first carries kFlagFirst, the second no flag and the
    // third kFlagLast. A message of one package carries both.
    uint8_t flags = 0;
    if (first)
        flags |= s101::kFlagFirst;
    if (last)
        flags |= s101::kFlagLast;
    Bytes package = s101::emberHeader(slot_, flags);
    package.insert(package.end(), body.begin(), body.end());
    return s101::frame(package);
}

// The writer is new and last is set, so the root is opened and closed within this one package.
Bytes singleMessage(const std::function<void(ber::Writer&)>& fill, uint8_t slot)
{
    MessageWriter m(slot);
    return m.package(fill, true);
}

// The result stands directly under the root, not in an element collection. The whole message is
// built here in one piece, so its lengths are definite and no end marks are needed.
Bytes invocationResult(int32_t id, bool success, std::span<const Value> result, uint8_t slot)
{
    ber::Writer w;
    w.begin(application(kRoot));
    w.begin(application(kInvocationResult));
    w.begin(context(0));
    w.integer(id);
    w.end();
    w.begin(context(1));
    w.boolean(success);
    w.end();
    // Without result values the field is left out altogether, unlike the arguments of an
    // invocation, which are sent even when empty.
    if (!result.empty()) {
        w.begin(context(2));
        w.begin(universal(ber::kSequence));
        for (const Value& v : result) {
            w.begin(context(0));
            writeValue(w, v);
            w.end();
        }
        w.end();
        w.end();
    }
    w.end();
    w.end();
    Bytes package = s101::emberHeader(slot, s101::kFlagSingle);
    const Bytes body = w.take();
    package.insert(package.end(), body.begin(), body.end());
    return s101::frame(package);
}

// ---- decoding ----------------------------------------------------------------------------------

namespace
{

// Deepest element path a consumer may name.
constexpr size_t kMaxPath = 16;

// Walks one complete message by recursive descent. Each method that returns false has already
// reported the error, or called one that did, so callers just pass false on and a message gives at
// most one error. Callbacks made before the error are not taken back: elements ahead of the faulty
// one have been acted on by then.
class Decoder
{
public:
    explicit Decoder(const ReaderCallbacks& cb)
        : cb_(cb)
    {
    }

    bool root(std::span<const uint8_t> message)
    {
        ber::Reader r(message);
        const auto rootEl = r.next();
        if (!rootEl)
            return berFail(r, "Glow message empty");
        if (rootEl->tag != application(kRoot) || !rootEl->constructed)
            return glowFail("Glow message is no root");
        ber::Reader inner = r.enter(*rootEl);
        while (auto e = inner.next()) {
            if (e->tag == application(kRootElementCollection)) {
                // The empty path makes the numbers of top-level elements complete paths: number 1
                // here becomes {1}. A command directly in this collection is reported with an
                // empty path.
                if (!collection(inner.enter(*e), {}))
                    return false;
            } else if (e->tag == application(kInvocationResult) && e->constructed) {
                if (!result(inner.enter(*e)))
                    return false;
            }
            // Streams are not served here.
        }
        // next() gives nothing both at the end of the data and on broken data; failed() tells the
        // two apart. The same check follows the other reading loops, and without it a damaged
        // message would pass as a short one.
        if (inner.failed())
            return berFail(inner, "");
        return true;
    }

private:
    // The reader's own error text goes first. The fallback serves the case where the data is well
    // formed but an expected element is not there.
    bool berFail(const ber::Reader& r, const char* fallback)
    {
        if (cb_.onError)
            cb_.onError(ErrorBer, r.failed() ? r.error() : fallback);
        return false;
    }
    bool glowFail(const char* text)
    {
        if (cb_.onError)
            cb_.onError(ErrorGlow, text);
        return false;
    }

    // A sequence of [0] wrapped elements below the element at path.
    bool collection(ber::Reader r, const std::vector<uint32_t>& path)
    {
        while (auto wrapped = r.next()) {
            if (wrapped->tag != context(0) || !wrapped->constructed)
                return glowFail("Glow collection entry without its tag");
            ber::Reader one = r.enter(*wrapped);
            const auto e = one.next();
            if (!e)
                return berFail(one, "Glow collection entry empty");
            if (!element(one, *e, path))
                return false;
        }
        if (r.failed())
            return berFail(r, "");
        return true;
    }

    // Collects all fields before acting, so contents or children that arrive ahead of the number
    // still get the right path. A plain element appends its number to the parent's path: 3 below
    // {1, 2} gives {1, 2, 3}. A qualified one replaces the path with its own. The callbacks for
    // the element run before its children are read, so consumers of them see parents first.
    bool element(ber::Reader& parent, const ber::Element& e, const std::vector<uint32_t>& parentPath)
    {
        if (!e.constructed)
            return glowFail("Glow element not constructed");
        // A command belongs to the element whose collection holds it, so it is reported with the
        // parent's path, and only once it has been read completely.
        if (e.tag == application(kCommand)) {
            Command c;
            if (!command(parent.enter(e), c))
                return false;
            if (cb_.onCommand)
                cb_.onCommand(parentPath, c);
            return true;
        }
        Kind kind;
        bool qualified = false;
        // Tag numbers count only within the application class. Tags of other classes are mapped to
        // a number no case uses, so a context tag 3 is not mistaken for a node.
        switch (e.tag.cls == ber::Class::Application ? e.tag.number : 0xFFFFFFFF) {
        case kNode:
            kind = Kind::Node;
            break;
        case kParameter:
            kind = Kind::Parameter;
            break;
        case kFunction:
            kind = Kind::Function;
            break;
        case kQualifiedNode:
            kind = Kind::Node;
            qualified = true;
            break;
        case kQualifiedParameter:
            kind = Kind::Parameter;
            qualified = true;
            break;
        case kQualifiedFunction:
            kind = Kind::Function;
            qualified = true;
            break;
        default:
            return true; // matrices, templates and the like: not served here
        }
        ber::Reader r = parent.enter(e);
        std::vector<uint32_t> path = parentPath;
        bool havePath = false;
        std::optional<Contents> contents;
        std::optional<ber::Reader> children;
        while (auto f = r.next()) {
            if (!f->constructed || f->tag.cls != ber::Class::Context)
                return glowFail("Glow element field malformed");
            ber::Reader fr = r.enter(*f);
            if (f->tag.number == 0) {
                const auto v = fr.next();
                if (!v)
                    return berFail(fr, "Glow element number missing");
                if (qualified) {
                    const auto p = ber::readRelativeOid(*v);
                    if (!p || v->tag != universal(ber::kRelativeOid))
                        return glowFail("Glow path malformed");
                    path = *p;
                } else {
                    const auto n = ber::readInteger(*v);
                    // The range is checked before the conversion to unsigned; -1 would otherwise
                    // turn into 4294967295 and name some other element.
                    if (!n || *n < 0 || *n > 0x7FFFFFFF)
                        return glowFail("Glow element number malformed");
                    path.push_back(uint32_t(*n));
                }
                havePath = true;
            } else if (f->tag.number == 1) {
                const auto set = fr.next();
                if (!set || !set->constructed)
                    return glowFail("Glow contents malformed");
                Contents c;
                if (!readContents(fr.enter(*set), c))
                    return false;
                contents = std::move(c);
            } else if (f->tag.number == 2) {
                const auto coll = fr.next();
                if (!coll || coll->tag != application(kElementCollection) || !coll->constructed)
                    return glowFail("Glow children malformed");
                children = fr.enter(*coll);
            }
        }
        if (r.failed())
            return berFail(r, "");
        if (!havePath)
            return glowFail("Glow element without number or path");
        // A path of 16 numbers passes and one of 17 ends the message, whether it was built up by
        // nesting or sent whole. The check comes before the callbacks, so none of them is given a
        // longer path.
        if (path.size() > kMaxPath)
            return glowFail("Glow path too long");
        // A parameter without contents, such as one that only wraps a command, does not count as a
        // write. One with contents is reported twice, here and then through onElement.
        if (kind == Kind::Parameter && contents && cb_.onParameter)
            cb_.onParameter(path, *contents);
        if (cb_.onElement)
            cb_.onElement(kind, path, contents ? *contents : Contents {});
        if (children && !collection(*children, path))
            return false;
        return true;
    }

    // Gives nothing for a type it does not know or for content that does not parse, and the caller
    // turns that into an error. A null is a valid value and comes back as a default Value, which
    // is not the same as nothing.
    static std::optional<Value> readValue(const ber::Element& v)
    {
        if (v.tag.cls != ber::Class::Universal)
            return std::nullopt;
        switch (v.tag.number) {
        case ber::kInteger:
            if (const auto i = ber::readInteger(v))
                return Value::ofInteger(*i);
            break;
        case ber::kBoolean:
            if (const auto b = ber::readBoolean(v))
                return Value::ofBoolean(*b);
            break;
        case ber::kReal:
            if (const auto d = ber::readReal(v))
                return Value::ofReal(*d);
            break;
        case ber::kUtf8String:
            if (const auto s = ber::readUtf8(v))
                return Value::ofString(*s);
            break;
        case ber::kOctetString:
            if (!v.constructed)
                return Value::ofOctets(Bytes(v.content.begin(), v.content.end()));
            break;
        case ber::kNull:
            if (!v.constructed && v.content.empty())
                return Value {};
            break;
        default:
            break;
        }
        return std::nullopt;
    }

    // Expects r to stand before the sequence. A type that cannot be read ends the message, while
    // an unreadable name only becomes empty.
    bool readTupleDescription(ber::Reader r, std::vector<TupleItem>& out)
    {
        const auto seq = r.next();
        if (!seq || !seq->constructed)
            return glowFail("Glow tuple description malformed");
        ber::Reader items = r.enter(*seq);
        while (auto wrapped = items.next()) {
            ber::Reader w = items.enter(*wrapped);
            const auto d = w.next();
            if (!d || d->tag != application(kTupleItemDescription) || !d->constructed)
                return glowFail("Glow tuple item malformed");
            ber::Reader fields = w.enter(*d);
            TupleItem item;
            while (auto f = fields.next()) {
                ber::Reader fr = fields.enter(*f);
                const auto v = fr.next();
                if (!v)
                    return glowFail("Glow tuple item field empty");
                if (f->tag == context(0)) {
                    const auto t = ber::readInteger(*v);
                    if (!t)
                        return glowFail("Glow tuple item type malformed");
                    item.type = Type(int(*t));
                } else if (f->tag == context(1)) {
                    item.name = ber::readUtf8(*v).value_or(std::string());
                }
            }
            if (fields.failed())
                return berFail(fields, "");
            out.push_back(std::move(item));
        }
        if (items.failed())
            return berFail(items, "");
        return true;
    }

    // Sets a bit in c.fields for each field it stores, which lets the receiver tell a value of 0
    // or an empty text from a field that was not sent. When a field is repeated, the last one
    // wins.
    bool readContents(ber::Reader r, Contents& c)
    {
        while (auto f = r.next()) {
            if (!f->constructed || f->tag.cls != ber::Class::Context)
                return glowFail("Glow contents field malformed");
            ber::Reader fr = r.enter(*f);
            if (f->tag.number == 2 || f->tag.number == 3) {
                // A function's arguments and result are constructed; a parameter's value and
                // minimum are not.
                const auto v = ber::Reader(f->content).next();
                // The kind of the element is not known here, so the form of the data decides. The
                // look ahead uses a second reader over the same bytes, which leaves fr before the
                // sequence for readTupleDescription. A plain integer in [2] goes on to the switch
                // and is stored as the value; an empty field goes on too and is reported below.
                if (v && v->constructed) {
                    std::vector<TupleItem> items;
                    if (!readTupleDescription(fr, items))
                        return false;
                    if (f->tag.number == 2) {
                        c.arguments = std::move(items);
                        c.fields |= FieldArguments;
                    } else {
                        c.result = std::move(items);
                        c.fields |= FieldResult;
                    }
                    continue;
                }
            }
            const auto v = fr.next();
            if (!v)
                return berFail(fr, "Glow contents field empty");
            switch (f->tag.number) {
            case 0:
                // Text that cannot be read becomes empty but still counts as present. Access and
                // type likewise fall back to 0 below, whereas an unreadable value, minimum or
                // maximum ends the message.
                c.identifier = ber::readUtf8(*v).value_or(std::string());
                c.fields |= FieldIdentifier;
                break;
            case 1:
                c.description = ber::readUtf8(*v).value_or(std::string());
                c.fields |= FieldDescription;
                break;
            case 2:
            case 3:
            case 4: {
                const auto value = readValue(*v);
                if (!value)
                    return glowFail("Glow value malformed");
                if (f->tag.number == 2) {
                    c.value = *value;
                    c.fields |= FieldValue;
                } else if (f->tag.number == 3) {
                    c.minimum = *value;
                    c.fields |= FieldMinimum;
                } else {
                    c.maximum = *value;
                    c.fields |= FieldMaximum;
                }
                break;
            }
            case 5:
                c.access = int(ber::readInteger(*v).value_or(0));
                c.fields |= FieldAccess;
                break;
            case 7:
                c.enumeration = ber::readUtf8(*v).value_or(std::string());
                c.fields |= FieldEnumeration;
                break;
            case 13:
                c.type = Type(int(ber::readInteger(*v).value_or(0)));
                c.fields |= FieldType;
                break;
            default:
                break; // fields the provider has no use for
            }
        }
        if (r.failed())
            return berFail(r, "");
        return true;
    }

    // Fills c field by field, in whatever order they come. c may be partly filled when this
    // returns false, so it must not be used then; element drops it.
    bool command(ber::Reader r, Command& c)
    {
        bool haveNumber = false;
        while (auto f = r.next()) {
            if (!f->constructed || f->tag.cls != ber::Class::Context)
                return glowFail("Glow command field malformed");
            ber::Reader fr = r.enter(*f);
            const auto v = fr.next();
            if (!v)
                return berFail(fr, "Glow command field empty");
            if (f->tag.number == 0) {
                const auto n = ber::readInteger(*v);
                if (!n)
                    return glowFail("Glow command number malformed");
                c.number = int(*n);
                haveNumber = true;
            } else if (f->tag.number == 1) {
                // A mask that cannot be read asks for everything instead of failing the command.
                c.dirFieldMask = int(ber::readInteger(*v).value_or(MaskAll));
            } else if (f->tag.number == 2) {
                if (v->tag != application(kInvocation) || !v->constructed)
                    return glowFail("Glow invocation malformed");
                Invocation inv;
                if (!invocation(fr.enter(*v), inv))
                    return false;
                c.invocation = std::move(inv);
            }
        }
        if (r.failed())
            return berFail(r, "");
        // Can be checked only after the loop, since the number need not be the first field.
        if (!haveNumber)
            return glowFail("Glow command without number");
        return true;
    }

    // A missing or unreadable id counts as 0, and a missing or unreadable success flag counts as
    // true. The returned values are not passed on; the callback gets id and success only.
    bool result(ber::Reader r)
    {
        int32_t id = 0;
        bool success = true;
        while (auto f = r.next()) {
            ber::Reader fr = r.enter(*f);
            const auto v = fr.next();
            if (!v)
                return berFail(fr, "Glow invocation result field empty");
            if (f->tag == context(0))
                id = int32_t(ber::readInteger(*v).value_or(0));
            else if (f->tag == context(1))
                success = ber::readBoolean(*v).value_or(true);
        }
        if (r.failed())
            return berFail(r, "");
        if (cb_.onInvocationResult)
            cb_.onInvocationResult(id, success);
        return true;
    }

    // Arguments keep the order in which they were sent. A single bad one fails the whole command,
    // so onCommand is never called with a shortened argument list. An unreadable id is treated as
    // if none had been sent.
    bool invocation(ber::Reader r, Invocation& inv)
    {
        while (auto f = r.next()) {
            ber::Reader fr = r.enter(*f);
            const auto v = fr.next();
            if (!v)
                return berFail(fr, "Glow invocation field empty");
            if (f->tag == context(0)) {
                if (const auto id = ber::readInteger(*v))
                    inv.id = int32_t(*id);
            } else if (f->tag == context(1)) {
                if (!v->constructed)
                    return glowFail("Glow invocation arguments malformed");
                ber::Reader args = fr.enter(*v);
                while (auto a = args.next()) {
                    ber::Reader ar = args.enter(*a);
                    const auto value = ar.next();
                    if (!value)
                        return berFail(ar, "Glow argument empty");
                    const auto parsed = readValue(*value);
                    if (!parsed)
                        return glowFail("Glow argument malformed");
                    inv.arguments.push_back(*parsed);
                }
                if (args.failed())
                    return berFail(args, "");
            }
        }
        if (r.failed())
            return berFail(r, "");
        return true;
    }

    // Held by reference, so the callbacks must outlive the Decoder; decodeMessage uses it only
    // within one call.
    const ReaderCallbacks& cb_;
};

} // namespace

// message must be the whole Glow message, already joined from its packages and without their
// headers. False means that decoding stopped early and, when onError is set, that it has been told
// why.
bool decodeMessage(std::span<const uint8_t> message, const ReaderCallbacks& cb)
{
    Decoder d(cb);
    return d.root(message);
}

// Both lambdas hold this, so a Reader must stay at the same address for as long as decoder_ may
// call them.
Reader::Reader(ReaderCallbacks callbacks)
    : cb_(std::move(callbacks))
    , decoder_([this](std::span<const uint8_t> p) { package(p); },
          [this](const char* text) {
              if (cb_.onError)
                  cb_.onError(ErrorFraming, text);
          })
{
}

void Reader::feed(std::span<const uint8_t> bytes)
{
    decoder_.feed(bytes);
}

void Reader::package(std::span<const uint8_t> p)
{
    s101::EmberPackage e;
    // What is not an Ember package goes to onPackage as it came and does not touch the message
    // being assembled.
    if (!s101::readEmberPackage(p, e)) {
        if (cb_.onPackage)
            cb_.onPackage(p);
        return;
    }
    Bytes message;
    bool complete = false;
    // An error here does not end the reader: later packages are handled as usual unless the
    // callback's owner decides otherwise.
    if (!assembler_.add(e, message, complete) && cb_.onError)
        cb_.onError(ErrorMessage, "Glow package out of order or message too long");
    // Nothing is decoded until the message is complete. An empty one is skipped, as the Decoder
    // would report it as an error. The return value can be ignored because decodeMessage has
    // already reported a failure through the same callbacks.
    if (complete && !message.empty())
        decodeMessage(message, cb_);
}

} // namespace ember::glow
