#pragma once
// The update check: fetches the update service's version file, remembers what it announced in
// the settings and, when a newer version is announced and not skipped, shows it with the
// history of every newer version. The service address is a setting ("Update check/service",
// https only; empty: no check). The download address is only shown and opened in the browser
// on the user's request; nothing fetched here is ever run.

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QSettings;
class QTextEdit;

class swupdate : public QDialog
{
    Q_OBJECT
public:
    static constexpr const char* kFileName = "Brenva_Linux_version6.txt";
    static constexpr qint64 kMaxFileSize = 1 << 20; // [bytes] a version file is a few lines

    swupdate(QSettings* settings, const QString& runningVersion, const QByteArray& userAgent, QWidget* parent = nullptr,
        bool automaticCheck = true);
    ~swupdate() override;

    void retranslate();
    // Tests: the TLS set-up of every request (their own certificate authority).
    void setSslConfiguration(const QSslConfiguration& c)
    {
        m_ssl = c;
        m_haveSsl = true;
    }

    const QString& lastVersion() const { return m_lastVersion; }
    const QString& download() const { return m_download; }
    const QString& history() const { return m_history; }
    const QString& instructions() const { return m_instructions; }
    bool requestPending() const { return m_pending != nullptr; }
    QString labelText() const;
    bool downloadVisible() const;

signals:
    void hideme();
    void quitmain();
    void checkFinished(); // a reply was handled (stored or dropped)

public slots:
    void CheckForUpdates();
    // The user asked: as CheckForUpdates, and says so when there is no service to ask.
    void CheckForUpdatesAsked();
    bool TestAndShow();
    int compareversion(const QString& newv, const QString& oldv);
    void myTimer();
    void replyFinished(QNetworkReply* reply);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void on_Download_clicked();
    void on_Skip_clicked();
    void on_Cancel_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSettings* m_settings;
    QNetworkAccessManager* m_net;
    QString m_lastVersion, m_download, m_history, m_instructions;
    QString m_running;
    QByteArray m_userAgent;
    QElapsedTimer m_started;
    QNetworkReply* m_pending = nullptr;
    QString m_skipped;
    QSslConfiguration m_ssl;
    bool m_haveSsl = false;

    QLabel* m_label = nullptr;
    QTextEdit* m_historyText = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_cancel = nullptr;
};
