#pragma once
// The video output selection: where decoded video is played out. It only stores the choice
// ("Video/OutputDriver", and for a DeckLink card "Video/Output" and "Video/outputBMformat"); the
// receiver and its decoder read it when the next connection with video starts. The drivers: a
// DeckLink card ("Blackmagic", its devices listed by the card's driver) and the NDI network
// output. The main window makes it once and hides it when it asks (hideme).

#include "video/decklinkoutput.h"

#include <QDialog>

#include <QList>
#include <QRect>
#include <QString>
#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;

class choosevideoio : public QDialog
{
    Q_OBJECT
public:
    // The output driver names, fixed and not translated.
    static const QString kNdiDriver;
    static const QString kDeckLinkDriver;

    // settings null: nothing is read or stored.
    explicit choosevideoio(QSettings* settings, QWidget* parent = nullptr);

    // Re-applies the texts; a shown dialog rebuilds its lists.
    void retranslate();
    // Asked each time the list is built: without the NDI run-time NDI is not offered as an
    // output. Unset: available.
    void setNdiAvailable(std::function<bool()> available) { m_ndiAvailable = std::move(available); }

signals:
    void hideme();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape asks like Cancel, so the main window's hiding runs.
    void reject() override;

private:
    void on_OK_clicked();
    void on_Cancel_clicked();
    void on_outputdriver_currentTextChanged(const QString& text);
    void on_VideoOutput_currentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void fillDriverList();
    void fillOutputList();
    void saveSelection();

    QSettings* m_settings;
    std::function<bool()> m_ndiAvailable;
    QString m_driver; // the driver selected
    QRect m_rect; // remembered geometry
    QList<VideoDeviceInfo> m_devices; // the cards of the last listing
    QString m_output; // the chosen card's display name
    QString m_outputModel;
    QList<VideoModeInfo> m_outputModes;
    int m_bmFormat = 0; // the chosen display mode, 0: match the input

    QFrame* m_driverFrame;
    QLabel* m_driverLabel;
    QComboBox* m_outputDriver;
    QTreeWidget* m_videoOutput;
    QFrame* m_bmFrame;
    QLabel* m_bmLabel;
    QComboBox* m_bmFormatList;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
