#pragma once
// The about window: the program's version, on request its build number, and after every fifth
// click on the maker logo a line of display and platform facts for support.

#include <QDialog>

class QLabel;

// Registers the pictures of the tool windows (once).
void initToolResources();

class QPushButton;

class about : public QDialog
{
    Q_OBJECT
public:
    explicit about(QWidget* parent = nullptr);

    // Translations, the information text and the version (or build) line.
    void refreshTexts();
    bool showsBuild() const { return m_buildText; }
    QString versionText() const;
    QString informationText() const;
    // The clicks on the maker logo since the program started.
    static int makerLogoClicks();

signals:
    void SwitchToLive();

public slots:
    void on_QiraLogo_clicked();
    void on_QNLLogo_clicked();
    void on_Close_clicked();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool m_buildText = false;
    QPushButton* m_productLogo = nullptr;
    QPushButton* m_checkUpdate = nullptr;
    QLabel* m_labelUpdate = nullptr;
    QPushButton* m_doUpdate = nullptr;
    QPushButton* m_makerLogo = nullptr;
    QLabel* m_version = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_info = nullptr;
};
