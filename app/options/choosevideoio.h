#pragma once
// The video output selection: where decoded video is played out. It only stores the choice
// ("Video/OutputDriver"); the receiver and its decoder read it when the next connection with
// video starts. Only the outputs this program can drive are offered: the NDI network output.
// The main window makes it once and hides it when it asks (hideme).

#include <QDialog>

#include <QRect>
#include <QString>
#include <functional>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QSettings;
class QTreeWidget;

class choosevideoio : public QDialog
{
    Q_OBJECT
public:
    // The output driver names, fixed and not translated.
    static const QString kNdiDriver;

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
    void fillDriverList();
    void fillOutputList();
    void saveSelection();

    QSettings* m_settings;
    std::function<bool()> m_ndiAvailable;
    QString m_driver; // the driver selected
    QRect m_rect; // remembered geometry

    QFrame* m_driverFrame;
    QLabel* m_driverLabel;
    QComboBox* m_outputDriver;
    QTreeWidget* m_videoOutput;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
