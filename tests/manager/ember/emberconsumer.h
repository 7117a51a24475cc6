/*
 * Connects to a provider on the local host, sends it Glow commands and records what comes back for
 * a test to inspect. Received bytes go through two decoders: the Glow reader fills the records
 * through its callbacks, while a second S101 decoder keeps only the package flags. Nothing arrives
 * unless the event loop runs, so a test sends, waits and then looks at the records.
 */
#pragma once
// A minimal Ember+ consumer for provider tests: a TCP socket, our own Glow reader, and what it
// received, in order. All waits run the event loop and are bounded.

#include "common/qtwait.h"
#include "manager/ember/glow.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <string>
#include <vector>

namespace g = ember::glow;

struct ReceivedElement {
    g::Kind kind;
    std::vector<uint32_t> path;
    g::Contents contents;
};

class EmberConsumer
{
public:
    // The handlers capture this and append to the public records, which are declared before the
    // decoders and so already exist when these are built.
    EmberConsumer()
        : reader_(callbacks())
        , flags_([this](std::span<const uint8_t> p) {
            ember::s101::EmberPackage e;
            // A package that does not parse as an Ember package adds no flags.
            if (ember::s101::readEmberPackage(p, e))
                lastFlags.push_back(e.flags);
        })
    {
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] {
            const QByteArray b = socket_.readAll();
            rawBytes += size_t(b.size());
            reader_.feed({ reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()) });
            flags_.feed({ reinterpret_cast<const uint8_t*>(b.constData()), size_t(b.size()) });
        });
    }

    // wait: until connected; otherwise only starts (a refused consumer may be closed before
    // it ever looks connected).
    bool connectTo(quint16 port, const QHostAddress& from = {}, bool wait = true)
    {
        // Binding has to come before connecting; port 0 lets the system pick the local port.
        if (!from.isNull())
            socket_.bind(from, 0);
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!wait)
            return true;
        return testsupport::waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // True once the provider closed the connection.
    bool waitClosed(int ms = 5000)
    {
        // Also true at once on a socket that was never connected, so call connectTo first.
        return testsupport::waitUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, ms);
    }

    void send(const ember::Bytes& bytes)
    {
        socket_.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        socket_.flush();
    }
    void getDirectory(std::vector<uint32_t> path, g::Kind kind = g::Kind::Node)
    {
        g::Command c { g::CommandGetDirectory, g::MaskAll, std::nullopt };
        // An empty path means the root, which is asked with an unqualified command; kind is then
        // ignored.
        if (path.empty()) {
            send(g::singleMessage([&](ember::ber::Writer& w) { g::writeCommand(w, c); }));
            return;
        }
        send(g::singleMessage([&](ember::ber::Writer& w) { g::writeQualifiedCommand(w, kind, path, c); }));
    }
    void setValue(std::vector<uint32_t> path, const g::Value& v)
    {
        g::Contents c;
        // Marks the value as the one field set in these contents.
        c.fields = g::FieldValue;
        c.value = v;
        send(g::singleMessage(
            [&](ember::ber::Writer& w) { g::writeQualified(w, g::Kind::Parameter, path, c, g::FieldAll); }));
    }
    void invoke(std::vector<uint32_t> path, std::vector<g::Value> args, std::optional<int32_t> id = 1)
    {
        g::Command c { g::CommandInvoke, g::MaskAll, g::Invocation { id, std::move(args) } };
        send(g::singleMessage([&](ember::ber::Writer& w) { g::writeQualifiedCommand(w, g::Kind::Function, path, c); }));
    }

    // Counts everything since the last clear(), not since the last request: with 3 elements
    // already held, waiting for 2 returns at once. Call clear() before sending to wait for a new
    // answer.
    bool waitElements(size_t n, int ms = 5000)
    {
        return testsupport::waitUntil([&] { return elements.size() >= n; }, ms);
    }
    // Leaves errors and rawBytes, which run on over the whole connection.
    void clear()
    {
        elements.clear();
        packages.clear();
        results.clear();
        lastFlags.clear();
    }

    std::vector<ReceivedElement> elements;
    std::vector<ember::Bytes> packages; // non-Glow packages (keep-alive)
    std::vector<int32_t> results;
    std::vector<uint8_t> lastFlags; // the flags of each Glow package
    std::vector<std::string> errors;
    size_t rawBytes = 0;

private:
    g::ReaderCallbacks callbacks()
    {
        g::ReaderCallbacks cb;
        cb.onElement = [this](g::Kind k, std::span<const uint32_t> p, const g::Contents& c) {
            // The path arrives as a view, so it is copied into the record.
            elements.push_back({ k, { p.begin(), p.end() }, c });
        };
        cb.onPackage = [this](std::span<const uint8_t> p) { packages.emplace_back(p.begin(), p.end()); };
        // Keeps just the id; the bool passed with the result is dropped.
        cb.onInvocationResult = [this](int32_t id, bool) { results.push_back(id); };
        cb.onError = [this](int, const char* text) { errors.emplace_back(text); };
        return cb;
    }

    QTcpSocket socket_;
    g::Reader reader_;
    ember::s101::Decoder flags_;
};
