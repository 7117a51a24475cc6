#pragma once
// A manager whose instances are served over Ember+, for the tests of its providers.

#include "manager/core/manager.h"
#include "manager/ember/emberprovider.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

// On the global settings, in dir; its pipe named by tag and this process, so that tests running
// at once do not meet.
inline std::unique_ptr<Manager> makeEmberManager(QSettings* global, const QTemporaryDir& dir, const char* tag)
{
    Manager::Options o;
    o.global = global;
    o.ownExecutable = dir.filePath("brenva-manager-service");
    o.providerFactory = emberProviderFactory();
    o.pipeName = QStringLiteral("BRMANAGERQT-%1-%2").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid());
    return std::make_unique<Manager>(o);
}
