// What the manager mirrors: the message box text it shows, and its connect commands run one
// after the other even when one arrives while another is running.

#include "controller/remotemirror.h"

#include <gtest/gtest.h>

TEST(RemoteMirror, WarningText)
{
    const struct {
        const char* title;
        const char* text;
        QStringList buttons;
        const char* mirrored;
    } cases[] = {
        { "", "", {}, "" },
        { "Error", "No input", {}, "Error::No input::" },
        { "Question", "Hang up?", { "Yes", "No" }, "Question::Hang up?::Yes::No::" },
        { "", "", { "OK" }, "::::OK::" },
        { "", "text only", {}, "::text only::" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            RemoteMirror::warningText(QString::fromUtf8(c.title), QString::fromUtf8(c.text), c.buttons), c.mirrored)
            << c.title << "/" << c.text;
}

TEST(RemoteMirror, CommandsArrivingDuringOneRunAfterIt)
{
    RemoteMirror m;
    QStringList log;
    std::function<void(const QString&)> run = [&](const QString& c) {
        log << QStringLiteral("begin ") + c;
        if (c == QLatin1String("a")) { // more arrive while a waits in its pauses
            m.submit(QStringLiteral("b"), run);
            m.submit(QStringLiteral("c"), run);
        }
        log << QStringLiteral("end ") + c;
    };
    m.submit(QStringLiteral("a"), run);
    EXPECT_EQ(log, QStringList({ "begin a", "end a", "begin b", "end b", "begin c", "end c" }));
    // Idle again: the next one runs at once.
    log.clear();
    m.submit(QStringLiteral("d"), run);
    EXPECT_EQ(log, QStringList({ "begin d", "end d" }));
}
