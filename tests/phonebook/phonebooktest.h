/*
 * Builds a phonebook store over an INI settings file in a fresh temporary folder and hands it a
 * controller that logs its calls and answers from plain members. A test makes stations, turns them
 * into CSV bytes, puts these on disk as book files and lets the store load them. A second store
 * opened on the same settings then shows what was really saved. The store gets settings and
 * controller as raw pointers, so both must outlive it.
 */
#pragma once
// Shared pieces of the phonebook tests: a recording stand-in for the engine controller, a
// store in a temporary data folder and station builders.

#include "engine/station.h"
#include "engine/tables.h"
#include "engine/util.h"
#include "ipc/secrets.h"
#include "phonebook/phonebookcontroller.h"
#include "phonebook/phonebookio.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

// Records what the store hands to the controller.
class RecordingController : public PhonebookController
{
public:
    void NewProfile(StationProfile* profile) override
    {
        // Both are kept: the pointer shows which record was handed over, the copy its values at
        // the moment of the call, even if the record changes later.
        pointers.push_back(profile);
        profiles.push_back(*profile);
    }
    void SendToRemote(int status) override { remote.push_back(status); }
    QString CurrentSipUser() const override { return sipUser; }
    QString SipPeerAddress() const override { return peer; }
    bool StreamFlagsSet() const override { return streamFlags; }
    bool Idle() const override { return idle; }

    void reset()
    {
        pointers.clear();
        profiles.clear();
        remote.clear();
    }

    std::vector<StationProfile*> pointers;
    std::vector<StationProfile> profiles;
    std::vector<int> remote;
    QString sipUser, peer;
    bool streamFlags = false;
    bool idle = true;
};

inline StationProfile makeTestStation(const std::string& name, const std::string& server = "10.0.0.1:5004",
    int protocol = CONN_RTP, const std::string& folder = std::string())
{
    StationProfile s;
    // The defaults come first, so that the fields set below win.
    station_defaults(s, 0);
    copy_bounded(s.name, name.c_str());
    copy_bounded(s.server, server.c_str());
    copy_bounded(s.folder, folder.c_str());
    s.protocol = protocol;
    s.encoder = CODEC_G722;
    s.mode = 1;
    s.sample_rate = 48000;
    s.bitrate = 64000;
    return s;
}

inline QByteArray csvOf(const std::vector<StationProfile>& stations)
{
    std::vector<const StationProfile*> p;
    for (const auto& s : stations)
        p.push_back(&s);
    std::string out;
    livelib_station_csv_export(kUnitType, p.data(), int(p.size()), out);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// A store on an empty data folder with its own key store.
class StoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setKeyStoreFile(dir.filePath("key/installation.key"));
        settings = std::make_unique<QSettings>(dir.filePath("BRENVA.brup"), QSettings::IniFormat);
        store = std::make_unique<phonebookIO>(settings.get(), &lib);
    }
    void TearDown() override
    {
        // The store goes before the key path is taken back, so whatever its destructor may still
        // do uses the test's key file.
        store.reset();
        setKeyStoreFile(QString());
    }
    QString bookPath(const QString& file) const { return dir.filePath("Phonebooks/" + file); }
    // QFile makes no folders, so Phonebooks must exist already. A failed ASSERT ends only this
    // helper, not the calling test.
    void writeBook(const QString& file, const QByteArray& bytes) const
    {
        QFile f(bookPath(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray readBook(const QString& file) const
    {
        QFile f(bookPath(file));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A second store on the same folder, as at the next start.
    std::unique_ptr<phonebookIO> reopen()
    {
        settings->sync();
        auto again = std::make_unique<phonebookIO>(settings.get(), &lib);
        again->LoadAllPhonebooks();
        return again;
    }
    QString name(const phonebookIO& s, int book, int index) const { return s.book(book)->StationName(index); }

    // Members are destroyed in reverse order: the folder goes last, after the settings have been
    // flushed into it.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    RecordingController lib;
    std::unique_ptr<phonebookIO> store;
};
