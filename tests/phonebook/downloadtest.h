#pragma once
// What the download tests share: a store with one local station whose fetches trust the test
// certificate, the errors it reports, and a download that waits for its end.
#include "phonebooktest.h"

#include <QSignalSpy>

class DownloadFixture : public StoreFixture
{
protected:
    // caBundle: the certificate the test servers use; time-outs in [ms].
    void prepare(const QString& caBundle, int connectMs, int idleMs)
    {
        qputenv("CURL_CA_BUNDLE", caBundle.toUtf8());
        StoreFixture::SetUp();
        writeBook("local.csv", csvOf({ makeTestStation("L0") }));
        store->LoadAllPhonebooks();
        store->fetchDefaults.connectTimeoutMs = connectMs;
        store->fetchDefaults.idleTimeoutMs = idleMs;
        QObject::connect(store.get(), &phonebookIO::DownloadError,
            [this](const QString& title, const QString& text) { errors << title + ": " + text; });
    }
    // Starts the download and waits for its end; the result, -99 when it did not end.
    int download(const QString& sources, int timeoutMs = 30000)
    {
        QSignalSpy done(store.get(), &phonebookIO::DownloadFinished);
        const int now = store->DownloadPhonebook(sources);
        if (!store->downloading())
            return now;
        return done.wait(timeoutMs) ? done.last()[0].toInt() : -99;
    }
    int bookOf(const QString& file) const
    {
        for (int b = 0; b < store->bookCount(); ++b)
            if (store->book(b)->file == file)
                return b;
        return -1;
    }
    QStringList errors;
};
