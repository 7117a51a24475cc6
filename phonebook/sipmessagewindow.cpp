/*
 * Shows a SIP text message in large type, keeps a history of received and sent texts, and lets the
 * user reply or call back. A received message becomes a table row; making that row current fills
 * the address, name and message labels, and the row also goes to the host as JSON. A reply passes
 * from the edit field to the host, but joins the history and leaves the field only when
 * MessageSend() runs. The address label is shared state: replies and call-backs both take their
 * destination from it.
 */
#include "phonebook/sipmessagewindow.h"

#include "engine/sip/sipmessage.h"
#include "engine/station.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace
{

const char* const kGeometryKey = "Geometry/SipMessage";

// A field may fill its array without a terminating zero; strnlen() then stops at size instead of
// reading past the end.
QString fieldText(const char* field, size_t size)
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

} // namespace

// Stands outside the anonymous namespace because Q_INIT_RESOURCE does not work inside a namespace.
static void initSipMessageResources()
{
    // A static library's resources register only when asked to.
    static const bool done = [] {
        Q_INIT_RESOURCE(sipmessage);
        return true;
    }();
    (void)done;
}

sipmessage::sipmessage(SipMessageHost* host, QSettings* settings, QWidget* parent)
    : QDialog(parent)
    , m_host(host)
    , m_settings(settings)
{
    // The order matters: resources are registered before the first icon is loaded, and setIcon()
    // writes to m_send, which exists only after buildForm().
    initSipMessageResources();
    buildForm();
    setIcon(":/SipSendGrey");
}

// The object names are part of the wiring: connectSlotsByName() at the end pairs a slot such as
// on_button1_clicked() with the child named "button1". Renaming either one cuts the connection
// without a compile error, and a child created or named after that call is not connected.
void sipmessage::buildForm()
{
    setObjectName(QStringLiteral("sipmessage"));
    resize(294, 446);
    setSizeGripEnabled(true);
    setWindowTitle(tr("SIP Message"));
    // Changing a window flag hides a widget that is already shown, so this is done before the
    // first show.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* v = new QVBoxLayout(this);

    m_senderInfo = new QLabel(this);
    m_senderInfo->setObjectName(QStringLiteral("lineSenderInfo"));
    m_senderInfo->setAlignment(Qt::AlignCenter);
    m_senderInfo->setWordWrap(true);
    // QLabel's default AutoText would render an address that looks like HTML; as plain text its
    // tags show literally. The name and message labels are set the same way.
    m_senderInfo->setTextFormat(Qt::PlainText);
    m_senderInfo->setAccessibleName(QStringLiteral("sender id"));
    v->addWidget(m_senderInfo);
    m_displayName = new QLabel(this);
    m_displayName->setObjectName(QStringLiteral("lineDisplayName"));
    m_displayName->setAlignment(Qt::AlignCenter);
    m_displayName->setTextFormat(Qt::PlainText);
    m_displayName->setAccessibleName(QStringLiteral("sender name"));
    v->addWidget(m_displayName);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameShape(QFrame::StyledPanel);
    // QLabel derives from QFrame, so this selector colours the message label inside the frame too.
    m_frame->setStyleSheet(QStringLiteral("QFrame { background-color: rgb(0, 170, 0); }"));
    auto* fl = new QVBoxLayout(m_frame);
    m_message = new QLabel(m_frame);
    m_message->setObjectName(QStringLiteral("labelMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    QFont big = m_message->font();
    big.setPointSize(24);
    m_message->setFont(big);
    m_message->setAccessibleName(QStringLiteral("Message received"));
    fl->addWidget(m_message);
    v->addWidget(m_frame);

    m_table = new QTableWidget(0, 1, this);
    m_table->setObjectName(QStringLiteral("tableHistory"));
    m_table->setAccessibleName(QStringLiteral("history"));
    m_table->setHorizontalHeaderLabels({ tr("History") });
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setDefaultSectionSize(60);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->verticalHeader()->hide();
    v->addWidget(m_table, 1);

    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("controls"));
    // The id selector limits the translucent background to this one widget; its children would
    // otherwise match as well. It depends on the object name set just above.
    controls->setStyleSheet(QStringLiteral("QWidget#controls { background-color: rgba(255,255,255,80); }"));
    auto* grid = new QGridLayout(controls);
    auto* respond = new QLabel(tr("Respond :"), controls);
    respond->setObjectName(QStringLiteral("label"));
    grid->addWidget(respond, 0, 0, 1, 3);
    auto* editFrame = new QFrame(controls);
    editFrame->setObjectName(QStringLiteral("editFrame"));
    auto* el = new QHBoxLayout(editFrame);
    el->setContentsMargins(0, 0, 0, 0);
    m_lineEdit = new QLineEdit(editFrame);
    m_lineEdit->setObjectName(QStringLiteral("lineEdit"));
    m_lineEdit->setAccessibleName(QStringLiteral("text to send"));
    m_send = new QToolButton(editFrame);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->setIconSize(QSize(24, 24));
    el->addWidget(m_lineEdit);
    el->addWidget(m_send);
    grid->addWidget(editFrame, 1, 0, 1, 3);
    const auto ready = [&](const char* name, const QString& text, const char* accessible, int column) {
        auto* b = new QPushButton(text, controls);
        b->setObjectName(QLatin1String(name));
        b->setAccessibleName(QLatin1String(accessible));
        // Push buttons in a dialog are auto-default, so one that has the focus would take the
        // default role from Call.
        b->setAutoDefault(false);
        grid->addWidget(b, 2, column);
        return b;
    };
    m_button1 = ready("button1", tr("Hold on"), "message 1", 0);
    m_button2 = ready("button2", tr("Call Us"), "message 2", 1);
    m_button3 = ready("button3", tr("To Busy"), "message 3", 2);
    v->addWidget(controls);

    auto* bottom = new QHBoxLayout;
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setAutoDefault(false);
    m_clear = new QPushButton(tr("Clear"), this);
    m_clear->setObjectName(QStringLiteral("clear"));
    m_clear->setAutoDefault(false);
    m_call = new QPushButton(tr("Call"), this);
    m_call->setObjectName(QStringLiteral("call"));
    m_call->setAccessibleName(QStringLiteral("Call"));
    m_call->setStyleSheet(
        QStringLiteral("QPushButton:enabled{ color: #f8f8f8; background-color: rgb(0, 170, 0);  }\n"));
    m_call->setDefault(true);
    bottom->addWidget(m_close);
    bottom->addWidget(m_clear);
    bottom->addWidget(m_call);
    v->addLayout(bottom);
    QMetaObject::connectSlotsByName(this);
}

void sipmessage::setIcon(const char* resource)
{
    m_icon = QLatin1String(resource);
    m_send->setIcon(QIcon(m_icon));
}

// Adds one row whose item carries the raw texts under the roles, while a label laid over the cell
// shows them formatted. The other methods read only the item, so they never have to parse the
// markup. The table owns both, and clearing it deletes them.
QTableWidgetItem* sipmessage::appendRow(const QString& text, const QString& peer, const QString& name, bool received)
{
    const int row = m_table->rowCount();
    m_table->setRowCount(row + 1);
    const QString time = QTime::currentTime().toString(QStringLiteral("h:mm"));
    const QString direction = received ? tr("From") : tr("To");
    auto* item = new QTableWidgetItem;
    item->setData(TextRole, text);
    item->setData(PeerRole, peer);
    item->setData(NameRole, name);
    item->setData(DirectionRole, direction);
    item->setData(TimeRole, time);
    m_table->setItem(row, 0, item);
    // The order of the markers mirrors the two sides: a received row reads "9:05 From Studio A" on
    // the left, a sent one "To Studio A 9:05" on the right. All four texts go into one arg() call,
    // so a "%1" inside a message is not substituted again.
    const QString html = received ? QStringLiteral("<html><head/><body><div align=\"left\"><span style=\" "
                                                   "font-size:8pt;\">%1 %4 %2</span><br><span style=\" "
                                                   "font-weight:700;\">%3</span></div></body></html>")
                                  : QStringLiteral("<html><head/><body><div align=\"right\"><span style=\" "
                                                   "font-size:8pt;\">%4 %2 %1</span><br><span style=\" "
                                                   "font-weight:700;\">%3</span></div></body></html>");
    // The texts come from the network: escaped before they go into the markup.
    auto* label = new QLabel(html.arg(time.toHtmlEscaped(), (name.isEmpty() ? peer : name).toHtmlEscaped(),
        text.toHtmlEscaped(), direction.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    m_table->setCellWidget(row, 0, label);
    return item;
}

void sipmessage::AddReceivedRow(const SIPMessage& msg)
{
    m_peer = fieldText(msg.address, sizeof msg.address);
    QTableWidgetItem* item
        = appendRow(fieldText(msg.text, sizeof msg.text), m_peer, fieldText(msg.display, sizeof msg.display), true);
    // Making the row current triggers on_tableHistory_currentCellChanged(), which fills the large
    // labels; nothing here sets them directly.
    m_table->setCurrentCell(item->row(), 0);
    m_table->scrollToItem(item);
    PublishToRemote(item);
}

// The new row is scrolled to but not made current, so the labels keep showing the sender, and a
// sent text is not published.
void sipmessage::AddSentRow(const QString& text, const QString& peer, const QString& name)
{
    m_table->scrollToItem(appendRow(text, peer, name, false));
}

// A null item gives an empty text, which hideEvent() uses to withdraw the published message.
// Quotes are dropped from the name, and "N" is left out when nothing remains: the name Studio "A"
// gives "N":"Studio A".
QString sipmessage::publishText(const QTableWidgetItem* item)
{
    if (!item)
        return {};
    QJsonObject o;
    o.insert(QStringLiteral("M"), item->data(TextRole).toString());
    o.insert(QStringLiteral("U"), item->data(PeerRole).toString());
    QString name = item->data(NameRole).toString();
    name.remove(QLatin1Char('"'));
    if (!name.isEmpty())
        o.insert(QStringLiteral("N"), name);
    o.insert(QStringLiteral("T"), item->data(TimeRole).toString());
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void sipmessage::PublishToRemote(const QTableWidgetItem* item)
{
    if (m_host)
        m_host->setRemoteMessage(publishText(item));
}

void sipmessage::MessageReceived(SIPMessage* msg)
{
    if (msg) {
        AddReceivedRow(*msg);
        showNormal();
        // With a manager linked the window closes itself after 10000 ms, and hideEvent() then
        // clears the remote text. Passing this as the context cancels the timer if the window is
        // destroyed first.
        if (m_host && m_host->managerLinked())
            QTimer::singleShot(10000, this, &QWidget::close);
    }
    // Selecting the new row has just turned the icon grey, so it is worked out again for a reply
    // still being typed. A null msg does only this step.
    setIcon(m_lineEdit->text().isEmpty() ? ":/SipSendGrey" : ":/SipSendWhite");
}

void sipmessage::on_tableHistory_currentCellChanged(int currentRow, int, int, int)
{
    // The row is -1 when NewProfile() or on_clear_clicked() drops the current cell; the labels
    // they have set must stay.
    if (currentRow < 0)
        return;
    QTableWidgetItem* item = m_table->item(currentRow, 0);
    if (!item)
        return;
    m_senderInfo->setText(item->data(PeerRole).toString());
    m_displayName->setText(item->data(NameRole).toString());
    m_message->setText(item->data(TextRole).toString());
    setIcon(":/SipSendGrey");
}

void sipmessage::readyReply(QPushButton* button)
{
    m_lineEdit->setText(button->text());
    m_lineEdit->setFocus();
    // Setting a text equal to the one already in the field emits no textChanged, so the icon is
    // set here as well.
    setIcon(":/SipSendWhite");
}

void sipmessage::on_button1_clicked()
{
    readyReply(m_button1);
}

void sipmessage::on_button2_clicked()
{
    readyReply(m_button2);
}

void sipmessage::on_button3_clicked()
{
    readyReply(m_button3);
}

void sipmessage::on_lineEdit_textChanged(QString arg1)
{
    setIcon(arg1.isEmpty() ? ":/SipSendGrey" : ":/SipSendWhite");
}

void sipmessage::on_sendButton_clicked()
{
    if (m_lineEdit->text().isEmpty())
        return;
    // The braces zero the whole message, so a text that is not copied leaves its first byte 0 and
    // the host is not called. The limits count UTF-8 bytes, not characters.
    SIPMessage msg {};
    const QByteArray text = m_lineEdit->text().toUtf8();
    if (text.size() < 1024)
        std::memcpy(msg.text, text.constData(), size_t(text.size()));
    const QByteArray address = m_senderInfo->text().toUtf8();
    if (address.size() < 1024)
        std::memcpy(msg.address, address.constData(), size_t(address.size()));
    if (m_host && msg.text[0] != 0)
        m_host->sendSipMessage(msg);
    // The text stays in the field until the answer comes.
    setIcon(":/SipSendWait");
}

// Moves the pending reply into the history. The row is added before the field is cleared, since
// the field holds the only copy of the text; the done icon comes last because clearing emits
// textChanged, which sets the grey one.
void sipmessage::MessageSend()
{
    AddSentRow(m_lineEdit->text(), m_peer, m_displayName->text());
    m_lineEdit->clear();
    setIcon(":/SipSendDone");
}

void sipmessage::NewProfile(StationProfile* sp, int)
{
    if (!sp)
        return;
    m_senderInfo->clear();
    m_displayName->setText(fieldText(sp->name, sizeof sp->name));
    m_message->setText(QStringLiteral(" "));
    m_peer.clear();
    // With no current cell, a click on the row that was current before counts as a change again
    // and refills the labels. The history itself is kept.
    m_table->setCurrentCell(-1, -1);
}

// Splits "peer::text::name": "100::Hello::Studio A" sets all three values, and "100::Hello" leaves
// the name alone. With four or more parts the name is left alone too, and the text is just the
// second part. An empty string yields one empty part and so clears the peer.
void sipmessage::fromRemote(QString& mess)
{
    const QStringList parts = mess.split(QStringLiteral("::"), Qt::KeepEmptyParts);
    if (!parts.isEmpty())
        m_peer = parts[0];
    if (parts.size() >= 2)
        m_lineEdit->setText(parts[1]);
    if (parts.size() == 3)
        m_displayName->setText(parts[2]);
}

void sipmessage::on_call_clicked()
{
    // Built as JSON, so an address with quotes or backslashes cannot change the object.
    QJsonObject o;
    o.insert(QStringLiteral("D"), m_senderInfo->text());
    emit callAction(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void sipmessage::on_clear_clicked()
{
    m_table->setRowCount(0);
    // The station name comes from the host; without one only the history goes and the labels stay.
    if (!m_host)
        return;
    m_senderInfo->clear();
    m_displayName->setText(m_host->currentStationName());
    m_message->setText(QStringLiteral(" "));
    m_peer.clear();
    m_table->setCurrentCell(-1, -1);
}

void sipmessage::on_close_clicked()
{
    close();
}

void sipmessage::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QRect r;
    if (QWidget* p = parentWidget()) {
        r = p->frameGeometry();
        // Places the window 35 pixels under the parent, as wide as the parent's frame. QRect's
        // bottom is top + height - 1, so a frame at (100, 100) of 400 x 300 gives the corner (100,
        // 434).
        r.moveTopLeft(p->frameGeometry().bottomLeft() + QPoint(0, 35));
        r.setHeight(height());
    } else {
        r = geometry();
    }
    if (m_settings && m_settings->contains(QLatin1String(kGeometryKey))) {
        const QRect stored = m_settings->value(QLatin1String(kGeometryKey)).toRect();
        // A stored value that is no rectangle converts to an invalid one, and the default position
        // stays.
        if (stored.isValid())
            r = stored;
    }
    if (m_placer)
        m_placer(this, r);
    else
        setGeometry(r);
}

void sipmessage::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    PublishToRemote(nullptr);
    // geometry() excludes the window frame, as setGeometry() expects on the next show, so the
    // window does not creep by the frame's size.
    if (m_settings)
        m_settings->setValue(QLatin1String(kGeometryKey), geometry());
}
