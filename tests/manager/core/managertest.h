#pragma once
// What the manager's tests share: a Manager on a global settings file of a temporary folder,
// a provider and an extension that keep what they are told, and status blocks built field by
// field.

#include "common/qtwait.h"
#include "manager/core/manager.h"
#include "manager/core/managerextension.h"
#include "manager/core/statusblock.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace managertest
{

struct Published {
    InstanceKey key;
    int qirapar;
    int value;
    QByteArray data;
};

class KeptExtension : public ManagerExtension
{
public:
    void publish(InstanceKey key, const ManagedInstance&, int qirapar, int value, const QByteArray& data) override
    {
        published.push_back({ key, qirapar, value, data });
    }
    void statusBlock(InstanceKey key, const ManagedInstance&, const statusblock::StatusBlock& b) override
    {
        blocks.push_back(b);
    }
    // The values published for qirapar, oldest first.
    std::vector<Published> of(int qirapar) const
    {
        std::vector<Published> out;
        for (const Published& p : published)
            if (p.qirapar == qirapar)
                out.push_back(p);
        return out;
    }
    std::vector<Published> published;
    std::vector<statusblock::StatusBlock> blocks;
};

class FakeProvider : public InstanceProvider
{
public:
    void emberSocketInit(int port) override
    {
        ports.push_back(port);
        listening = port > 0 && !busy;
    }
    bool isListening() const override { return listening; }
    int consumerCount() const override { return consumers; }
    void sendToEmber(int, int, const QByteArray&) override { }

    std::vector<int> ports;
    bool listening = false;
    bool busy = false; // the next listener fails
    int consumers = 0;
};

// A block of length bytes with the format word, a station and a status code.
class Block
{
public:
    explicit Block(int length = statusblock::kFullSize)
        : bytes(length, '\0')
    {
        i32(statusblock::kVersionWord, 4103);
        text(statusblock::kStation, "Studio A");
    }
    Block& i32(int offset, qint32 v)
    {
        if (offset + 4 <= bytes.size())
            qToLittleEndian(v, reinterpret_cast<uchar*>(bytes.data()) + offset);
        return *this;
    }
    Block& text(int offset, const QByteArray& t)
    {
        if (offset + t.size() <= bytes.size())
            std::memcpy(bytes.data() + offset, t.constData(), size_t(t.size()));
        return *this;
    }
    Block& status(int code) { return i32(statusblock::kStatus, code); }
    QByteArray bytes;
};

// A Manager on a fresh global settings file; providers are FakeProviders kept in providers.
class Fixture
{
public:
    explicit Fixture(int watchdogMs = 1000)
    {
        global = std::make_unique<QSettings>(dir.filePath("BrenvaManager.ini"), QSettings::IniFormat);
        make(watchdogMs);
    }
    void make(int watchdogMs = 1000)
    {
        Manager::Options o;
        o.global = global.get();
        o.ownExecutable = dir.filePath("brenva-manager-service");
        o.watchdogMs = watchdogMs;
        o.providerFactory = [this](Manager&, InstanceKey key) {
            auto* p = new FakeProvider;
            providers[key] = p;
            return p;
        };
        manager = std::make_unique<Manager>(o);
        manager->addExtension(&kept);
    }
    ~Fixture() { manager.reset(); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> global;
    KeptExtension kept;
    std::map<InstanceKey, FakeProvider*> providers; // owned by the manager
    std::unique_ptr<Manager> manager;
};

// A manager test program's main: runs its tests as the manager, with a runtime folder of its own.
inline int runTests(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("BrenvaManager");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace managertest
