// The colours of the "follow the system" mode: read from a stand-in desktop portal on a
// private session bus, or from the palette when there is no portal; the font the windows use;
// the system proxy.

#include "app/main/appearance.h"
#include "app/main/mainwindow.h"
#include "app/services/xplatform.h"
#include "app/shellmain.h"
#include "common/keptmessages.h"
#include "common/sessionbus.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

namespace
{

// Set once by main, before the first test runs, and read by each Portal to open its own connection
// to that private bus.
QString g_address;

// Counts the kept messages that hold the phrase: the filter returns the list of matching texts,
// and its size is the result.
int portalNotices(const KeptMessages& infos)
{
    return int(infos.texts.filter(QStringLiteral("no desktop portal")).size());
}

// Channels are fractions of full intensity, 0 to 1. A value outside that range, such as -1, is how
// a portal says that no accent is set.
struct Rgb {
    double r, g, b;
};

// What a desktop portal's settings interface answers. It lives on a thread of its own: the
// program asks it with a blocking call.
class FakePortal final : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves a message for another interface unhandled; true means that a reply,
    // an error included, has been sent.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        if (m.interface() != QLatin1String("org.freedesktop.portal.Settings"))
            return false;
        // Portal::set changes the answers from the test's thread while this runs on the portal's,
        // so both hold the mutex.
        std::lock_guard lock(mutex);
        const bool one = m.member() == QLatin1String("ReadOne");
        // With readOne false, ReadOne is refused like an unknown method, as an older portal would
        // do. Read is answered in either case.
        if ((one && !readOne) || (!one && m.member() != QLatin1String("Read"))) {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), "no such method"));
            return true;
        }
        const QString ns = m.arguments().value(0).toString();
        const QString key = m.arguments().value(1).toString();
        // Stays invalid for an unknown key, and for a known one whose optional is empty; both end
        // in the NotFound reply below.
        QVariant value;
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme") && scheme)
            value = QVariant::fromValue(*scheme);
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("accent-color") && accent) {
            // The accent travels as one D-Bus structure of three doubles, so the writes must stand
            // between beginStructure and endStructure.
            QDBusArgument a;
            a.beginStructure();
            a << accent->r << accent->g << accent->b;
            a.endStructure();
            value = QVariant::fromValue(a);
        }
        if (!value.isValid()) {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), "not found"));
            return true;
        }
        // The older Read wraps the value in one more variant.
        QVariant reply = QVariant::fromValue(QDBusVariant(value));
        // For a scheme of 1, ReadOne thus answers variant(1) and Read answers variant(variant(1));
        // the caller has to unwrap one level more.
        if (!one)
            reply = QVariant::fromValue(QDBusVariant(reply));
        c.send(m.createReply(reply));
        return true;
    }
    std::mutex mutex;
    bool readOne = true;
    std::optional<uint> scheme;
    std::optional<Rgb> accent;
};

// Runs a FakePortal for the lifetime of one test. A test must check ok first, then choose the
// answers with set.
class Portal
{
public:
    Portal()
    {
        thread.start();
        // Done before the registration, so that no call can reach the object on the test's thread,
        // which is blocked while it waits for the reply.
        fake.moveToThread(&thread);
        service = QDBusConnection::connectToBus(g_address, QStringLiteral("fake-portal"));
        // The object is registered before the service name, so whoever finds the name also finds
        // something that answers. The chain stops at the first failure and leaves ok false.
        ok = service.isConnected()
            && service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &fake)
            && service.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    // The name goes first, so that no new caller finds a portal about to vanish. The thread must
    // have ended before the members are destroyed, because destroying a running QThread aborts the
    // program.
    ~Portal()
    {
        service.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        thread.quit();
        thread.wait();
    }
    // Replaces all three answers under one lock. No change signal is sent, so the program sees new
    // values only when it asks again.
    void set(bool readOne, std::optional<uint> scheme, std::optional<Rgb> accent)
    {
        std::lock_guard lock(fake.mutex);
        fake.readOne = readOne;
        fake.scheme = scheme;
        fake.accent = accent;
    }
    QThread thread;
    FakePortal fake;
    QDBusConnection service { QString() };
    bool ok = false;
};

// The highlight is the "#308cc6" that the tests expect whenever the accent has to come from the
// palette.
QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xf0f0f0));
    p.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    return p;
}

TEST(SystemColours, WithoutAPortalThePaletteDecidesAndOneLineSaysSo)
{
    xplatform& x = xplatform::instance();
    x.setStartPalette(lightPalette());
    KeptMessages infos(QtInfoMsg);
    EXPECT_FALSE(x.isDarkTheme());
    EXPECT_EQ(x.accentColor(), "#308cc6");
    QPalette dark = lightPalette();
    dark.setColor(QPalette::Window, QColor(0x202020));
    // Only the window colour differs from the first palette, so it alone must turn the answer to
    // dark.
    x.setStartPalette(dark);
    EXPECT_TRUE(x.isDarkTheme());
    // Three questions were asked without a portal, yet the notice may appear only once.
    EXPECT_EQ(portalNotices(infos), 1) << infos.texts.join('\n').toStdString();
}

TEST(SystemColours, ThePortalsAppearanceSettings)
{
    Portal portal;
    ASSERT_TRUE(portal.ok);
    xplatform& x = xplatform::instance();
    // The instance is shared by the whole process and may still hold the dark palette of an
    // earlier test; the cases that fall back to the palette need the light one.
    x.setStartPalette(lightPalette());
    struct Case {
        const char* what;
        bool readOne;
        std::optional<uint> scheme;
        std::optional<Rgb> accent;
        bool dark;
        const char* colour;
    };
    // Scheme 1 is dark, 2 light and 0 no preference. An accent channel of 0xd7 / 255.0, about
    // 0.843, must come back as d7. All zeros is a real colour, black, and must not be taken for an
    // unset accent.
    const Case cases[] = {
        { "dark, accent set", true, 1u, Rgb { 0, 0x78 / 255.0, 0xd7 / 255.0 }, true, "#0078d7" },
        { "light", true, 2u, Rgb { 1, 0x80 / 255.0, 0 }, false, "#ff8000" },
        { "no preference: the palette", true, 0u, Rgb { 0, 0, 0 }, false, "#000000" },
        { "accent unset (out of range): the palette", true, 1u, Rgb { -1, -1, -1 }, true, "#308cc6" },
        { "keys missing: the palette", true, std::nullopt, std::nullopt, false, "#308cc6" },
        { "an older portal with Read only", false, 1u, Rgb { 0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0 }, true,
            "#123456" },
    };
    KeptMessages infos(QtInfoMsg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        portal.set(c.readOne, c.scheme, c.accent);
        EXPECT_EQ(x.isDarkTheme(), c.dark);
        EXPECT_EQ(x.accentColor(), c.colour);
    }
    EXPECT_EQ(portalNotices(infos), 0) << "a portal that lacks a key is still a portal";
}

TEST(SystemColours, SelectionTextAndDarkPalette)
{
    struct Case {
        const char* accent;
        const char* text;
    };
    // Luminance 0.2126 R + 0.7152 G + 0.0722 B above 0.5 takes black.
    for (const Case& c : { Case { "#0078d7", "white" }, Case { "#ffd700", "black" }, Case { "#808080", "black" },
             Case { "#7f7f7f", "white" }, Case { "#00ff00", "black" }, Case { "#ff0000", "white" } })
        EXPECT_EQ(selectionTextColour(QColor(c.accent)), c.text) << c.accent;

    // The accent passed in comes back as BrightText in all three colour groups, which the main
    // window test uses to recognise it.
    const QPalette p = systemDarkPalette(QColor("#0078d7"));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor(0x2a2a2e));
    EXPECT_EQ(p.color(QPalette::Active, QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Text), QColor(0xcccccc));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Base), QColor(0x101010));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Button), QColor(0x2a2a2e));
    for (QPalette::ColorGroup g : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        EXPECT_EQ(p.color(g, QPalette::BrightText), QColor("#0078d7"));
}

// Disabled entries (menus, buttons) are drawn dimmer than enabled ones in both dark palettes,
// etched shadow included.
TEST(SystemColours, DisabledTextIsDimmerThanEnabled)
{
    for (const QPalette& p : { systemDarkPalette(QColor("#0078d7")), fixedDarkPalette() })
        for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
            const int enabled = p.color(QPalette::Active, role).lightness();
            const int disabled = p.color(QPalette::Disabled, role).lightness();
            EXPECT_LT(disabled, enabled) << role;
            // Styles that etch disabled text draw it a second time in the Light colour, so a Light
            // brighter than the text would undo the dimming.
            EXPECT_LE(p.color(QPalette::Disabled, QPalette::Light).lightness(), disabled) << role;
        }
}

TEST(SystemColours, MainWindowFollowsTheDesktopAndBack)
{
    Portal portal;
    ASSERT_TRUE(portal.ok);
    portal.set(true, 1u, Rgb { 1, 0xd7 / 255.0, 0 });
    auto w = std::make_unique<MainWindow>(QByteArrayList { "brenva" }, shellHost());
    EXPECT_TRUE(QNetworkProxyFactory::usesSystemConfiguration()) << "requests go through the system's proxy";
    EXPECT_EQ(w->font().family(), "DejaVu Sans") << "a free Debian font (fonts-dejavu-core)";
    EXPECT_EQ(xplatform::uiFontFamily(), "DejaVu Sans");

    // Mode -1 takes the colours from the portal: scheme 1 gives the dark window colour, and the
    // light accent #ffd700 gets black selection text.
    w->nightMode(-1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor(0x2a2a2e));
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::BrightText), QColor("#ffd700"));
    const QString sheet = qApp->styleSheet();
    EXPECT_TRUE(sheet.contains("selection-color: black; selection-background-color: #ffd700;")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("font-family:\"DejaVu Sans\""));

    portal.set(true, 1u, Rgb { 0, 0, 1 });
    w->nightMode(-1);
    EXPECT_TRUE(qApp->styleSheet().contains("#ffd700")) << "the same mode again changes nothing";

    // Leaving the mode is what makes the next nightMode(-1) read the portal again; a repeated -1
    // kept the old accent above.
    w->nightMode(0);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_NE(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor(0x2a2a2e));
    portal.set(true, 2u, Rgb { 0, 0, 1 });
    w->nightMode(-1);
    EXPECT_NE(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor(0x2a2a2e)) << "light";
    // The accent is used with a light scheme too. Pure blue has a luminance of only 0.0722, hence
    // the white text.
    EXPECT_TRUE(qApp->styleSheet().contains("selection-color: white; selection-background-color: #0000ff;"));
    w->nightMode(1);
    w.reset();
}

} // namespace

int main(int argc, char** argv)
{
    // Lives in main so that the bus outlasts all tests; if it can't start, none of them runs.
    PrivateSessionBus bus;
    if (!bus.start())
        return 1;
    g_address = bus.address();
    return runShellTests(argc, argv);
}
