#pragma once
// "Add phonebook from a URL": the address of a book to download (web, FTP, FTPS, SFTP or a
// path on the network). The main window creates it on demand and deletes it on hideme.

#include <QDialog>
#include <QRect>

#include <functional>

class QLineEdit;
class QSettings;

class ChooseURL : public QDialog
{
    Q_OBJECT
public:
    // settings: the process-wide settings (its geometry); place: how the program fits a window
    // rectangle to the screen.
    using Placer = std::function<void(QWidget*, QRect)>;
    ChooseURL(QSettings* settings, Placer place, QWidget* parent = nullptr);

    void SetURL(const QString& url);
    // hideme when the download succeeded (0).
    void HideIfLoaded(int loadResult);

signals:
    void NewURL(QString url);
    void hideme();

public slots:
    void on_OK_clicked();
    void on_Cancel_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QSettings* m_settings;
    Placer m_place;
    QLineEdit* m_edit;
    QRect m_rect;
};
