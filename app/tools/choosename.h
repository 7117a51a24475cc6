#pragma once
// The name prompt: a plain name (empty format), a name with the recording-name pattern built from
// three choices (any other format), or a password (format "pw", run modally). Its rules live in
// media/namepattern.h; the main window makes one per request.

#include <QDialog>
#include <QRect>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class choosename : public QDialog
{
    Q_OBJECT
public:
    choosename(QWidget* parent, const QString& title, const QString& label, const QString& Name, const QString& format);

    void SetComment(const QString& comment);
    // Runs the prompt modally; true when it was accepted.
    bool ExecModal();
    // The name field as typed (not cleaned).
    QString Name() const;
    QString Format() const { return m_format; }
    // The station that "%d" stands for in the example.
    void SetStationName(const QString& name) { m_station = name; }
    QString ExampleText() const;

signals:
    void newText(QString name, QString format);
    void hideme();

public slots:
    void on_OK_clicked();
    void on_Cancel_clicked();
    void on_name_textChanged(const QString& arg1);
    void showExample();
    void on_buttonShowPW_pressed();
    void on_buttonShowPW_released();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void retranslate();

    QString m_format;
    QRect m_rect;
    bool m_modal = false;
    bool m_password = false;
    QString m_station;

    QLabel* m_status = nullptr;
    QLabel* m_labelName = nullptr;
    QLineEdit* m_name = nullptr;
    QToolButton* m_showPw = nullptr;
    QFrame* m_frameFormat = nullptr;
    QLabel* m_example = nullptr;
    QLabel* m_labelBegin = nullptr;
    QLabel* m_labelCaller = nullptr;
    QLabel* m_labelEnd = nullptr;
    QComboBox* m_begin = nullptr;
    QComboBox* m_nameChoice = nullptr;
    QComboBox* m_end = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};
