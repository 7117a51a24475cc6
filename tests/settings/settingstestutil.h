#pragma once
// A settings file of its own for each test, in a temporary folder, with a key store of its own.

#include "ipc/secrets.h"
#include "settings/optionstore.h"
#include "settings/settingsfile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        setKeyStoreFile(dir.filePath("key/installation.key"));
        setLegacySecretSettings(nullptr);
        secretRewriteFlag = false;
        env.musicFolder = dir.filePath("Music");
        env.logFolder = dir.filePath("Logs");
    }
    void TearDown() override
    {
        store.reset();
        settings.reset();
        setKeyStoreFile(QString());
    }

    QString path() const { return dir.filePath("data/studio 2.brup"); }

    // Writes the text as the settings file before it is opened.
    void writeFile(const QByteArray& text)
    {
        QDir().mkpath(dir.filePath("data"));
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray fileText()
    {
        if (settings)
            syncSettingsFile(*settings);
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QSettings& open()
    {
        store.reset();
        settings = openSettingsFile(path());
        return *settings;
    }
    // A new store on a freshly opened file, loaded as the dialog's construction does.
    OptionStore& construct()
    {
        open();
        store = std::make_unique<OptionStore>(*settings, dir.filePath("data"), env);
        store->load();
        return *store;
    }

    QTemporaryDir dir;
    OptionStore::Environment env;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<OptionStore> store;
};
