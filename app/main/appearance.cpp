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
