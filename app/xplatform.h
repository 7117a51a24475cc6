#pragma once

#include <QObject>
#include <QString>

class QSettings;

// What the program asks of the operating system, in one process-wide object.
class xplatform : public QObject
{
    Q_OBJECT
public:
    enum PathKind { Data = 1, Music = 4, Log = 8, Temp = 16, NoSettingsSubfolder = 0x400 };

    static xplatform& instance();

    // The process-wide settings object and the data folder, set by the main window.
    void setSettings(QSettings* settings) { m_settings = settings; }
    QSettings* settings() const { return m_settings; }
    void setDataFolder(const QString& folder) { m_dataFolder = folder; }
    QString dataFolder() const { return m_dataFolder; }

    // The folder of that kind joined with sub; the folder exists afterwards.
    QString GetPath(int kind, const QString& sub = QString());
    static QString MakePath(const QString& base, const QString& sub);

private:
    QSettings* m_settings = nullptr;
    QString m_dataFolder;
};
