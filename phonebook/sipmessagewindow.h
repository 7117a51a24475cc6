#pragma once
// The SIP text-message window: the last received message large, with its sender; a history of
// received and sent messages; replies typed or chosen from three ready texts; a call back to the
// sender. Every received message is handed to the instance's remote status as JSON.

#include <QDialog>
#include <QRect>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
struct SIPMessage;
struct StationProfile;

// What the window asks of the program: the engine controller and the manager link.
class SipMessageHost
{
public:
    virtual ~SipMessageHost() = default;
    // Sends msg when an engine runs and a connection is set up; false when nothing was sent.
    virtual bool sendSipMessage(const SIPMessage& msg) = 0;
    virtual void setRemoteMessage(const QString& text) = 0;
    virtual QString currentStationName() const = 0;
    // An instance manager is linked (its id is not 0).
    virtual bool managerLinked() const = 0;
};

class sipmessage : public QDialog
{
    Q_OBJECT
public:
    // host and settings outlive the window.
    sipmessage(SipMessageHost* host, QSettings* settings, QWidget* parent = nullptr);

    enum Role { TextRole = Qt::UserRole, PeerRole, NameRole, DirectionRole, TimeRole };

    const QString& peer() const { return m_peer; }
    QString sendIcon() const { return m_icon; }
    QTableWidget* history() const { return m_table; }
    // The JSON text the row publishes (the last one handed to the remote status).
    static QString publishText(const QTableWidgetItem* item);
    // How a rectangle is fitted to the screen when the window is shown (default: as it is).
    void setPlacer(std::function<void(QWidget*, QRect)> placer) { m_placer = std::move(placer); }

signals:
    // The user asks to call the sender back: {"D": address}.
    void callAction(QString json);

public slots:
    void NewProfile(StationProfile* sp, int);
    void MessageReceived(SIPMessage* msg);
    void MessageSend();
    void on_call_clicked();
    void on_clear_clicked();
    void on_close_clicked();
    void fromRemote(QString& mess);
    void on_tableHistory_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_button1_clicked();
    void on_button2_clicked();
    void on_button3_clicked();
    void on_sendButton_clicked();
    void on_lineEdit_textChanged(QString arg1);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildForm();
    void setIcon(const char* resource);
    QTableWidgetItem* appendRow(const QString& text, const QString& peer, const QString& name, bool received);
    void AddReceivedRow(const SIPMessage& msg);
    void AddSentRow(const QString& text, const QString& peer, const QString& name);
    void PublishToRemote(const QTableWidgetItem* item);
    void readyReply(QPushButton* button);

    SipMessageHost* m_host;
    QSettings* m_settings;
    QString m_peer;
    QString m_icon;
    std::function<void(QWidget*, QRect)> m_placer;

    QLabel* m_senderInfo = nullptr;
    QLabel* m_displayName = nullptr;
    QFrame* m_frame = nullptr;
    QLabel* m_message = nullptr;
    QTableWidget* m_table = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QToolButton* m_send = nullptr;
    QPushButton* m_button1 = nullptr;
    QPushButton* m_button2 = nullptr;
    QPushButton* m_button3 = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_call = nullptr;
};
