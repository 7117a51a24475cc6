/*
 * Makes the three answering sounds, keeps them in one folder and checks and copies files the user
 * brings in. The built-in sounds are computed as 16-bit samples by chime or tone, wrapped by
 * wavFile and written by writeFile under the path of their role. An import goes through
 * checkPcmWav before the target is touched. The object holds nothing but the folder name, so each
 * method looks at the disk afresh. Both ways of writing a sound use QSaveFile, which replaces the
 * old file only on a successful commit.
 */
#include "media/answering/greetingfiles.h"

#include "engine/soundfile/wavreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtDebug>
#include <QtEndian>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

constexpr int kRate = 48000; // [Hz]

QString tr(const char* text)
{
    return QCoreApplication::translate("GreetingFiles", text);
}

void putLe16(QByteArray& b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    // The length is passed because the bytes may be zero, and an append of a plain C string would
    // stop there.
    b.append(c, 2);
}

void putLe32(QByteArray& b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// A canonical 44-byte head and the samples, interleaved.
QByteArray wavFile(const std::vector<int16_t>& samples, int channels)
{
    QByteArray b;
    // The samples of all channels are counted, two bytes each: the mono beep has 0.88 * 48000 =
    // 42240 samples, so 84480 bytes.
    const quint32 data = static_cast<quint32>(samples.size() * 2);
    b.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of head plus the data,
    // 84516 for the beep.
    putLe32(b, 36 + data);
    b.append("WAVEfmt ", 8);
    putLe32(b, 16);
    putLe16(b, 1);
    putLe16(b, static_cast<quint16>(channels));
    putLe32(b, kRate);
    // Bytes per second, then bytes per frame: 192000 and 4 in stereo, 96000 and 2 in mono. Both
    // must agree with the channel count and the 16 bits written below.
    putLe32(b, static_cast<quint32>(kRate * channels * 2));
    putLe16(b, static_cast<quint16>(channels * 2));
    putLe16(b, 16);
    b.append("data", 4);
    putLe32(b, data);
    for (int16_t s : samples)
        putLe16(b, static_cast<quint16>(s));
    return b;
}

// Notes one after another, each a sine with its octave, a soft start and a decay, then
// silence up to the length [s]; the same in every channel.
std::vector<int16_t> chime(const QList<double>& notes, double noteSeconds, double seconds, int channels)
{
    const int total = static_cast<int>(seconds * kRate);
    const int noteFrames = static_cast<int>(noteSeconds * kRate);
    const int attack = kRate / 200; // 5 ms
    // Filled with zeros, so whatever no note reaches is silence. With 0.5 s notes the three start
    // at 0, 0.5 and 1 s and ring for 1 s, so a chime sounds for 2 s and the rest is silent.
    std::vector<int16_t> out(static_cast<size_t>(total) * static_cast<size_t>(channels), 0);
    for (int n = 0; n < notes.size(); ++n) {
        const double hz = notes[n];
        const int start = n * noteFrames;
        // Each note rings on under the next one for a while.
        const int ring = std::min(total - start, noteFrames * 2);
        for (int f = 0; f < ring; ++f) {
            const double t = double(f) / kRate;
            // Three factors: a rise over the first 240 frames, a decay to about 5 % after one
            // second, and a fall over the last 240 frames, so that a note cut off at its ring
            // length does not click.
            const double envelope
                = std::min(1.0, double(f) / attack) * std::exp(-3.0 * t) * std::min(1.0, double(ring - f) / attack);
            // One note reaches at most 0.35 * 1.25 = 0.4375 of full scale. As a note rings for two
            // note lengths, no more than two overlap, which gives at most 0.875.
            const double v = 0.35 * envelope * (std::sin(2 * M_PI * hz * t) + 0.25 * std::sin(2 * M_PI * 2 * hz * t));
            for (int c = 0; c < channels; ++c) {
                int16_t& s
                    = out[static_cast<size_t>(start + f) * static_cast<size_t>(channels) + static_cast<size_t>(c)];
                // Added to what is there, since the previous note may still be ringing in these
                // frames.
                s = static_cast<int16_t>(std::clamp(s + v * 32767.0, -32768.0, 32767.0));
            }
        }
    }
    return out;
}

std::vector<int16_t> tone(double hz, double seconds)
{
    const int total = static_cast<int>(seconds * kRate);
    const int fade = kRate / 100; // 10 ms: no click at either end
    std::vector<int16_t> out(static_cast<size_t>(total));
    for (int f = 0; f < total; ++f) {
        const double envelope = std::min({ 1.0, double(f) / fade, double(total - f) / fade });
        // The peak is 0.4 of full scale, about 13106, so no clamping is needed here.
        out[static_cast<size_t>(f)]
            = static_cast<int16_t>(0.4 * envelope * std::sin(2 * M_PI * hz * f / kRate) * 32767.0);
    }
    return out;
}

} // namespace

QList<double> builtInNotes(int role)
{
    switch (role) {
    case GreetingFiles::StartMessage:
        return { 523.25, 659.25, 783.99 };
    case GreetingFiles::Beep:
        return { 1000.0 };
    default:
        // The notes of the start message in reverse. A role that is not listed is treated as the
        // end message, here as in builtInSound and baseName.
        return { 783.99, 659.25, 523.25 };
    }
}

QByteArray builtInSound(int role)
{
    switch (role) {
    case GreetingFiles::StartMessage:
        // The channel count is given twice and must be the same: chime lays out the samples by it
        // and wavFile writes it into the head.
        return wavFile(chime(builtInNotes(role), 0.5, 4.6, 2), 2);
    case GreetingFiles::Beep:
        return wavFile(tone(builtInNotes(role).front(), 0.88), 1);
    default:
        return wavFile(chime(builtInNotes(role), 0.5, 4.5, 2), 2);
    }
}

GreetingFiles::GreetingFiles(QString folder)
    : m_folder(std::move(folder))
{
}

const char* GreetingFiles::baseName(int role)
{
    // QT_TRANSLATE_NOOP only marks the text for translation and yields it unchanged, so the file
    // names do not depend on the language. A caller that shows a name has to translate it in the
    // context "Answer".
    switch (role) {
    case StartMessage:
        return QT_TRANSLATE_NOOP("Answer", "1-Start message");
    case Beep:
        return QT_TRANSLATE_NOOP("Answer", "2-Beep");
    default:
        return QT_TRANSLATE_NOOP("Answer", "3-End message");
    }
}

QString GreetingFiles::path(int role) const
{
    return m_folder + QLatin1Char('/') + QLatin1String(baseName(role)) + QStringLiteral(".wav");
}

int GreetingFiles::roleOf(const QString& file) const
{
    // Compared as text after both are made absolute; the file need not exist. A link to a greeting
    // or a spelling with other case is not recognized.
    const QString absolute = QFileInfo(file).absoluteFilePath();
    for (int role = 0; role < kRoles; ++role)
        if (QFileInfo(path(role)).absoluteFilePath() == absolute)
            return role;
    return -1;
}

bool GreetingFiles::writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        qWarning() << "Cannot open for writing" << path;
        return false;
    }
    // The result is not tested here because QSaveFile remembers a failed write, and commit then
    // returns false and leaves the old file in place.
    f.write(bytes);
    if (!f.commit()) {
        qWarning() << "Cannot write" << path << f.errorString();
        return false;
    }
    return true;
}

QList<int> GreetingFiles::writeMissing() const
{
    QDir().mkpath(m_folder);
    QList<int> written;
    for (int role = 0; role < kRoles; ++role) {
        // Existence is enough; the content is not looked at, so a greeting the user recorded or
        // imported stays.
        if (QFileInfo::exists(path(role)))
            continue;
        if (writeFile(path(role), builtInSound(role)))
            written.append(role);
    }
    return written;
}

bool GreetingFiles::revertToBuiltIn() const
{
    QDir().mkpath(m_folder);
    bool all = true;
    // writeFile stands left of the &&, so the remaining files are still written after one has
    // failed.
    for (int role = 0; role < kRoles; ++role)
        all = writeFile(path(role), builtInSound(role)) && all;
    return all;
}

QFileInfoList GreetingFiles::wavFiles() const
{
    // Looks at the folder itself and not below it, so the files moved to "Backups" do not show up.
    return QDir(m_folder).entryInfoList({ QStringLiteral("*.wav") }, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

int GreetingFiles::moveBackups() const
{
    const QFileInfoList backups = QDir(m_folder).entryInfoList(
        { QStringLiteral("*_Backup_*.wav") }, QDir::Files, QDir::Name | QDir::IgnoreCase);
    int moved = 0;
    for (const QFileInfo& f : backups) {
        // Made inside the loop, so the folder appears only when there is something to move. If it
        // cannot be made, the remaining backups stay where they are.
        if (!QDir().mkpath(backupFolder()))
            break;
        QString target = backupFolder() + QLatin1Char('/') + f.fileName();
        // A taken name gets a number before its suffix: "a_Backup_b.wav" becomes
        // "a_Backup_b_1.wav", then "a_Backup_b_2.wav", so an earlier backup is not replaced.
        for (int n = 1; QFileInfo::exists(target); ++n)
            target
                = backupFolder() + QLatin1Char('/') + f.completeBaseName() + QStringLiteral("_%1.").arg(n) + f.suffix();
        if (QFile::rename(f.absoluteFilePath(), target))
            ++moved;
        else
            qWarning().noquote() << "greeting backup not moved:" << f.absoluteFilePath();
    }
    return moved;
}

QString GreetingFiles::checkPcmWav(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return tr("The file does not exist.");
    const QByteArray name = QFile::encodeName(path);
    // Counted in bytes of the encoded name, not in characters, so a path with accented letters
    // reaches the limit sooner. A name that fills the whole array is refused too, as it leaves no
    // room for the closing zero.
    if (name.size() >= static_cast<qsizetype>(sizeof(WavReader::path)))
        return tr("Its path is too long for the player (255 bytes at most).");
    // The deleter frees the reader on every return below, while the messages can still read its
    // rate, channels and bits.
    std::unique_ptr<WavReader, void (*)(WavReader*)> r(wav_reader_create(nullptr, 0), wav_reader_destroy);
    const int32_t error = wav_parse_header(r.get(), name.constData(), 0);
    switch (error) {
    case wav_ok:
        break;
    case wav_error_open:
        return tr("The file cannot be read.");
    case wav_error_not_wave:
        return tr("It is not a WAV file.");
    case wav_error_empty:
        return tr("It holds no sound.");
    case wav_error_rate:
        return tr("Its sample rate (%1 Hz) is not played; 8000 to 192000 Hz are.").arg(r->sample_rate);
    case wav_error_channels:
        return tr("Its channel count (%1) is not played.").arg(r->channels);
    case wav_error_width:
        return tr("Its sample width (%1 bits) is not played; 16, 24 or 32 bits are.").arg(r->bits);
    case wav_error_read:
    case wav_error_beyond_end:
        return tr("Its header is damaged.");
    default:
        // Any code without a case of its own is shown to the user as the number of the format.
        return tr("It is not PCM: its sound is stored in the compressed format %1.").arg(error);
    }
    // Reached only with wav_ok: a head that was parsed without error can still describe
    // floating-point samples or another width, and both are refused here.
    if (r->is_float)
        return tr("It is not PCM: its samples are floating-point numbers.");
    if (r->bits != 16 && r->bits != 24 && r->bits != 32)
        return tr("Its sample width (%1 bits) is not played; 16, 24 or 32 bits are.").arg(r->bits);
    return QString();
}

QString GreetingFiles::importFile(const QString& source, const QString& target)
{
    const QString why = checkPcmWav(source);
    if (!why.isEmpty())
        return why;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot open for reading" << source;
        return tr("The file cannot be read.");
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        qWarning() << "Cannot open for writing" << target;
        return tr("The greeting cannot be written.");
    }
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 16);
        // An empty block before the end means that reading failed. Cancelling makes the commit
        // below return false, so a failed read and a failed write end in the same message and the
        // old target stays.
        if (block.isEmpty() || out.write(block) != block.size()) {
            out.cancelWriting();
            break;
        }
    }
    if (!out.commit()) {
        qWarning() << "Cannot write" << target << out.errorString();
        return tr("The greeting cannot be written.");
    }
    return QString();
}
