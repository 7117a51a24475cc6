#pragma once
// The environment CTest gives a test, also compiled into it (brenva_test's ENV_IN_BINARY), so
// that the program runs on its own too: from the build folder, a debugger or a shell.

#include <QByteArray>
#include <QByteArrayList>
#include <QtGlobal>

namespace testsupport
{

// Sets each variable of the build's list that the run did not set itself.
inline void applyBuildEnvironment()
{
#ifdef BRENVA_TEST_ENV
    for (const QByteArray& pair : QByteArray(BRENVA_TEST_ENV).split('|')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray name = pair.left(eq);
        if (!qEnvironmentVariableIsSet(name.constData()))
            qputenv(name.constData(), pair.mid(eq + 1));
    }
#endif
}

} // namespace testsupport
