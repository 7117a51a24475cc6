#pragma once
// Small files for the editor's tests: a file's bytes, a file written whole, and a mono 16-bit
// 8 kHz WAV whose samples a function gives.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>

namespace editortest
{

inline QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// False when the file cannot be written whole.
inline bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray monoWav(int frames, const std::function<uint16_t(int)>& sample)
{
    auto le = [](uint32_t v, int n) {
        QByteArray b;
        for (int i = 0; i < n; ++i)
            b += char((v >> (8 * i)) & 0xFF);
        return b;
    };
    QByteArray data;
    for (int i = 0; i < frames; ++i)
        data += le(sample(i), 2);
    const QByteArray body = QByteArray("WAVEfmt ") + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4)
        + le(2, 2) + le(16, 2) + QByteArray("data") + le(uint32_t(data.size()), 4) + data;
    return QByteArray("RIFF") + le(uint32_t(body.size()), 4) + body;
}

} // namespace editortest
