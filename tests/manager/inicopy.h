#pragma once
// A settings object on a copy of a file. Within one process the settings objects share one parsed
// form of a file per path, whatever their format, and read the file again only when it changed on
// disk: a second object on the same path never calls its own format's reader. A test that asks
// what a reader makes of a file reads a copy of its own.

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testsupport
{

class SettingsCopy
{
public:
    SettingsCopy(const QString& path, QSettings::Format format = QSettings::IniFormat)
    {
        const QString copy = m_dir.filePath(QStringLiteral("copy.ini"));
        QFile::copy(path, copy);
        m_settings = std::make_unique<QSettings>(copy, format);
    }
    QSettings* operator->() const { return m_settings.get(); }
    QSettings& operator*() const { return *m_settings; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
};

// Writes a file through the INI format of the settings object without leaving its parsed form
// where a reader of the same path would take it: written on a copy, then copied over.
template <typename Fill> void writeIni(const QString& path, Fill fill)
{
    QTemporaryDir dir;
    const QString scratch = dir.filePath(QStringLiteral("scratch.ini"));
    if (QFile::exists(path))
        QFile::copy(path, scratch);
    {
        QSettings s(scratch, QSettings::IniFormat);
        fill(s);
        s.sync();
    }
    QFile::remove(path);
    QFile::copy(scratch, path);
}

} // namespace testsupport
