#include "app/main/appearance.h"

QPalette systemDarkPalette(const QColor& accent)
{
    struct Group {
        QPalette::ColorGroup group;
        QColor windowText, button, light, dark, mid, text, base;
    };
    const QColor gray(Qt::gray);
    const Group groups[] = {
        { QPalette::Active, Qt::white, QColor(0x3d3d3f), QColor(0x3d3d3f), QColor(0x050505), QColor(0x101010),
            Qt::white, Qt::black },
        { QPalette::Inactive, QColor(0xcccccc), QColor(0x3d3d3f), QColor(0x3d3d3f), QColor(0x050505), QColor(0x101010),
            QColor(0xcccccc), Qt::black },
        { QPalette::Disabled, gray, QColor(0x2a2a2e), QColor(0x2a2a2e), QColor(0x2a2a2e), QColor(0x2a2a2e), gray,
            QColor(0x101010) },
    };
    QPalette p;
    for (const Group& g : groups) {
        p.setColor(g.group, QPalette::WindowText, g.windowText);
        p.setColor(g.group, QPalette::ButtonText, g.windowText);
        p.setColor(g.group, QPalette::Button, g.button);
        p.setColor(g.group, QPalette::Light, g.light);
        p.setColor(g.group, QPalette::Dark, g.dark);
        p.setColor(g.group, QPalette::Mid, g.mid);
        p.setColor(g.group, QPalette::Text, g.text);
        p.setColor(g.group, QPalette::BrightText, accent);
        p.setColor(g.group, QPalette::Base, g.base);
        p.setColor(g.group, QPalette::Window, QColor(0x2a2a2e));
    }
    return p;
}

QPalette fixedDarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x38, 0x38, 0x38));
    p.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Button, QColor(0x38, 0x38, 0x38));
    p.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x48, 0x48, 0x48));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    // Disabled entries are dimmer than enabled ones, and their etched shadow (drawn in Light)
    // must not outshine them.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Light, QColor(0x30, 0x30, 0x30));
    return p;
}

QString selectionTextColour(const QColor& accent)
{
    const double luminance = 0.2126 * accent.redF() + 0.7152 * accent.greenF() + 0.0722 * accent.blueF();
    return luminance > 0.5 ? QStringLiteral("black") : QStringLiteral("white");
}

QString systemStyleSheet(const QColor& accent, const QString& fontFamily)
{
    return QStringLiteral("QWidget { font-family:\"%3\"; selection-color: %1; selection-background-color: %2;}"
                          "QAbstractItemView::item { min-height: 1.2em; padding: 0.1em; }"
                          "QDialog QAbstractButton{ min-height: 1.2em;  min-width: 1.2em; }"
                          "QCheckBox { spacing: 0.3em;}QRadioButton { spacing: 0.3em;}"
                          "QAbstractItemView::item:selected { outline: none; color: %1; background-color: %2; }"
                          "QAbstractButton[autoRepeatDelay=\"0\"] { border: none; }"
                          "QSlider::handle:vertical:disabled {image:none;}")
        .arg(selectionTextColour(accent), accent.name(), fontFamily);
}
