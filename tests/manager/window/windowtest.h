#pragma once
// What the manager window's and wizards' tests share: a fresh home with its own state folder,
// a window on a global settings file there, answers for the modal boxes and file choosers, and
// a screenshot of a widget when BRENVA_SCREENSHOTS names a folder.

#include "manager/service/servicecontroller.h"
#include "manager/window/dialogs.h"
#include "manager/window/managerwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace windowtest
{

// Every box shown is kept; each is answered with the next queued button text, else closed
// with its escape button.
struct Boxes {
    Boxes()
    {
        managerdialogs::runBox = [this](QMessageBox& box) {
            shown.push_back(box.windowTitle() + QStringLiteral(": ") + box.text());
            QAbstractButton* pick = nullptr;
            if (!answers.empty()) {
                const QString want = answers.front();
                answers.pop_front();
                for (QAbstractButton* b : box.buttons())
                    if (b->text().remove(QLatin1Char('&')) == want)
                        pick = b;
            }
            if (!pick)
                pick = box.escapeButton() ? box.escapeButton()
                                          : (box.buttons().isEmpty() ? nullptr : box.buttons().last());
            if (!pick)
                return int(QMessageBox::NoButton);
            const int standard = int(box.standardButton(pick));
            // What exec() leaves behind: the clicked button.
            pick->click();
            return standard;
        };
        managerdialogs::saveFileName = [this](QWidget*, const QString& caption, const QString& start, const QString&) {
            asked.push_back(caption + QStringLiteral(" @ ") + start);
            return takeFile();
        };
        managerdialogs::openFileName = [this](QWidget*, const QString& caption, const QString& start, const QString&) {
            asked.push_back(caption + QStringLiteral(" @ ") + start);
            return takeFile();
        };
        managerdialogs::directory = [this](QWidget*, const QString& caption, const QString& start) {
            asked.push_back(caption + QStringLiteral(" @ ") + start);
            return takeFile();
        };
        managerdialogs::openUrl = [this](const QUrl& url) {
            urls.push_back(url);
            return true;
        };
    }
    QString takeFile()
    {
        if (files.empty())
            return {};
        const QString f = files.front();
        files.pop_front();
        return f;
    }
    std::deque<QString> answers; // button texts, in the order the boxes come
    std::deque<QString> files; // answers of the file choosers; empty: cancelled
    QStringList shown;
    QStringList asked;
    std::vector<QUrl> urls;
};

// A home of its own: XDG folders there, so the manager's state folder is fresh.
struct Home {
    Home()
    {
        path = dir.path();
        qputenv("HOME", path.toLocal8Bit());
        qputenv("XDG_DATA_HOME", (path + "/data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (path + "/config").toLocal8Bit());
        qputenv("XDG_STATE_HOME", (path + "/state").toLocal8Bit());
        qunsetenv("STATE_DIRECTORY");
        // Documents hold the default log folder.
        QDir().mkpath(path + "/Documents");
    }
    QString file(const QString& name) const { return path + QLatin1Char('/') + name; }
    // A fake program where the window looks for the main program.
    QString fakeProgram() const
    {
        const QString exe = file("bin/brenva");
        QDir().mkpath(path + "/bin");
        QFile f(exe);
        f.open(QIODevice::WriteOnly);
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return exe;
    }
    QTemporaryDir dir;
    QString path;
};

inline ManagerWindowSetup setupIn(const Home& home, const QString& manager = QString())
{
    ManagerWindowSetup s;
    s.globalFile = home.file("BrenvaManager.ini");
    s.ownExecutable = manager.isEmpty() ? home.file("bin/brenva-manager") : manager;
    s.arguments = { QStringLiteral("brenva-manager") };
    s.serviceExecutable = home.file("bin/brenva-manager-service");
    return s;
}

// The global settings of a window that is set up: a program, a log folder and a configuration.
inline void setUp(const Home& home, const QString& program, const QString& brma)
{
    QSettings g(home.file("BrenvaManager.ini"), QSettings::IniFormat);
    g.setValue("Path_To_Exe", program);
    QDir().mkpath(home.file("logs"));
    g.setValue("Path_To_Log", home.file("logs"));
    g.setValue("Path_To_BRMA", brma);
    g.setValue("LoggingLevel", 0);
}

inline void screenshot(QWidget* w, const QString& name)
{
    const QString folder = qEnvironmentVariable("BRENVA_SCREENSHOTS");
    if (folder.isEmpty() || !w)
        return;
    QDir().mkpath(folder);
    w->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace windowtest
