#pragma once
// One upload of a local file to an upload target, run by the shared transfer layer on a thread
// of its own. The file is stored under a unique temporary name in the target folder and renamed
// to its remote name only once all of it has arrived; a cancelled or failed upload removes what
// it stored, so that no partial file ever stands under the remote name.

#include "media/upload/uploadtarget.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

struct UploadRequest {
    UploadTarget target;
    QString user; // handed to the server apart from the address
    QString password;
    QString localFile;
    QString knownHostsFile; // SFTP; empty: ~/.ssh/known_hosts
    int connectTimeoutMs = 15000;
    int idleTimeoutMs = 15000;
};

class FileUpload : public QObject
{
    Q_OBJECT
public:
    enum class Status { Idle, Running, Completed, Cancelled, Failed };
    // What went wrong, in the words the upload window shows.
    // Server: the connection stood and the server did not take the file (a full disk, a store
    // or rename it refused).
    enum class Failure { None, Connect, Login, Folder, Transfer, Server };

    explicit FileUpload(QObject* parent = nullptr);
    ~FileUpload() override; // cancels and waits for the thread

    // GUI thread. One upload per object.
    void start(const UploadRequest& request);
    // Any thread: asks the running upload to stop.
    void cancel() { m_cancel = true; }

    // Read by the poll: Running until the thread has ended.
    Status status() const { return m_status; }
    Failure failure() const { return m_failure; }
    // The server's or the transfer's words about a failure; never the password or user name.
    QString error() const;
    // The temporary name the file was stored under (for tests and the log).
    QString temporaryName() const { return m_tempName; }

signals:
    // 0..100, from the transfer thread, queued.
    void progress(int percent);

private:
    void run(UploadRequest request);
    std::thread m_thread;
    std::atomic<bool> m_cancel { false };
    std::atomic<Status> m_status { Status::Idle };
    Failure m_failure = Failure::None; // written before m_status leaves Running
    std::string m_error;
    QString m_tempName;
    QString m_keptName; // SFTP: an older file of the remote name while the new one takes it
};
