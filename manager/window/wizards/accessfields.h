#pragma once
// Where a control protocol listens and whom it admits, as the set-up wizards ask it: a choice
// of network interface (the first choice, "Default" (-1), is loopback: this computer only) and, for any other
// choice, the peers allowed in, with a warning while none are given. No peers on an interface
// means any host: the wizard goes on only when the user ticks that choice as well.

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QWidget;

class AccessFields
{
public:
    // Adds its rows to g from row on (row is moved past them). peersQuestion asks for the
    // allowed peers; peersName is the field's accessible name; valid judges one entry.
    AccessFields(QGridLayout* g, int& row, QWidget* page, const QString& question, const QString& hintText,
        const QString& peersQuestion, const QString& peersName, std::function<bool(const QString&)> valid);

    // The choices after "Default" (text and value), and the value to select (Default when none has it).
    void setChoices(const QList<QPair<QString, QVariant>>& choices, const QVariant& current);
    void setPeers(const QStringList& peers);

    bool defaultChosen() const;
    QVariant chosen() const; // invalid for Default
    QStringList peers() const;
    // The first entry of the peers field that is not valid; empty when all are.
    QString invalidPeer() const;
    bool warningShown() const;
    // Whether any host is let in (an interface, no peers) without the user having chosen so.
    bool anyHostUnconfirmed() const;
    void setAnyHostChosen(bool on);

    QComboBox* interfaces() const { return m_interfaces; }
    QLineEdit* peersField() const { return m_peers; }
    QCheckBox* anyHost() const { return m_anyHost; }

private:
    void follow();

    QComboBox* m_interfaces;
    QLineEdit* m_peers;
    QLabel* m_warning;
    QCheckBox* m_anyHost;
    std::function<bool(const QString&)> m_valid;
};
