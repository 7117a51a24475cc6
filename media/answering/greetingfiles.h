#pragma once
// The answering machine's sound files: the greetings folder with the start message, the beep
// and the end message (written from built-in sounds when missing), the check that a file to
// import is a PCM WAV the player takes, and the import itself.
//
// The three files keep fixed names whatever the language of the windows, and nothing here
// deletes a file of the folder: a missing sound is written again from the built-in one, the
// others stay as the user left them.

#include <QByteArray>
#include <QFileInfoList>
#include <QString>

class GreetingFiles
{
public:
    enum Role { StartMessage = 0, Beep = 1, EndMessage = 2 };
    static constexpr int kRoles = 3;

    explicit GreetingFiles(QString folder);
    const QString& folder() const { return m_folder; }

    // "1-Start message", "2-Beep", "3-End message": the base names of the three files.
    static const char* baseName(int role);
    // The file of a role: the folder, the base name and ".wav".
    QString path(int role) const;
    // The role whose file path is; -1 for any other file.
    int roleOf(const QString& path) const;

    // Makes the folder and writes the built-in sound of every role whose file is missing.
    // The roles written; a file that cannot be written is logged and left out.
    QList<int> writeMissing() const;
    // The three files replaced by the built-in sounds; the other files of the folder stay.
    // False when one could not be written (it then keeps what it held).
    bool revertToBuiltIn() const;
    // The ".wav" files of the folder (any case), by name.
    QFileInfoList wavFiles() const;
    // The recorder keeps the sound a greeting had before it was recorded over beside it, as
    // "<name>_Backup_<time>.wav": such files go into the folder "Backups" below, out of the
    // greeting list. The number moved.
    int moveBackups() const;
    QString backupFolder() const { return m_folder + QStringLiteral("/Backups"); }

    // Empty when the file is a PCM WAV (16, 24 or 32 bits) that the player takes; otherwise
    // why it is not, for the user.
    static QString checkPcmWav(const QString& path);
    // Copies source over target once it passed checkPcmWav; the old target stays whole until
    // the copy is complete. Empty, or why the import was refused or failed.
    static QString importFile(const QString& source, const QString& target);

private:
    static bool writeFile(const QString& path, const QByteArray& bytes);
    QString m_folder;
};

// The built-in sounds, made here: 48000 Hz 16-bit PCM WAV files. The start message is a
// rising three-note chime in stereo (4.6 s), the beep a 1 kHz tone in mono (0.88 s), the end
// message a falling chime in stereo (4.5 s).
QByteArray builtInSound(int role);
// The fundamental frequencies of a built-in sound's notes, in order [Hz].
QList<double> builtInNotes(int role);
