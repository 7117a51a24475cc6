#pragma once
// The upload window: sends a recording, or a playlist rendered into one file, to an FTP, FTPS or
// SFTP server with a progress bar, a Stop button and a word when it is there; a companion video
// beside the recording follows as an MP4 with the sound. The main window makes it on first use
// and only hides it, so a transfer goes on while it is hidden. What it sends, and how, is in
// media/upload; this class holds the form and the sequence of a send.

#include "media/upload/fileupload.h"
#include "media/upload/transferfile.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QTemporaryDir;
class QTimer;

class Upload : public QDialog
{
    Q_OBJECT
public:
    enum State { Idle = 0, Converting = 1, SendingAudio = 2, SendingVideo = 3 };

    explicit Upload(QWidget* parent = nullptr);
    ~Upload() override;

    int state() const { return m_state; }
    QString statusText() const;
    // The SFTP host keys the window trusts; empty: ~/.ssh/known_hosts.
    void setKnownHostsFile(const QString& file) { m_knownHosts = file; }
    // Connect and idle time-outs of a transfer [ms].
    void setTimeouts(int connectMs, int idleMs);
    // The folder below which each send makes its own private folder for the transfer file.
    void setTemporaryFolder(const QString& folder) { m_tempRoot = folder; }
    // The local transfer file of the running send (empty when none).
    QString transferFile() const { return m_transfer.path; }
    QString remoteName() const { return m_transfer.remoteName; }

public slots:
    void init(QString path);

signals:
    // Filled in by the receiver before it returns: empty texts become the held default login.
    void GetUploadCredentials(QString* user, QString* pw);
    void hideme();

private slots:
    void on_Send_clicked();
    void on_Stop_clicked();
    void on_Exit_clicked();
    void on_server_activated(int index);
    void on_codec_activated(int index);
    void on_bitrate_activated(const QString& text);
    void on_bwf_toggled(bool on);
    void ckupdate();
    void sendVideo();
    void finished();
    void dataTransferProgress(qint64 done, qint64 total);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildForm();
    void retranslate();
    void SaveFields();
    bool CreateTransferFile(int codec);
    void StartTransfer();
    void refreshServers();
    void updateSendEnabled();
    void setStatus(const QString& text);
    void growToShowStatus();
    // What the window says of a recording that goes only in its play range; empty otherwise.
    QString rangeNote() const;
    void removeTransferFile();
    QString currentRow() const;
    QString unreadableText() const;

    // The form.
    QLineEdit* m_filename = nullptr;
    QComboBox *m_server = nullptr, *m_codec = nullptr, *m_bitrate = nullptr, *m_department = nullptr;
    QCheckBox* m_bwf = nullptr;
    QLineEdit *m_reporter = nullptr, *m_country = nullptr, *m_organisation = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QLabel *m_filenameLabel = nullptr, *m_serverLabel = nullptr, *m_codecLabel = nullptr, *m_bitrateLabel = nullptr,
           *m_descriptionLabel = nullptr, *m_reporterLabel = nullptr, *m_countryLabel = nullptr,
           *m_organisationLabel = nullptr, *m_departmentLabel = nullptr, *m_statustext = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton *m_exit = nullptr, *m_stop = nullptr, *m_send = nullptr;
    QTimer* m_poll = nullptr;

    // The fields.
    QString m_fileText, m_url, m_country_, m_organisation_, m_reporter_, m_department_, m_descriptionText;
    bool m_bwfOn = false;
    int m_codecId = 3;
    int m_bitRate = 64000;
    int m_state = Idle;
    QRect m_geometry;

    UploadSource m_source;
    TransferFile m_transfer;
    UploadTarget m_target;
    QString m_address, m_directory, m_user, m_password;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_tempRoot;
    QString m_knownHosts;
    int m_connectMs = 15000, m_idleMs = 15000;
    std::unique_ptr<FileUpload> m_job;
};
