/*
 * Builds the Options dialog's widgets in code and gives them their texts. setupUi creates each tab
 * page with small helpers that make a widget and set its object name, stores many of them in
 * OptionsForm members, and finally calls retranslateUi. That call walks constant tables, mostly
 * keyed by object name, and writes captions, tool tips, accessible names, tab titles and combo
 * items, so a widget's name must equal its table entry exactly. It must run after the pages are in
 * the tab widget, since it finds widgets as children of the dialog.
 */
#include "app/options/optionsform.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// Makes a T with its parent and object name in one step. The name is copied into a QString, so a
// temporary string will do. retranslateUi looks widgets up by this name, and findChild returns one
// match, so names have to be unique within the dialog. A null parent is for widgets that a tab
// widget or scroll area adopts afterwards.
template <class T> T* named(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

// Constructing the layout with w installs it as w's top-level layout. Qt accepts one such layout
// per widget, so call this once for each; further rows inside the same widget are made without a
// parent and joined with addLayout.
template <class L> L* layoutOf(QWidget* w, const char* name)
{
    auto* l = new L(w);
    l->setObjectName(QLatin1String(name));
    return l;
}

// A section: a raised styled panel.
QFrame* section(QWidget* parent, QBoxLayout* into, const char* name)
{
    // The parent owns the frame and the layout places it; the caller still has to install a layout
    // on the returned frame. Sections appear in call order, because each is appended at the end.
    auto* f = named<QFrame>(parent, name);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Raised);
    f->setMidLineWidth(1);
    into->addWidget(f);
    return f;
}

// A borderless row inside a section; hiding it hides the option with its labels.
QFrame* subFrame(QWidget* parent, const char* name)
{
    // Unlike section(), this does not put the frame into a layout: the caller adds it and gives it
    // a layout of its own. Callers that want a border set the shape again on the result.
    auto* f = named<QFrame>(parent, name);
    f->setFrameShape(QFrame::NoFrame);
    f->setFrameShadow(QFrame::Raised);
    return f;
}

// Bold heading label. The label's current font is copied, changed and set back, so family and size
// stay as the style chose them. The text, where kTexts has a row for the name, arrives in
// retranslateUi.
QLabel* title(QWidget* parent, const char* name)
{
    auto* l = named<QLabel>(parent, name);
    l->setMidLineWidth(2);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// The hints ask an on-screen keyboard not to capitalise or suggest words, which would spoil user
// names, addresses and paths. They change nothing in what a hardware keyboard can enter.
QLineEdit* textField(QWidget* parent, const char* name)
{
    auto* e = named<QLineEdit>(parent, name);
    e->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return e;
}

// The hint only selects a digit keypad on platforms with a virtual keyboard. It is no validator:
// without an input mask, letters can still be typed or pasted, so whoever reads the field has to
// check the number.
QLineEdit* digitField(QWidget* parent, const char* name)
{
    auto* e = named<QLineEdit>(parent, name);
    e->setInputMethodHints(Qt::ImhDigitsOnly);
    return e;
}

// Push buttons in a QDialog are auto-default unless told otherwise, so a focused one would take
// the Enter key from OK. With this off, Enter goes to the default button that setupUi chooses.
QPushButton* button(QWidget* parent, const char* name)
{
    auto* b = named<QPushButton>(parent, name);
    b->setAutoDefault(false);
    return b;
}

// A page whose sections sit in a scroll area.
QVBoxLayout* scrollPage(QWidget* page, const char* pageLayout, const char* area, const char* contents,
    const char* contentsLayout, QWidget** contentsOut)
{
    // The caller gets the innermost layout as the result and the contents widget through
    // contentsOut, to use as parent of the sections. Outer margins are zero so that the scroll
    // area reaches the page's edges.
    auto* outer = layoutOf<QVBoxLayout>(page, pageLayout);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* sa = named<QScrollArea>(page, area);
    // Resizable makes the contents follow the size of the viewport; a vertical bar appears once
    // their minimum height no longer fits.
    sa->setWidgetResizable(true);
    sa->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    // Created without a parent because setWidget hands ownership to the scroll area.
    auto* c = named<QWidget>(nullptr, contents);
    sa->setWidget(c);
    outer->addWidget(sa);
    *contentsOut = c;
    return layoutOf<QVBoxLayout>(c, contentsLayout);
}

// Takes up the height left over at the bottom, so the sections keep to the top at their natural
// size. The height is a preferred size, and the expanding policy lets it grow; the layout owns the
// item. Call it after the last section.
void endSpacer(QBoxLayout* l, int height = 40)
{
    l->addItem(new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Horizontal row for a sub-frame: 4 pixels above and below, side margins as the style gives them,
// which keeps stacked rows close together while their left edges line up.
QHBoxLayout* rowOf(QFrame* f, const char* name)
{
    auto* l = layoutOf<QHBoxLayout>(f, name);
    l->setContentsMargins(l->contentsMargins().left(), 4, l->contentsMargins().right(), 4);
    return l;
}

// Texts of the form, by object name, in the context "Options".
struct FormText {
    // Exact object name; a row whose name finds no widget is skipped silently, so a typing error
    // shows up only as a missing text.
    const char* object;
    // Null leaves the widget's text alone, while an empty string clears it. The theme buttons use
    // the empty form, as they show just an icon and a tool tip.
    const char* text;
    // The optional members default to null, so a row lists only as many as it needs, and null is
    // skipped. A row that wants a later one has to write nullptr for those before it, as
    // poscolumns does for text and tip.
    const char* accessible = nullptr;
    const char* tip = nullptr;
    // Applied to line edits alone; on another kind of widget it has no effect.
    const char* placeholder = nullptr;
};

// QT_TRANSLATE_NOOP leaves the literal as it is and merely marks it for lupdate under the context
// Options; the lookup happens in retranslateUi. Text on a line edit is its content:
// editSilenceLevel gets 80 and SoundBitesColumns 3, again at each retranslateUi. Labels listed in
// kRequired have no row here, because their caption needs a mark added.
const FormText kTexts[] = {
    { "Options", QT_TRANSLATE_NOOP("Options", "Options") },
    { "OK", QT_TRANSLATE_NOOP("Options", "Ok") },
    { "Cancel", QT_TRANSLATE_NOOP("Options", "Cancel") },
    // General
    { "label_display", QT_TRANSLATE_NOOP("Options", "Display") },
    { "radioTheme0", "", nullptr, QT_TRANSLATE_NOOP("Options", "Classic Style") },
    { "radioTheme1", "", nullptr, QT_TRANSLATE_NOOP("Options", "Grey Style") },
    { "radioTheme2", "", nullptr, QT_TRANSLATE_NOOP("Options", "Gold Style") },
    { "radioTheme3", "", nullptr, QT_TRANSLATE_NOOP("Options", "Modern Style") },
    { "radioLightTheme", QT_TRANSLATE_NOOP("Options", "Light Theme") },
    { "radioDarkTheme", QT_TRANSLATE_NOOP("Options", "Dark Theme") },
    { "radioSystemTheme", QT_TRANSLATE_NOOP("Options", "System") },
    { "checkDiffColor", QT_TRANSLATE_NOOP("Options", "Differentiate without Color") },
    { "rt_clock", QT_TRANSLATE_NOOP("Options", "Large Clock Display") },
    { "label_audioin", QT_TRANSLATE_NOOP("Options", "Audio In") },
    { "micsliderlock", QT_TRANSLATE_NOOP("Options", "Microphone Fader  lock") },
    { "micFaderAsLevel", QT_TRANSLATE_NOOP("Options", "Microphone Fader as Level Control") },
    { "MicMuteNotCue", QT_TRANSLATE_NOOP("Options", "Mic Mute instead of Cue") },
    { "DeduDIntegration", QT_TRANSLATE_NOOP("Options", "DEDU-D Integration") },
    { "checkSilenceDetect", QT_TRANSLATE_NOOP("Options", "Silence detection below :") },
    { "label_16", "-" },
    { "editSilenceLevel", QT_TRANSLATE_NOOP("Options", "80"),
        QT_TRANSLATE_NOOP("Options", "Silence detection below :") },
    { "label_15", QT_TRANSLATE_NOOP("Options", "dB") },
    { "label_connection", QT_TRANSLATE_NOOP("Options", "Connection") },
    { "buttonguard", QT_TRANSLATE_NOOP("Options", "Button Guard") },
    { "connectionquality", QT_TRANSLATE_NOOP("Options", "Show Advanced Streaming Information (jitter .. )") },
    { "cpuinfo", QT_TRANSLATE_NOOP("Options", "Show CPU usage in Info window") },
    { "checkGuestNotification", QT_TRANSLATE_NOOP("Options", "New guest notification") },
    { "labelRTPalarm", QT_TRANSLATE_NOOP("Options", "Connection Lost Alert:") },
    { "rtp_alarm", nullptr, QT_TRANSLATE_NOOP("Options", "Connection Lost Alert:") },
    { "labelNIC", QT_TRANSLATE_NOOP("Options", "Network interface") },
    { "nic_combo", nullptr, QT_TRANSLATE_NOOP("Options", "Network interface") },
    { "nic_info", nullptr, QT_TRANSLATE_NOOP("Options", "Network interface Info") },
    { "AutoConnectAtStartup", QT_TRANSLATE_NOOP("Options", "Auto Connect on Startup") },
    { "AutoCallForward", QT_TRANSLATE_NOOP("Options", "Call forward automatically") },
    { "number_label", QT_TRANSLATE_NOOP("Options", "number On") },
    { "number", nullptr, QT_TRANSLATE_NOOP("Options", "number on") },
    { "numberoff_label", QT_TRANSLATE_NOOP("Options", "number Off") },
    { "numberoff", nullptr, QT_TRANSLATE_NOOP("Options", "number off") },
    { "label_5", QT_TRANSLATE_NOOP("Options", "Logging level :") },
    { "LoggingLevel", nullptr, QT_TRANSLATE_NOOP("Options", "log level") },
    { "label_6", QT_TRANSLATE_NOOP("Options", "Keep log file:") },
    { "LoggingDays", nullptr, QT_TRANSLATE_NOOP("Options", "keep log files") },
    { "ChooseLocation_Log", QT_TRANSLATE_NOOP("Options", "Log files Base Location :"),
        QT_TRANSLATE_NOOP("Options", "choose log files base location") },
    { "gotoLog", QT_TRANSLATE_NOOP("Options", "Show Files"), QT_TRANSLATE_NOOP("Options", "Show log files") },
    { "logfilelocation", nullptr, QT_TRANSLATE_NOOP("Options", "log files base location") },
    // Config
    { "label_8", QT_TRANSLATE_NOOP("Options", "User Data:") },
    { "BackupData", QT_TRANSLATE_NOOP("Options", "Backup") },
    { "RestoreData", QT_TRANSLATE_NOOP("Options", "Restore") },
    { "label_7", QT_TRANSLATE_NOOP("Options", "Language:") },
    { "LanguageSet", nullptr, QT_TRANSLATE_NOOP("Options", "Language:") },
    { "AutoUpdateCheck", QT_TRANSLATE_NOOP("Options", "Check for updates automatically") },
    { "pblabel", QT_TRANSLATE_NOOP("Options", "Default Phonebook:") },
    { "pbURL_label", QT_TRANSLATE_NOOP("Options", "URL") },
    { "pbURL", nullptr, QT_TRANSLATE_NOOP("Options", "phonebook url") },
    { "pbuser_label", QT_TRANSLATE_NOOP("Options", "user") },
    { "pbuser", nullptr, QT_TRANSLATE_NOOP("Options", "phonebook user") },
    { "pbpassword_label", QT_TRANSLATE_NOOP("Options", "password") },
    { "pbpassword", nullptr, QT_TRANSLATE_NOOP("Options", "phonebook password") },
    { "LoadPhonebook", QT_TRANSLATE_NOOP("Options", "Load now") },
    { "AutoLoadPhonebook", QT_TRANSLATE_NOOP("Options", "Reload at startup") },
    { "label_13", QT_TRANSLATE_NOOP("Options", "Load Configuration") },
    { "update_config", QT_TRANSLATE_NOOP("Options", "Reload remote configuration") },
    { "config_lastloaded", QT_TRANSLATE_NOOP("Options", "Last loaded:") },
    // Recording
    { "label_2", QT_TRANSLATE_NOOP("Options", "Recording location:") },
    { "ChooseLocation", QT_TRANSLATE_NOOP("Options", "Choose...") },
    { "recordinglocation", nullptr, QT_TRANSLATE_NOOP("Options", "recording location") },
    { "labelRecording", QT_TRANSLATE_NOOP("Options", "Recording Mode:") },
    { "comboRecord", nullptr, QT_TRANSLATE_NOOP("Options", "Recording Mode:") },
    { "groupChannels_label", QT_TRANSLATE_NOOP("Options", "Recording Channels:") },
    { "checkAsStation", QT_TRANSLATE_NOOP("Options", "as Station") },
    { "checkMono", QT_TRANSLATE_NOOP("Options", "Mono") },
    { "checkStereo", QT_TRANSLATE_NOOP("Options", "Stereo") },
    { "label_12", QT_TRANSLATE_NOOP("Options", "Recording Format:") },
    { "check16bit", QT_TRANSLATE_NOOP("Options", "16 bit") },
    { "check24bit", QT_TRANSLATE_NOOP("Options", "24 bit") },
    { "autoRecord", QT_TRANSLATE_NOOP("Options", "Auto Record") },
    { "autoloadrec", QT_TRANSLATE_NOOP("Options", "Auto load recordings for Playing") },
    { "autoplayfile", QT_TRANSLATE_NOOP("Options", "Play loaded file in return stream at auto answer") },
    { "labelEdit", QT_TRANSLATE_NOOP("Options", "Edit Fade Type:") },
    { "editFadeType", nullptr, QT_TRANSLATE_NOOP("Options", "Edit Fade Type:") },
    { "label_Leave", QT_TRANSLATE_NOOP("Options", "On leaving the Audio Editor, the changes will automatically be:") },
    { "checkEditorSave", QT_TRANSLATE_NOOP("Options", "Saved") },
    { "checkEditorCancel", QT_TRANSLATE_NOOP("Options", "Cancelled") },
    { "checkEditorAsk", QT_TRANSLATE_NOOP("Options", "Ask on Close") },
    // SIP
    { "label", QT_TRANSLATE_NOOP("Options", "Identity") },
    { "userLabel", QT_TRANSLATE_NOOP("Options", "user") },
    { "User", nullptr, QT_TRANSLATE_NOOP("Options", "sip user") },
    { "label_4", QT_TRANSLATE_NOOP("Options", "password") },
    { "Password", nullptr, QT_TRANSLATE_NOOP("Options", "sip password") },
    { "sipserver_label", QT_TRANSLATE_NOOP("Options", "SIP server") },
    { "sipserveredit", nullptr, QT_TRANSLATE_NOOP("Options", "sip server") },
    { "displaynameLabel", QT_TRANSLATE_NOOP("Options", "displayname") },
    { "sipdisplayname", nullptr, QT_TRANSLATE_NOOP("Options", "sip displayname") },
    { "extra_id_on", QT_TRANSLATE_NOOP("Options", "Use extra identities for incoming calls") },
    { "extra_ids", nullptr, QT_TRANSLATE_NOOP("Options", "extra identities for incoming calls") },
    { "add_id", QT_TRANSLATE_NOOP("Options", "New") },
    { "remove_id", QT_TRANSLATE_NOOP("Options", "Remove") },
    { "userLabel_3", QT_TRANSLATE_NOOP("Options", "name") },
    { "extra_id_name", nullptr, QT_TRANSLATE_NOOP("Options", "name") },
    { "extra_id_User", nullptr, QT_TRANSLATE_NOOP("Options", "sip user") },
    { "extra_id_Password", nullptr, QT_TRANSLATE_NOOP("Options", "sip password") },
    { "extra_id_server", nullptr, QT_TRANSLATE_NOOP("Options", "sip server") },
    { "extra_id_displaynamelabel", QT_TRANSLATE_NOOP("Options", "displayname") },
    { "extra_id_displayname", nullptr, QT_TRANSLATE_NOOP("Options", "sip displayname") },
    { "label_3", QT_TRANSLATE_NOOP("Options", "General") },
    { "ringtone", QT_TRANSLATE_NOOP("Options", "Ringtone") },
    { "ringtones", nullptr, QT_TRANSLATE_NOOP("Options", "Ringtone") },
    { "playRingTone", QT_TRANSLATE_NOOP("Options", "Play") },
    { "ipv6", QT_TRANSLATE_NOOP("Options", "Use IPV6 when available") },
    { "phoneUI", QT_TRANSLATE_NOOP("Options", "Dial Pad") },
    { "autoanswer", QT_TRANSLATE_NOOP("Options", "Auto answer") },
    { "showDisplayName", QT_TRANSLATE_NOOP("Options", "Show users displayname") },
    { "label_sip_answertimeout", QT_TRANSLATE_NOOP("Options", "Call Answer timeout") },
    { "sip_answertimeout", nullptr, QT_TRANSLATE_NOOP("Options", "Call Answer timeout") },
    { "rtpport_label", QT_TRANSLATE_NOOP("Options", "rtp port") },
    { "rtpportedit", nullptr, QT_TRANSLATE_NOOP("Options", "rtp port") },
    { "rtp_timeout_label", QT_TRANSLATE_NOOP("Options", "Framing timeout") },
    { "rtp_timeout", nullptr, QT_TRANSLATE_NOOP("Options", "Framing timeout") },
    { "presence", QT_TRANSLATE_NOOP("Options", "Presence") },
    { "checkSipPlus", QT_TRANSLATE_NOOP("Options", "SIP+") },
    { "sipmessages", QT_TRANSLATE_NOOP("Options", "Messages") },
    { "label_18", QT_TRANSLATE_NOOP("Options", "Shortcut Messages") },
    { "editButton1", nullptr, QT_TRANSLATE_NOOP("Options", "Short Message 1") },
    { "editButton2", nullptr, QT_TRANSLATE_NOOP("Options", "Short Message 2") },
    { "editButton3", nullptr, QT_TRANSLATE_NOOP("Options", "Short Message 3") },
    { "stationsNrMax_label", QT_TRANSLATE_NOOP("Options", "Show stations") },
    { "stationsNrMax", nullptr, QT_TRANSLATE_NOOP("Options", "Show stations") },
    // Upload
    { "FTP", QT_TRANSLATE_NOOP("Options", "FTP") },
    { "servers", nullptr, QT_TRANSLATE_NOOP("Options", "FTP Servers") },
    { "newServer", QT_TRANSLATE_NOOP("Options", "New Server") },
    { "removeServer", QT_TRANSLATE_NOOP("Options", "Remove Server") },
    { "FTPservername_label", QT_TRANSLATE_NOOP("Options", "name") },
    { "FTPservername", nullptr, QT_TRANSLATE_NOOP("Options", "name") },
    { "FTP_uploadURL", nullptr, QT_TRANSLATE_NOOP("Options", "Url") },
    { "FTP_uploaddir_label", QT_TRANSLATE_NOOP("Options", "directory") },
    { "FTP_uploadDir", nullptr, QT_TRANSLATE_NOOP("Options", "ftp directory") },
    { "FTP_uploadUser", nullptr, QT_TRANSLATE_NOOP("Options", "ftp user") },
    { "FTP_uploadPassword", nullptr, QT_TRANSLATE_NOOP("Options", "ftp password") },
    { "FTP_reporter_label", QT_TRANSLATE_NOOP("Options", "reporter") },
    { "FTP_reporter", nullptr, QT_TRANSLATE_NOOP("Options", "reporter") },
    { "FTP_country_label", QT_TRANSLATE_NOOP("Options", "country code") },
    { "FTP_country", nullptr, QT_TRANSLATE_NOOP("Options", "ftp country code") },
    { "FTP_organisation_label", QT_TRANSLATE_NOOP("Options", "organisation") },
    { "FTP_organisation", nullptr, QT_TRANSLATE_NOOP("Options", "ftp organisation") },
    { "uploadURL", nullptr, QT_TRANSLATE_NOOP("Options", "diga url") },
    { "uploadUser", nullptr, QT_TRANSLATE_NOOP("Options", "diga user") },
    { "uploadPassword", nullptr, QT_TRANSLATE_NOOP("Options", "diga password") },
    { "reporter_label", QT_TRANSLATE_NOOP("Options", "author") },
    { "reporter", nullptr, QT_TRANSLATE_NOOP("Options", "diga author") },
    { "organisation_label", QT_TRANSLATE_NOOP("Options", "id") },
    { "organisation", nullptr, QT_TRANSLATE_NOOP("Options", "diga id") },
    { "STORY_on", QT_TRANSLATE_NOOP("Options", "Story") },
    { "STORY_Cloud_on", QT_TRANSLATE_NOOP("Options", "Cloud Destination") },
    { "STORY_Cloud_dest", nullptr, QT_TRANSLATE_NOOP("Options", "Cloud Destination") },
    { "StoryDir", "..", QT_TRANSLATE_NOOP("Options", "Cloud Destination") },
    { "STORY_FTP_on", QT_TRANSLATE_NOOP("Options", "FTP Destination") },
    { "STORY_FTP_dest", nullptr, QT_TRANSLATE_NOOP("Options", "FTP Destination") },
    { "STORY_organisation_label", QT_TRANSLATE_NOOP("Options", "organisation") },
    { "STORY_organisation", nullptr, QT_TRANSLATE_NOOP("Options", "organisation") },
    { "STORY_author_label", QT_TRANSLATE_NOOP("Options", "author") },
    { "STORY_author", nullptr, QT_TRANSLATE_NOOP("Options", "author") },
    // Network
    { "labelNIC_ls", QT_TRANSLATE_NOOP("Options", "Network interface") },
    { "nic_combo_ls", nullptr, QT_TRANSLATE_NOOP("Options", "Network interface") },
    { "UPNP", QT_TRANSLATE_NOOP("Options", "Enable UPNP network tools") },
    { "label_upnp",
        QT_TRANSLATE_NOOP("Options",
            "For Port-forward Set and Test.<br>Not all routers support UPNP by default, make sure it is <b>also</b> "
            "enabled in your router at least for this computer.") },
    { "ipEchoService_label", QT_TRANSLATE_NOOP("Options", "IP echo service") },
    { "ipEchoService", nullptr,
        QT_TRANSLATE_NOOP("Options",
            "Web service that tells the public address (host, or http address answering /ip); empty: not asked") },
    { "net_info", nullptr, QT_TRANSLATE_NOOP("Options", "Network interface Info") },
    // Instance
    { "label_9", QT_TRANSLATE_NOOP("Options", "Identity") },
    { "embername_label", QT_TRANSLATE_NOOP("Options", "instance name") },
    { "embername", nullptr, QT_TRANSLATE_NOOP("Options", "instance name") },
    { "emberastitle", QT_TRANSLATE_NOOP("Options", "Show instance name as Window title") },
    { "emberastag", QT_TRANSLATE_NOOP("Options", "Show instance name as Group Tag") },
    { "widget", nullptr, QT_TRANSLATE_NOOP("Options", "Tag color selector") },
    { "color1", nullptr, QT_TRANSLATE_NOOP("Options", "grey"), QT_TRANSLATE_NOOP("Options", "grey") },
    { "color2", nullptr, QT_TRANSLATE_NOOP("Options", "orange"), QT_TRANSLATE_NOOP("Options", "orange") },
    { "color3", nullptr, QT_TRANSLATE_NOOP("Options", "skin pink"), QT_TRANSLATE_NOOP("Options", "skin pink") },
    { "color4", nullptr, QT_TRANSLATE_NOOP("Options", "yellow"), QT_TRANSLATE_NOOP("Options", "yellow") },
    { "color5", nullptr, QT_TRANSLATE_NOOP("Options", "dark pink"), QT_TRANSLATE_NOOP("Options", "dark pink") },
    { "color6", nullptr, QT_TRANSLATE_NOOP("Options", "old pink"), QT_TRANSLATE_NOOP("Options", "old pink") },
    { "color7", nullptr, QT_TRANSLATE_NOOP("Options", "red"), QT_TRANSLATE_NOOP("Options", "red") },
    { "color8", nullptr, QT_TRANSLATE_NOOP("Options", "light blue"), QT_TRANSLATE_NOOP("Options", "light blue") },
    { "color9", nullptr, QT_TRANSLATE_NOOP("Options", "mid blue"), QT_TRANSLATE_NOOP("Options", "mid blue") },
    { "color10", nullptr, QT_TRANSLATE_NOOP("Options", "dark blue"), QT_TRANSLATE_NOOP("Options", "dark blue") },
    { "color11", nullptr, QT_TRANSLATE_NOOP("Options", "ligth green"), QT_TRANSLATE_NOOP("Options", "ligth green") },
    { "color12", nullptr, QT_TRANSLATE_NOOP("Options", "mid green"), QT_TRANSLATE_NOOP("Options", "mid green") },
    { "color13", nullptr, QT_TRANSLATE_NOOP("Options", "dark green"), QT_TRANSLATE_NOOP("Options", "dark green") },
    { "checkAutoGrid", QT_TRANSLATE_NOOP("Options", "Snap to Grid on Move") },
    { "poscolumns", nullptr, QT_TRANSLATE_NOOP("Options", "Max Number of columns"), nullptr,
        QT_TRANSLATE_NOOP("Options", "Max Number of columns") },
    { "port_label", QT_TRANSLATE_NOOP("Options", "Ember+ port") },
    { "emberport", nullptr, QT_TRANSLATE_NOOP("Options", "Ember+ port") },
    { "pushTestPort", QT_TRANSLATE_NOOP("Options", "Test Reachability") },
    { "label_17", QT_TRANSLATE_NOOP("Options", "Brenva MX") },
    { "checkMXlocal", QT_TRANSLATE_NOOP("Options", "Connect to MX on this PC") },
    { "checkMXremote", QT_TRANSLATE_NOOP("Options", "Connect to Remote MX on :"),
        QT_TRANSLATE_NOOP("Options", "Connect to Remote MX on :") },
    { "mxremoteurl", nullptr, QT_TRANSLATE_NOOP("Options", "Connect to Remote MX on :"), nullptr,
        QT_TRANSLATE_NOOP("Options", "192.0.2.10 or mx.example.org/mixer") },
    // Live Pages
    { "webUrl", nullptr, QT_TRANSLATE_NOOP("Options", "Url") },
    { "enablePrompter", QT_TRANSLATE_NOOP("Options", "Notes") },
    { "prompterFontLabel", QT_TRANSLATE_NOOP("Options", "Font Size (px)") },
    { "prompterFontSize", nullptr, QT_TRANSLATE_NOOP("Options", "Font Size (px)") },
    { "checkAsPrompter", QT_TRANSLATE_NOOP("Options", "Prompter") },
    { "labelSpeed", QT_TRANSLATE_NOOP("Options", "Max Speed") },
    { "prompterSpeedMax", nullptr, QT_TRANSLATE_NOOP("Options", "Max Speed") },
    { "enableSoundBites", QT_TRANSLATE_NOOP("Options", "Soundbites") },
    { "label_10", QT_TRANSLATE_NOOP("Options", "Nr Column") },
    { "SoundBitesColumns", QT_TRANSLATE_NOOP("Options", "3"), QT_TRANSLATE_NOOP("Options", "Nr Column") },
    { "tableSoundBites", nullptr, QT_TRANSLATE_NOOP("Options", "Soundbites") },
    { "label_14", QT_TRANSLATE_NOOP("Options", "Button") },
    { "addButton", nullptr, QT_TRANSLATE_NOOP("Options", "Add Button"), QT_TRANSLATE_NOOP("Options", "Add Button") },
    { "leftButton", nullptr, QT_TRANSLATE_NOOP("Options", "Move Button Left"),
        QT_TRANSLATE_NOOP("Options", "Move Button Left") },
    { "rightButton", nullptr, QT_TRANSLATE_NOOP("Options", "Move Button right"),
        QT_TRANSLATE_NOOP("Options", "Move Button right") },
    { "removeButton", nullptr, QT_TRANSLATE_NOOP("Options", "Remove Button"),
        QT_TRANSLATE_NOOP("Options", "Remove Button") },
    { "file_label", QT_TRANSLATE_NOOP("Options", "Sound File") },
    { "SoundBitesFile", nullptr, QT_TRANSLATE_NOOP("Options", "Sound File") },
    { "SoundBitesChoose", "...", QT_TRANSLATE_NOOP("Options", "Sound File") },
    { "name_label", QT_TRANSLATE_NOOP("Options", "Alias") },
    { "SoundBitesName", nullptr, QT_TRANSLATE_NOOP("Options", "Alias") },
    { "SoundBitesColor", nullptr, QT_TRANSLATE_NOOP("Options", "Color") },
};

// Captions of fields that must be filled in.
const std::pair<const char*, const char*> kRequired[] = {
    { "FTP_uploadurl_label", QT_TRANSLATE_NOOP("Options", "URL") },
    { "FTP_uploaduser_label", QT_TRANSLATE_NOOP("Options", "user") },
    { "FTP_uploadpassword_label", QT_TRANSLATE_NOOP("Options", "password") },
    { "uploadurl_label", QT_TRANSLATE_NOOP("Options", "URL") },
    { "uploaduser_label", QT_TRANSLATE_NOOP("Options", "user") },
    { "uploadpassword_label", QT_TRANSLATE_NOOP("Options", "password") },
    { "userLabel_2", QT_TRANSLATE_NOOP("Options", "user") },
    { "label_11", QT_TRANSLATE_NOOP("Options", "password") },
    { "sipserver_label_2", QT_TRANSLATE_NOOP("Options", "SIP server") },
    { "webUrl_label", QT_TRANSLATE_NOOP("Options", "URL") },
};

// Fixed items of combo boxes whose index is the stored value.
struct FormItems {
    const char* object;
    // The order fixes the stored number: for LoggingLevel, CALLS is 1 and DETAILED 3; for
    // rtp_alarm the index equals the seconds. Add new entries at the end, since moving or removing
    // one would change what an index already saved means.
    std::initializer_list<const char*> items;
};
// The other combo boxes, such as comboRecord, ringtones or sip_answertimeout, have no row here and
// get no items from setupUi or retranslateUi. At namespace scope the arrays behind the initializer
// lists live as long as kItems, so keeping just the lists is enough.
const FormItems kItems[] = {
    { "rtp_alarm",
        { QT_TRANSLATE_NOOP("Options", "Off"), QT_TRANSLATE_NOOP("Options", "at 1 second loss"),
            QT_TRANSLATE_NOOP("Options", "at 2 seconds"), QT_TRANSLATE_NOOP("Options", "at 3 seconds"),
            QT_TRANSLATE_NOOP("Options", "at 4 seconds"), QT_TRANSLATE_NOOP("Options", "at 5 seconds") } },
    { "LoggingLevel",
        { QT_TRANSLATE_NOOP("Options", "OFF"), QT_TRANSLATE_NOOP("Options", "CALLS"),
            QT_TRANSLATE_NOOP("Options", "EVENTS"), QT_TRANSLATE_NOOP("Options", "DETAILED") } },
    { "LoggingDays",
        { QT_TRANSLATE_NOOP("Options", "per Session"), QT_TRANSLATE_NOOP("Options", "per Day"),
            QT_TRANSLATE_NOOP("Options", "per 2 Days"), QT_TRANSLATE_NOOP("Options", "per Week"),
            QT_TRANSLATE_NOOP("Options", "per Month"), QT_TRANSLATE_NOOP("Options", "per Year"),
            QT_TRANSLATE_NOOP("Options", "Indefinitly") } },
    { "editFadeType",
        { QT_TRANSLATE_NOOP("Options", "Linear"), QT_TRANSLATE_NOOP("Options", "Log"),
            QT_TRANSLATE_NOOP("Options", "dB Log") } },
    { "rtp_timeout",
        { QT_TRANSLATE_NOOP("Options", "Off"), QT_TRANSLATE_NOOP("Options", "1 second"),
            QT_TRANSLATE_NOOP("Options", "2 seconds"), QT_TRANSLATE_NOOP("Options", "3 seconds"),
            QT_TRANSLATE_NOOP("Options", "4 seconds"), QT_TRANSLATE_NOOP("Options", "5 seconds") } },
};

struct TabText {
    // A pointer to member rather than a widget pointer: the table is constant and built before the
    // form exists, and this->*page reads the page when the titles are set.
    QWidget* OptionsForm::*page;
    const char* text;
};
// The order here does not matter. Tabs stand in the order of the addTab calls in setupUi, and
// retranslateUi asks the tab widget for each page's index.
const TabText kTabs[] = {
    { &OptionsForm::tab_general, QT_TRANSLATE_NOOP("Options", "General") },
    { &OptionsForm::tab_config, QT_TRANSLATE_NOOP("Options", "Config") },
    { &OptionsForm::tab_Recording, QT_TRANSLATE_NOOP("Options", "Recording") },
    { &OptionsForm::tab_SIP, QT_TRANSLATE_NOOP("Options", "SIP") },
    { &OptionsForm::tab_upload, QT_TRANSLATE_NOOP("Options", "Upload") },
    { &OptionsForm::tab_network, QT_TRANSLATE_NOOP("Options", "Network") },
    { &OptionsForm::tab_instance, QT_TRANSLATE_NOOP("Options", "Instance") },
    { &OptionsForm::tab_LivePages, QT_TRANSLATE_NOOP("Options", "Live Pages") },
};

// Looks up in the context Options, the same that the NOOP marks in the tables name; another
// context would find no translation. Without one, translate returns the source text.
QString tr(const char* text)
{
    return QCoreApplication::translate("Options", text);
}

// Index 0 is the neutral grey used as fallback. The index is also the position of the swatch:
// color1 shows entry 0, color2 entry 1, up to color13 with entry 12. Keep the order in step with
// the colour names in kTexts, which are the tool tips of the same swatches.
const char* const kTagColours[13] = { "#646464", "#f4a506", "#fbd17b", "yellow", "salmon", "indianred", "red",
    "skyblue", "dodgerblue", "royalblue", "palegreen", "yellowgreen", "green" };

} // namespace

// Maps a tag number to a colour that a style sheet accepts. Tags 1 to 12 pick their own entry, so
// 4 gives salmon; 0, negative numbers and 13 or more give the grey of entry 0. The result points
// to a string literal, is never null and must not be freed.
const char* groupTagColour(int tag)
{
    return tag >= 1 && tag <= 12 ? kTagColours[tag] : kTagColours[0];
}

// The word is escaped before the markup is added, so an ampersand or angle bracket in a
// translation shows as itself rather than being read as HTML. The result is HTML, which is why
// retranslateUi switches the labels to rich text.
QString requiredCaption(const QString& word)
{
    return word.toHtmlEscaped() + QStringLiteral("<span style=\"color:#ff0000;\">*</span>");
}

// Builds the pages in tab order, with an inner scope per section. v is the layout that sections
// are appended to and c the contents widget of the latest scroll page; both are reused. A page
// without a scroll area does not set c, so its sections must name the page itself as parent. No
// signals are connected here. Call it once per dialog.
void OptionsForm::setupUi(QDialog* d)
{
    d->setObjectName(QStringLiteral("Options"));
    d->setWindowModality(Qt::ApplicationModal);
    d->resize(540, 1179);
    d->setSizeGripEnabled(true);
    auto* main = layoutOf<QVBoxLayout>(d, "verticalLayout_8");
    tabWidget = named<QTabWidget>(d, "tabWidget");
    // Every page's tab in sight, in each language: the dialog is as wide as its tab row.
    tabWidget->setUsesScrollButtons(false);
    main->addWidget(tabWidget);
    // Made without a parent because the dialog already has its layout; addLayout makes it part of
    // main.
    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    OK = button(d, "OK");
    Cancel = button(d, "Cancel");
    // Enter takes the options from whichever field has the focus.
    OK->setDefault(true);
    buttons->addWidget(OK);
    buttons->addWidget(Cancel);
    main->addLayout(buttons);

    // ---- General
    tab_general = named<QWidget>(nullptr, "tab_general");
    QWidget* c = nullptr;
    QVBoxLayout* v = scrollPage(
        tab_general, "verticalLayout_3", "scrollArea", "scrollAreaWidgetContents", "verticalLayout_20", &c);
    {
        QFrame* s = section(c, v, "frame_Display");
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_21");
        l->addWidget(title(s, "label_display"));
        // Radio buttons with the same parent exclude each other. Themes and light or dark style
        // therefore need a frame each, so that choosing one does not clear the other.
        frameThemes = subFrame(s, "frameThemes");
        auto* tl = rowOf(frameThemes, "horizontalLayout_5");
        // Three parallel arrays: entry i gives the member to fill, its object name and its
        // preview. Keep them in the same order, or a theme button would show another theme's
        // picture.
        QRadioButton** themes[] = { &radioTheme0, &radioTheme1, &radioTheme2, &radioTheme3 };
        const char* themeNames[] = { "radioTheme0", "radioTheme1", "radioTheme2", "radioTheme3" };
        const char* icons[] = { ":/classic/ScreenShot", ":/Tolmo-grey/ScreenShot", ":/Tolmo-gold/ScreenShot",
            ":/Tolmo-grey3D/ScreenShot" };
        // The previews sit in the static library: registered where they are used.
        Q_INIT_RESOURCE(skins);
        // Runs after the resource is registered, since the icons come from it. The registering
        // macro has to stay outside any namespace, so this code cannot move into the helper block
        // above.
        for (int i = 0; i < 4; ++i) {
            *themes[i] = named<QRadioButton>(frameThemes, themeNames[i]);
            (*themes[i])->setIcon(QIcon(QLatin1String(icons[i])));
            (*themes[i])->setIconSize(QSize(80, 150));
            tl->addWidget(*themes[i]);
        }
        l->addWidget(frameThemes);
        frameStyle = subFrame(s, "frameStyle");
        auto* sl = rowOf(frameStyle, "horizontalLayout_12");
        radioLightTheme = named<QRadioButton>(frameStyle, "radioLightTheme");
        radioDarkTheme = named<QRadioButton>(frameStyle, "radioDarkTheme");
        radioSystemTheme = named<QRadioButton>(frameStyle, "radioSystemTheme");
        sl->addWidget(radioLightTheme);
        sl->addWidget(radioDarkTheme);
        sl->addWidget(radioSystemTheme);
        l->addWidget(frameStyle);
        frameAccessibility = subFrame(s, "frameAccessibility");
        checkDiffColor = named<QCheckBox>(frameAccessibility, "checkDiffColor");
        layoutOf<QVBoxLayout>(frameAccessibility, "verticalLayout_4")->addWidget(checkDiffColor);
        l->addWidget(frameAccessibility);
        QFrame* clock = subFrame(s, "clockframe");
        rt_clock = named<QCheckBox>(clock, "rt_clock");
        rt_clock->setChecked(true);
        rowOf(clock, "horizontalLayout_8")->addWidget(rt_clock);
        l->addWidget(clock);
    }
    {
        frame_AudioIn = section(c, v, "frame_AudioIn");
        QFrame* s = frame_AudioIn;
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_23");
        l->addWidget(title(s, "label_audioin"));
        // Makes one check box in a row frame of its own and writes both pointers through the
        // references into the members. With a frame per option, one can be hidden without leaving
        // its row margins behind. The layout is named after the frame, for instance
        // lock_frame_layout; the temporary std::string lives until the end of the statement, long
        // enough for the name to be copied.
        const auto option = [&](QFrame*& frame, const char* frameName, QCheckBox*& box, const char* boxName) {
            frame = subFrame(s, frameName);
            box = named<QCheckBox>(frame, boxName);
            rowOf(frame, (std::string(frameName) + "_layout").c_str())->addWidget(box);
            l->addWidget(frame);
        };
        option(lock_frame, "lock_frame", micsliderlock, "micsliderlock");
        option(faderlevel_frame, "faderlevel_frame", micFaderAsLevel, "micFaderAsLevel");
        option(mute_frame, "mute_frame", MicMuteNotCue, "MicMuteNotCue");
        option(frameMIKICNTRL, "frameMIKICNTRL", DeduDIntegration, "DeduDIntegration");
        // Reads as one line: check box, a minus sign from label_16, the number, dB from label_15.
        // The sign is a label, so the field holds the amount alone: 80 stands for -80 dB. Whoever
        // uses the value has to apply the sign.
        frameSilence = subFrame(s, "frameSilence");
        auto* row = rowOf(frameSilence, "horizontalLayout_17");
        checkSilenceDetect = named<QCheckBox>(frameSilence, "checkSilenceDetect");
        editSilenceLevel = digitField(frameSilence, "editSilenceLevel");
        editSilenceLevel->setMaximumWidth(60);
        row->addWidget(checkSilenceDetect);
        row->addWidget(named<QLabel>(frameSilence, "label_16"));
        row->addWidget(editSilenceLevel);
        row->addWidget(named<QLabel>(frameSilence, "label_15"));
        // Keeps the parts together at the left instead of spreading them across the row.
        row->addStretch();
        l->addWidget(frameSilence);
    }
    {
        QFrame* s = section(c, v, "frame_Connection");
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_22");
        l->addWidget(title(s, "label_connection"));
        QFrame* guard = subFrame(s, "guard_frame");
        buttonguard = named<QCheckBox>(guard, "buttonguard");
        rowOf(guard, "guard_layout")->addWidget(buttonguard);
        l->addWidget(guard);
        QFrame* view = subFrame(s, "viewframe");
        auto* vl = layoutOf<QVBoxLayout>(view, "verticalLayout_28");
        connectionquality = named<QCheckBox>(view, "connectionquality");
        cpuinfo = named<QCheckBox>(view, "cpuinfo");
        vl->addWidget(connectionquality);
        vl->addWidget(cpuinfo);
        l->addWidget(view);
        frame_guestnotification = subFrame(s, "frame_guestnotification");
        // Gives back the border that subFrame removed, setting this option off as its own box.
        frame_guestnotification->setFrameShape(QFrame::StyledPanel);
        checkGuestNotification = named<QCheckBox>(frame_guestnotification, "checkGuestNotification");
        rowOf(frame_guestnotification, "guest_layout")->addWidget(checkGuestNotification);
        l->addWidget(frame_guestnotification);
        QFrame* alarm = subFrame(s, "frameRTPalarm");
        auto* al = layoutOf<QGridLayout>(alarm, "gridLayout_19");
        rtp_alarm = named<QComboBox>(alarm, "rtp_alarm");
        al->addWidget(named<QLabel>(alarm, "labelRTPalarm"), 0, 0);
        al->addWidget(rtp_alarm, 0, 1);
        l->addWidget(alarm);
        // Kept in a member, unlike guard_frame or frameRTPalarm, so the selector and its info text
        // can be hidden together.
        nic_frame = subFrame(s, "nic_frame");
        auto* nl = layoutOf<QGridLayout>(nic_frame, "gridLayout_20");
        nic_combo = named<QComboBox>(nic_frame, "nic_combo");
        nic_info = named<QTextEdit>(nic_frame, "nic_info");
        nic_info->setReadOnly(true);
        // A low limit: longer text scrolls inside the view instead of stretching the section.
        nic_info->setMaximumHeight(44);
        nl->addWidget(named<QLabel>(nic_frame, "labelNIC"), 0, 0);
        nl->addWidget(nic_combo, 0, 1);
        nl->addWidget(nic_info, 1, 0, 1, 2);
        l->addWidget(nic_frame);
        QFrame* autoc = subFrame(s, "AutoConnect_frame");
        AutoConnectAtStartup = named<QCheckBox>(autoc, "AutoConnectAtStartup");
        rowOf(autoc, "autoconnect_layout")->addWidget(AutoConnectAtStartup);
        l->addWidget(autoc);
        // Number labels and fields are direct children of this frame, so hiding it removes the
        // whole option; the labels have members too and can be hidden singly. The bordered shape
        // replaces subFrame's borderless one.
        callforwardframe = subFrame(s, "callforwardframe");
        callforwardframe->setFrameShape(QFrame::StyledPanel);
        auto* cl = layoutOf<QGridLayout>(callforwardframe, "gridLayout_4");
        AutoCallForward = named<QCheckBox>(callforwardframe, "AutoCallForward");
        number_label = named<QLabel>(callforwardframe, "number_label");
        number = textField(callforwardframe, "number");
        numberoff_label = named<QLabel>(callforwardframe, "numberoff_label");
        numberoff = textField(callforwardframe, "numberoff");
        cl->addWidget(AutoCallForward, 0, 0, 1, 2);
        cl->addWidget(number_label, 1, 0);
        cl->addWidget(number, 1, 1);
        cl->addWidget(numberoff_label, 2, 0);
        cl->addWidget(numberoff, 2, 1);
        l->addWidget(callforwardframe);
    }
    {
        QFrame* s = section(c, v, "frameLogging");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_10");
        LoggingLevel = named<QComboBox>(s, "LoggingLevel");
        LoggingDays = named<QComboBox>(s, "LoggingDays");
        ChooseLocation_Log = button(s, "ChooseLocation_Log");
        gotoLog = button(s, "gotoLog");
        logfilelocation = textField(s, "logfilelocation");
        // The path can be selected and copied but not typed; a new one has to be set by code.
        logfilelocation->setReadOnly(true);
        g->addWidget(named<QLabel>(s, "label_5"), 0, 0);
        g->addWidget(LoggingLevel, 0, 1);
        g->addWidget(named<QLabel>(s, "label_6"), 1, 0);
        g->addWidget(LoggingDays, 1, 1);
        g->addWidget(ChooseLocation_Log, 2, 0);
        g->addWidget(gotoLog, 2, 1);
        // Row 3 is left free. QGridLayout gives an empty row no height, so numbers with gaps, here
        // and in the grids below, make no visible hole.
        g->addWidget(logfilelocation, 4, 0, 1, 2);
    }
    endSpacer(v);
    // addTab takes over the parentless page. The title is empty until retranslateUi fills it, and
    // the order of these calls is the order of the tabs.
    tabWidget->addTab(tab_general, QString());

    // ---- Config
    tab_config = named<QWidget>(nullptr, "tab_config");
    // No scroll area on this page: the layout sits on the page itself, and the sections take
    // tab_config as parent, since c still points into the General page.
    v = layoutOf<QVBoxLayout>(tab_config, "verticalLayout");
    {
        QFrame* s = section(tab_config, v, "frameBackupRestore");
        auto* l = layoutOf<QHBoxLayout>(s, "horizontalLayout_2");
        BackupData = button(s, "BackupData");
        RestoreData = button(s, "RestoreData");
        l->addWidget(title(s, "label_8"));
        l->addWidget(BackupData);
        l->addWidget(RestoreData);
    }
    {
        QFrame* s = section(tab_config, v, "frameLanguage");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_11");
        LanguageSet = named<QComboBox>(s, "LanguageSet");
        g->addWidget(title(s, "label_7"), 1, 0);
        g->addWidget(LanguageSet, 1, 1);
    }
    {
        QFrame* s = section(tab_config, v, "updateframe");
        AutoUpdateCheck = named<QCheckBox>(s, "AutoUpdateCheck");
        layoutOf<QHBoxLayout>(s, "horizontalLayout_3")->addWidget(AutoUpdateCheck);
    }
    {
        QFrame* s = section(tab_config, v, "phonebookaccount");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_5");
        pbURL = textField(s, "pbURL");
        pbuser = textField(s, "pbuser");
        pbpassword = textField(s, "pbpassword");
        LoadPhonebook = button(s, "LoadPhonebook");
        AutoLoadPhonebook = named<QCheckBox>(s, "AutoLoadPhonebook");
        g->addWidget(title(s, "pblabel"), 0, 0, 1, 2);
        g->addWidget(named<QLabel>(s, "pbURL_label"), 1, 0);
        g->addWidget(pbURL, 1, 2);
        g->addWidget(named<QLabel>(s, "pbuser_label"), 2, 0);
        g->addWidget(pbuser, 2, 2);
        g->addWidget(named<QLabel>(s, "pbpassword_label"), 3, 0);
        g->addWidget(pbpassword, 3, 2);
        g->addWidget(LoadPhonebook, 4, 0, 1, 2);
        g->addWidget(AutoLoadPhonebook, 4, 2);
    }
    {
        configframe = section(tab_config, v, "configframe");
        auto* g = layoutOf<QGridLayout>(configframe, "gridLayout_22");
        update_config = button(configframe, "update_config");
        config_lastloaded = named<QLabel>(configframe, "config_lastloaded");
        g->addWidget(title(configframe, "label_13"), 0, 0);
        g->addWidget(update_config, 0, 1);
        g->addWidget(config_lastloaded, 2, 0, 1, 2);
    }
    endSpacer(v);
    tabWidget->addTab(tab_config, QString());

    // ---- Recording
    tab_Recording = named<QWidget>(nullptr, "tab_Recording");
    v = layoutOf<QVBoxLayout>(tab_Recording, "verticalLayout_26");
    {
        QFrame* s = section(tab_Recording, v, "Project");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_2");
        // Has no row in kTexts, so it stays blank until other code sets its text. Rich text is set
        // explicitly, so the content is read as HTML without Qt guessing from the string.
        labelRecRemain = title(s, "labelRecRemain");
        labelRecRemain->setTextFormat(Qt::RichText);
        ChooseLocation = button(s, "ChooseLocation");
        recordinglocation = textField(s, "recordinglocation");
        recordinglocation->setReadOnly(true);
        g->addWidget(labelRecRemain, 0, 0, 1, 2);
        g->addWidget(title(s, "label_2"), 1, 0);
        g->addWidget(ChooseLocation, 1, 1);
        g->addWidget(recordinglocation, 3, 0, 1, 2);
    }
    {
        QFrame* s = section(tab_Recording, v, "returnrecord_frame");
        auto* l = layoutOf<QHBoxLayout>(s, "horizontalLayout_6");
        comboRecord = named<QComboBox>(s, "comboRecord");
        l->addWidget(title(s, "labelRecording"));
        l->addWidget(comboRecord, 1);
    }
    // Makes a row of radio buttons and fills the members through the addresses in the list. The
    // frame as common parent is what makes the buttons exclude each other, so each set needs its
    // own call. Nothing is captured, and the frame is returned without being placed in a layout:
    // the caller adds it. Button order is list order.
    const auto radioRow = [](QWidget* parent, const char* frameName, const char* layoutName,
                              std::initializer_list<std::pair<QRadioButton**, const char*>> radios) {
        auto* f = named<QFrame>(parent, frameName);
        f->setFrameShape(QFrame::NoFrame);
        f->setFrameShadow(QFrame::Sunken);
        auto* l = layoutOf<QHBoxLayout>(f, layoutName);
        for (const auto& [ptr, name] : radios) {
            *ptr = named<QRadioButton>(f, name);
            l->addWidget(*ptr);
        }
        return f;
    };
    {
        QFrame* s = section(tab_Recording, v, "frame_recformat");
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_11");
        groupChannels_label = title(s, "groupChannels_label");
        groupChannels = radioRow(s, "groupChannels", "horizontalLayout_10",
            { { &checkAsStation, "checkAsStation" }, { &checkMono, "checkMono" }, { &checkStereo, "checkStereo" } });
        // Only valid after radioRow has filled the pointers. One button per group is checked from
        // the start, so the group always has a choice: clicking cannot clear an exclusive group.
        checkAsStation->setChecked(true);
        l->addWidget(groupChannels_label);
        l->addWidget(groupChannels);
        l->addWidget(title(s, "label_12"));
        groupBits = radioRow(
            s, "groupBits", "horizontalLayout_11", { { &check16bit, "check16bit" }, { &check24bit, "check24bit" } });
        check16bit->setChecked(true);
        l->addWidget(groupBits);
    }
    {
        QFrame* s = section(tab_Recording, v, "frame_recoptions");
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_12");
        autoRecord = named<QCheckBox>(s, "autoRecord");
        autoloadrec = named<QCheckBox>(s, "autoloadrec");
        autoplayfile = named<QCheckBox>(s, "autoplayfile");
        autoloadrec->setAutoExclusive(false);
        autoplayfile->setAutoExclusive(false);
        l->addWidget(autoRecord);
        l->addWidget(autoloadrec);
        l->addWidget(autoplayfile);
    }
    {
        QFrame* s = section(tab_Recording, v, "frameEdit");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_16");
        editFadeType = named<QComboBox>(s, "editFadeType");
        g->addWidget(named<QLabel>(s, "labelEdit"), 0, 0);
        g->addWidget(editFadeType, 0, 1);
    }
    {
        QFrame* s = section(tab_Recording, v, "frame_leaveEditor");
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_17");
        auto* leave = title(s, "label_Leave");
        // The sentence may break into lines; unwrapped, it would push up the minimum width of the
        // page.
        leave->setWordWrap(true);
        l->addWidget(leave);
        // The frame is added in the same call that makes it. Being a parent of its own, it keeps
        // these three apart from the channel and bit choices above.
        l->addWidget(radioRow(s, "groupChannels_2", "horizontalLayout_16",
            { { &checkEditorSave, "checkEditorSave" }, { &checkEditorCancel, "checkEditorCancel" },
                { &checkEditorAsk, "checkEditorAsk" } }));
        checkEditorAsk->setChecked(true);
    }
    endSpacer(v, 20);
    tabWidget->addTab(tab_Recording, QString());

    // ---- SIP
    tab_SIP = named<QWidget>(nullptr, "tab_SIP");
    v = scrollPage(
        tab_SIP, "verticalLayout_sip", "scrollArea_sip", "scrollAreaWidgetContents_sip", "verticalLayout_5", &c);
    {
        QFrame* s = section(c, v, "frame");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout");
        User = textField(s, "User");
        Password = textField(s, "Password");
        sipserveredit = textField(s, "sipserveredit");
        sipdisplayname = textField(s, "sipdisplayname");
        g->addWidget(title(s, "label"), 0, 0, 1, 2);
        g->addWidget(named<QLabel>(s, "userLabel"), 1, 0);
        g->addWidget(User, 1, 1);
        g->addWidget(named<QLabel>(s, "label_4"), 2, 0);
        g->addWidget(Password, 2, 1);
        g->addWidget(named<QLabel>(s, "sipserver_label"), 3, 0);
        g->addWidget(sipserveredit, 3, 1);
        g->addWidget(named<QLabel>(s, "displaynameLabel"), 5, 0);
        g->addWidget(sipdisplayname, 5, 1);
    }
    {
        QFrame* s = section(c, v, "extra_id_on_frame");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_14");
        extra_id_on = named<QCheckBox>(s, "extra_id_on");
        // The check box stays outside this widget, so on_extra_id_on_clicked can hide list,
        // buttons and fields together and leave the switch in sight. The frame spans grid rows 1
        // and 2 and three columns.
        extra_ids_frame = named<QWidget>(s, "extra_ids_frame");
        g->addWidget(extra_id_on, 0, 0, 1, 3);
        g->addWidget(extra_ids_frame, 1, 0, 2, 3);
        auto* eg = layoutOf<QGridLayout>(extra_ids_frame, "gridLayout_15");
        // Box and buttons share one layout cell, so the widths of the buttons do not affect the
        // columns of labels and fields below. It has no parent because the frame already has its
        // grid; addLayout attaches it across four columns.
        auto* row = new QHBoxLayout();
        row->setObjectName(QStringLiteral("extra_id_layout"));
        // Filled by loadExtraIdentities; the slots in optionsdialog_lists.cpp keep the five fields
        // below in step with the selected row.
        extra_ids = named<QComboBox>(extra_ids_frame, "extra_ids");
        add_id = button(extra_ids_frame, "add_id");
        remove_id = button(extra_ids_frame, "remove_id");
        row->addWidget(extra_ids, 1);
        row->addWidget(add_id);
        row->addWidget(remove_id);
        eg->addLayout(row, 0, 0, 1, 4);
        extra_id_name = textField(extra_ids_frame, "extra_id_name");
        extra_id_User = textField(extra_ids_frame, "extra_id_User");
        extra_id_Password = textField(extra_ids_frame, "extra_id_Password");
        extra_id_server = textField(extra_ids_frame, "extra_id_server");
        extra_id_displaynamelabel = named<QLabel>(extra_ids_frame, "extra_id_displaynamelabel");
        extra_id_displayname = textField(extra_ids_frame, "extra_id_displayname");
        eg->addWidget(named<QLabel>(extra_ids_frame, "userLabel_3"), 2, 0);
        eg->addWidget(extra_id_name, 2, 1, 1, 3);
        // userLabel_2, label_11 and sipserver_label_2 stand for required entries: their captions
        // come from kRequired with the star, not from kTexts.
        eg->addWidget(named<QLabel>(extra_ids_frame, "userLabel_2"), 3, 0);
        eg->addWidget(extra_id_User, 3, 1, 1, 3);
        eg->addWidget(named<QLabel>(extra_ids_frame, "label_11"), 4, 0);
        eg->addWidget(extra_id_Password, 4, 1, 1, 3);
        eg->addWidget(named<QLabel>(extra_ids_frame, "sipserver_label_2"), 5, 0);
        eg->addWidget(extra_id_server, 5, 1, 1, 3);
        eg->addWidget(extra_id_displaynamelabel, 6, 0);
        eg->addWidget(extra_id_displayname, 6, 1, 1, 3);
    }
    {
        QFrame* s = section(c, v, "generalframe");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_9");
        ringtone = named<QCheckBox>(s, "ringtone");
        auto* rf = subFrame(s, "ringtoneframe");
        auto* rl = layoutOf<QHBoxLayout>(rf, "ringtoneframelayout");
        // Side margins of zero line the box up with the other fields of the grid; top and bottom
        // stay as the style sets them.
        rl->setContentsMargins(0, rl->contentsMargins().top(), 0, rl->contentsMargins().bottom());
        ringtones = named<QComboBox>(rf, "ringtones");
        playRingTone = button(rf, "playRingTone");
        rl->addWidget(ringtones, 1);
        rl->addWidget(playRingTone);
        ipv6 = named<QCheckBox>(s, "ipv6");
        phoneUI = named<QCheckBox>(s, "phoneUI");
        autoanswer = named<QCheckBox>(s, "autoanswer");
        showDisplayName = named<QCheckBox>(s, "showDisplayName");
        sip_answertimeout = named<QComboBox>(s, "sip_answertimeout");
        rtpportedit = digitField(s, "rtpportedit");
        // Gets its items from kItems in retranslateUi, where index 0 is Off and 1 to 5 are
        // seconds; sip_answertimeout above gets none there.
        rtp_timeout = named<QComboBox>(s, "rtp_timeout");
        g->addWidget(title(s, "label_3"), 1, 0, 1, 2);
        g->addWidget(ringtone, 2, 0);
        g->addWidget(rf, 2, 1, 1, 2);
        g->addWidget(ipv6, 5, 0, 1, 3);
        g->addWidget(phoneUI, 6, 0, 1, 3);
        g->addWidget(autoanswer, 7, 0, 1, 3);
        g->addWidget(showDisplayName, 8, 0, 1, 3);
        g->addWidget(named<QLabel>(s, "label_sip_answertimeout"), 9, 0);
        g->addWidget(sip_answertimeout, 9, 1, 1, 2);
        g->addWidget(named<QLabel>(s, "rtpport_label"), 11, 0);
        g->addWidget(rtpportedit, 11, 1, 1, 2);
        g->addWidget(named<QLabel>(s, "rtp_timeout_label"), 12, 0);
        g->addWidget(rtp_timeout, 12, 1, 1, 2);
    }
    {
        // Three levels that can be hidden separately: the whole group, frameSipPlus with the
        // message options, and frameShortcuts with just the short texts. The station count sits in
        // a frame of its own beside them, so it stays visible when frameSipPlus is hidden.
        sipplusgroup = section(c, v, "sipplusgroup");
        auto* l = layoutOf<QVBoxLayout>(sipplusgroup, "verticalLayout_27");
        presence = named<QCheckBox>(sipplusgroup, "presence");
        checkSipPlus = named<QCheckBox>(sipplusgroup, "checkSipPlus");
        frameSipPlus = subFrame(sipplusgroup, "frameSipPlus");
        auto* pg = layoutOf<QGridLayout>(frameSipPlus, "gridLayout_7");
        pg->setContentsMargins(0, pg->contentsMargins().top(), 0, pg->contentsMargins().bottom());
        sipmessages = named<QCheckBox>(frameSipPlus, "sipmessages");
        frameShortcuts = subFrame(frameSipPlus, "frameShortcuts");
        auto* sg = layoutOf<QGridLayout>(frameShortcuts, "gridLayout_17");
        editButton1 = textField(frameShortcuts, "editButton1");
        editButton2 = textField(frameShortcuts, "editButton2");
        editButton3 = textField(frameShortcuts, "editButton3");
        sg->addWidget(named<QLabel>(frameShortcuts, "label_18"), 0, 0, 1, 3);
        sg->addWidget(editButton1, 1, 0);
        sg->addWidget(editButton2, 1, 1);
        sg->addWidget(editButton3, 1, 2);
        pg->addWidget(sipmessages, 0, 0, 1, 2);
        pg->addWidget(frameShortcuts, 1, 0, 1, 2);
        QFrame* nr = subFrame(sipplusgroup, "frameStationsNr");
        auto* nl = layoutOf<QHBoxLayout>(nr, "horizontalLayout_19");
        nl->setContentsMargins(nl->contentsMargins().left(), 0, nl->contentsMargins().right(), 6);
        stationsNrMax_label = named<QLabel>(nr, "stationsNrMax_label");
        stationsNrMax = named<QComboBox>(nr, "stationsNrMax");
        nl->addWidget(stationsNrMax_label);
        nl->addWidget(stationsNrMax);
        l->addWidget(presence);
        l->addWidget(checkSipPlus);
        l->addWidget(frameSipPlus);
        l->addWidget(nr);
    }
    endSpacer(v);
    tabWidget->addTab(tab_SIP, QString());

    // ---- Upload
    tab_upload = named<QWidget>(nullptr, "tab_upload");
    v = scrollPage(
        tab_upload, "verticalLayout_2", "scrollAreaUpload", "scrollAreaWidgetContents_2", "verticalLayout_upl", &c);
    {
        FTP_exportgroup = section(c, v, "FTP_exportgroup");
        QFrame* s = FTP_exportgroup;
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_6");
        FTP = named<QCheckBox>(s, "FTP");
        servers = named<QComboBox>(s, "servers");
        newServer = button(s, "newServer");
        removeServer = button(s, "removeServer");
        g->addWidget(FTP, 0, 0);
        // The grid has eight columns, 0 to 7: the server box takes 1 to 5, New Server 6 and Remove
        // Server 7.
        g->addWidget(servers, 0, 1, 1, 5);
        g->addWidget(newServer, 0, 6);
        g->addWidget(removeServer, 0, 7);
        // Places a label at col and its edit from the next column to the right edge. The span 7 -
        // col does that: col 1 gives columns 2 to 7, six wide, and col 0 gives 1 to 7, seven wide.
        // At col 7 the span would be zero, so col has to stay below that.
        const auto pair
            = [&](QLabel*& label, const char* labelName, QLineEdit*& edit, const char* editName, int row, int col) {
                  label = named<QLabel>(s, labelName);
                  edit = textField(s, editName);
                  g->addWidget(label, row, col);
                  g->addWidget(edit, row, col + 1, 1, 7 - col);
              };
        // Rows 1 to 5 are indented by one column: they belong to the selected server and are
        // loaded and saved by the server slots. Reporter, country and organisation start at column
        // 0 and take no part in that.
        pair(FTPservername_label, "FTPservername_label", FTPservername, "FTPservername", 1, 1);
        pair(FTP_uploadurl_label, "FTP_uploadurl_label", FTP_uploadURL, "FTP_uploadURL", 2, 1);
        pair(FTP_uploaddir_label, "FTP_uploaddir_label", FTP_uploadDir, "FTP_uploadDir", 3, 1);
        pair(FTP_uploaduser_label, "FTP_uploaduser_label", FTP_uploadUser, "FTP_uploadUser", 4, 1);
        pair(FTP_uploadpassword_label, "FTP_uploadpassword_label", FTP_uploadPassword, "FTP_uploadPassword", 5, 1);
        pair(FTP_reporter_label, "FTP_reporter_label", FTP_reporter, "FTP_reporter", 6, 0);
        pair(FTP_country_label, "FTP_country_label", FTP_country, "FTP_country", 7, 0);
        pair(FTP_organisation_label, "FTP_organisation_label", FTP_organisation, "FTP_organisation", 8, 0);
    }
    {
        AFT_exportgroup = section(c, v, "AFT_exportgroup");
        QFrame* s = AFT_exportgroup;
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_3");
        AFT = named<QCheckBox>(s, "AFT");
        // Set here rather than in kTexts, so the caption is the same in every language.
        AFT->setText(QStringLiteral("RedoRavazaz"));
        g->addWidget(AFT, 0, 0);
        // Same idea as the FTP lambda, with a single pair of columns. Only the order of the row
        // numbers counts; 3, 5, 8, 9 and 11 appear directly below each other.
        const auto pair = [&](QLabel*& label, const char* labelName, QLineEdit*& edit, const char* editName, int row) {
            label = named<QLabel>(s, labelName);
            edit = textField(s, editName);
            g->addWidget(label, row, 0);
            g->addWidget(edit, row, 1);
        };
        pair(uploadurl_label, "uploadurl_label", uploadURL, "uploadURL", 3);
        pair(uploaduser_label, "uploaduser_label", uploadUser, "uploadUser", 5);
        pair(uploadpassword_label, "uploadpassword_label", uploadPassword, "uploadPassword", 8);
        pair(reporter_label, "reporter_label", reporter, "reporter", 9);
        pair(organisation_label, "organisation_label", organisation, "organisation", 11);
    }
    {
        STORY_group = section(c, v, "STORY_group");
        QFrame* s = STORY_group;
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_12");
        STORY_on = named<QCheckBox>(s, "STORY_on");
        // Cloud and FTP destination are radio buttons with the same parent, so choosing one clears
        // the other. Cloud is the choice at the start; STORY_on is a check box and stays outside
        // that exclusion.
        STORY_Cloud_on = named<QRadioButton>(s, "STORY_Cloud_on");
        STORY_Cloud_on->setChecked(true);
        STORY_Cloud_dest = textField(s, "STORY_Cloud_dest");
        StoryDir = button(s, "StoryDir");
        STORY_FTP_on = named<QRadioButton>(s, "STORY_FTP_on");
        // Filled by refreshStoryDestinations from the server box, item 0 again being Default.
        STORY_FTP_dest = named<QComboBox>(s, "STORY_FTP_dest");
        STORY_organisation_label = named<QLabel>(s, "STORY_organisation_label");
        STORY_organisation = textField(s, "STORY_organisation");
        STORY_author_label = named<QLabel>(s, "STORY_author_label");
        STORY_author = textField(s, "STORY_author");
        g->addWidget(STORY_on, 0, 0);
        g->addWidget(STORY_Cloud_on, 3, 0);
        g->addWidget(STORY_Cloud_dest, 3, 2);
        g->addWidget(StoryDir, 3, 3);
        g->addWidget(STORY_FTP_on, 4, 0);
        g->addWidget(STORY_FTP_dest, 4, 2);
        g->addWidget(STORY_organisation_label, 9, 0);
        g->addWidget(STORY_organisation, 9, 2);
        g->addWidget(STORY_author_label, 10, 0);
        g->addWidget(STORY_author, 10, 2);
    }
    endSpacer(v);
    tabWidget->addTab(tab_upload, QString());

    // ---- Network: no end spacer, the text view takes the height.
    tab_network = named<QWidget>(nullptr, "tab_network");
    // Sections take tab_network as parent, because there is no scroll area and c belongs to the
    // Upload page.
    v = layoutOf<QVBoxLayout>(tab_network, "verticalLayout_19");
    {
        QFrame* s = section(tab_network, v, "nic_frame_ls");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_21");
        nic_combo_ls = named<QComboBox>(s, "nic_combo_ls");
        g->addWidget(title(s, "labelNIC_ls"), 0, 0);
        g->addWidget(nic_combo_ls, 0, 1);
        g->setColumnStretch(1, 1);
    }
    {
        QFrame* s = section(tab_network, v, "upnp_frame");
        auto* l = layoutOf<QVBoxLayout>(s, "verticalLayout_18");
        UPNP = named<QCheckBox>(s, "UPNP");
        auto* info = named<QLabel>(s, "label_upnp");
        // The text in kTexts contains a line break and bold markup; word wrap lets the long
        // sentence fold instead of widening the page.
        info->setTextFormat(Qt::RichText);
        info->setWordWrap(true);
        l->addWidget(UPNP);
        l->addWidget(info);
        auto* echoRow = new QHBoxLayout;
        ipEchoService = textField(s, "ipEchoService");
        echoRow->addWidget(named<QLabel>(s, "ipEchoService_label"));
        echoRow->addWidget(ipEchoService, 1);
        l->addLayout(echoRow);
    }
    net_info = named<QTextEdit>(tab_network, "net_info");
    net_info->setReadOnly(true);
    v->addWidget(net_info);
    tabWidget->addTab(tab_network, QString());

    // ---- Instance
    tab_instance = named<QWidget>(nullptr, "tab_instance");
    v = layoutOf<QVBoxLayout>(tab_instance, "verticalLayout_7");
    {
        QFrame* s = section(tab_instance, v, "frameInstance");
        auto* g = layoutOf<QGridLayout>(s, "gridLayout_13");
        embername = textField(s, "embername");
        emberastitle = named<QCheckBox>(s, "emberastitle");
        emberastag = named<QCheckBox>(s, "emberastag");
        // The object name has to be widget, since kTexts addresses the accessible name by it.
        auto* selector = named<QWidget>(s, "widget");
        // Common look of the swatches: no border, at least one em square. Each button's own sheet
        // below adds only the background, which overrides this grey; the other properties still
        // come from here.
        selector->setStyleSheet(QStringLiteral("QToolButton{min-height:1em; min-width:1em; border-image:none; "
                                               "border:none; background:rgb(100,100,100);}"));
        auto* row = layoutOf<QHBoxLayout>(selector, "horizontalLayout_7");
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // An empty frame would shrink to nothing in this row, so it is given a minimum size. No
        // colour is set here.
        EmberTagColor = named<QFrame>(selector, "EmberTagColor");
        EmberTagColor->setMinimumSize(20, 20);
        row->addWidget(EmberTagColor);
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        // i counts from 0, names from 1: i = 0 is color1 with the grey entry, i = 12 is color13
        // with green. 13 is the length of kTagColours and must also fit the color array. The names
        // must match the color1 to color13 rows of kTexts, which supply tool tip and accessible
        // name.
        for (int i = 0; i < 13; ++i) {
            color[i] = named<QToolButton>(selector, ("color" + std::to_string(i + 1)).c_str());
            color[i]->setStyleSheet(QStringLiteral("QToolButton{background:%1;}").arg(QLatin1String(kTagColours[i])));
            row->addWidget(color[i]);
        }
        g->addWidget(title(s, "label_9"), 0, 0, 1, 2);
        g->addWidget(named<QLabel>(s, "embername_label"), 1, 0);
        g->addWidget(embername, 1, 1, 1, 2);
        g->addWidget(emberastitle, 2, 0, 1, 3);
        g->addWidget(emberastag, 3, 0);
        g->addWidget(selector, 3, 1, 1, 2);
    }
    {
        QFrame* s = section(tab_instance, v, "frameSnap");
        auto* l = layoutOf<QHBoxLayout>(s, "horizontalLayout_9");
        checkAutoGrid = named<QCheckBox>(s, "checkAutoGrid");
        poscolumns = digitField(s, "poscolumns");
        // In a Qt input mask 9 is a required digit and 0 an optional one, so the field takes one
        // or two digits, at most 99. Here letters are really refused, unlike in the other
        // digitField edits.
        poscolumns->setInputMask(QStringLiteral("90"));
        l->addWidget(checkAutoGrid);
        l->addWidget(poscolumns);
    }
    {
        frameEmber = section(tab_instance, v, "frameEmber");
        auto* l = layoutOf<QHBoxLayout>(frameEmber, "horizontalLayout_14");
        emberport = digitField(frameEmber, "emberport");
        pushTestPort = button(frameEmber, "pushTestPort");
        l->addWidget(named<QLabel>(frameEmber, "port_label"));
        l->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        l->addWidget(emberport);
        l->addWidget(pushTestPort);
    }
    {
        // A group box instead of a section() frame, so it has to be added to v by hand. It has no
        // title of its own; the bold label_17 inside serves as heading.
        auto* box = named<QGroupBox>(tab_instance, "groupBoxMX");
        v->addWidget(box);
        auto* g = layoutOf<QGridLayout>(box, "gridLayout_8");
        // Two check boxes, not radio buttons: nothing in the form keeps them from both being on or
        // both off.
        checkMXlocal = named<QCheckBox>(box, "checkMXlocal");
        checkMXremote = named<QCheckBox>(box, "checkMXremote");
        mxremoteurl = textField(box, "mxremoteurl");
        g->addWidget(title(box, "label_17"), 0, 0);
        g->addWidget(checkMXlocal, 1, 0);
        g->addWidget(checkMXremote, 2, 0);
        g->addWidget(mxremoteurl, 2, 2);
    }
    endSpacer(v);
    tabWidget->addTab(tab_instance, QString());

    // ---- Live Pages: the widgets exist for the names; the dialog removes the page.
    tab_LivePages = named<QWidget>(nullptr, "tab_LivePages");
    // Several widgets of this page, such as prompterFontSize and tableSoundBites, are not kept in
    // members and have to be reached by findChild with their name.
    v = scrollPage(tab_LivePages, "verticalLayout_9", "scrollAreaLivePages", "scrollAreaWidgetContents_3",
        "verticalLayout_10", &c);
    {
        WebViewGroup = section(c, v, "WebViewGroup");
        auto* g = layoutOf<QGridLayout>(WebViewGroup, "gridLayout_18");
        enableWebview = named<QCheckBox>(WebViewGroup, "enableWebview");
        // Fixed caption like that of AFT: there is no row in kTexts, so it is not translated.
        enableWebview->setText(QStringLiteral("Web Control"));
        webUrl_label = named<QLabel>(WebViewGroup, "webUrl_label");
        webUrl = textField(WebViewGroup, "webUrl");
        g->addWidget(enableWebview, 0, 0, 1, 2);
        g->addWidget(webUrl_label, 1, 0);
        g->addWidget(webUrl, 1, 1);
    }
    {
        PrompterGroup = section(c, v, "PrompterGroup");
        auto* l = layoutOf<QVBoxLayout>(PrompterGroup, "verticalLayout_24");
        enablePrompter = named<QCheckBox>(PrompterGroup, "enablePrompter");
        // section() appends the frame to l straight away, when the check box is not yet in the
        // layout. insertWidget(0) then puts the box above it; a plain addWidget would leave it
        // underneath.
        PrompterFrame = section(PrompterGroup, l, "PrompterFrame");
        l->insertWidget(0, enablePrompter);
        auto* g = layoutOf<QGridLayout>(PrompterFrame, "gridLayout_25");
        g->addWidget(named<QLabel>(PrompterFrame, "prompterFontLabel"), 0, 0, 2, 1);
        g->addWidget(textField(PrompterFrame, "prompterFontSize"), 0, 1);
        g->addWidget(named<QCheckBox>(PrompterFrame, "checkAsPrompter"), 2, 0);
        g->addWidget(named<QLabel>(PrompterFrame, "labelSpeed"), 3, 0);
        g->addWidget(textField(PrompterFrame, "prompterSpeedMax"), 3, 1);
    }
    {
        SoundBitesGroup = section(c, v, "SoundBitesGroup");
        auto* l = layoutOf<QVBoxLayout>(SoundBitesGroup, "verticalLayout_25");
        enableSoundBites = named<QCheckBox>(SoundBitesGroup, "enableSoundBites");
        // Plain widget around everything but the switch, so the settings can be hidden while
        // enableSoundBites stays.
        SoundBitesFrame = named<QWidget>(SoundBitesGroup, "SoundBitesFrame");
        l->addWidget(enableSoundBites);
        l->addWidget(SoundBitesFrame);
        auto* g = layoutOf<QGridLayout>(SoundBitesFrame, "gridLayout_24");
        // Shares the width 1 to 4 to 1: of 600 pixels, the middle column gets about 400 and the
        // outer ones about 100 each, as long as their minimum widths allow it.
        g->setColumnStretch(0, 1);
        g->setColumnStretch(1, 4);
        g->setColumnStretch(2, 1);
        g->addWidget(named<QLabel>(SoundBitesFrame, "label_10"), 0, 0);
        g->addWidget(textField(SoundBitesFrame, "SoundBitesColumns"), 0, 1);
        auto* table = named<QTableWidget>(SoundBitesFrame, "tableSoundBites");
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        g->addWidget(table, 1, 0, 1, 3);
        g->addWidget(named<QLabel>(SoundBitesFrame, "label_14"), 2, 0);
        auto* transport = named<QWidget>(SoundBitesFrame, "transport");
        // Removes the button frames for these tool buttons alone; the sheet does not reach beyond
        // transport and its children.
        transport->setStyleSheet(QStringLiteral("QToolButton{border:none;}"));
        auto* tl = layoutOf<QHBoxLayout>(transport, "horizontalLayout_15");
        // Name and picture of each button; the names are looked up again in kTexts for tool tips.
        // The list order is the order from left to right.
        const std::pair<const char*, const char*> imageButtons[] = { { "addButton", ":/Plus" },
            { "leftButton", ":/EditRew" }, { "rightButton", ":/EditFFwd" }, { "removeButton", ":/Minus" } };
        for (const auto& [name, image] : imageButtons) {
            auto* b = named<QToolButton>(transport, name);
            b->setIcon(QIcon(QLatin1String(image)));
            b->setMinimumSize(40, 40);
            if (std::string_view(name) == "rightButton")
                b->setAutoRepeatDelay(304);
            tl->addWidget(b);
        }
        g->addWidget(transport, 2, 1);
        g->addWidget(named<QLabel>(SoundBitesFrame, "file_label"), 3, 0);
        g->addWidget(textField(SoundBitesFrame, "SoundBitesFile"), 3, 1);
        g->addWidget(button(SoundBitesFrame, "SoundBitesChoose"), 3, 2);
        g->addWidget(named<QLabel>(SoundBitesFrame, "name_label"), 4, 0);
        g->addWidget(textField(SoundBitesFrame, "SoundBitesName"), 4, 1);
        g->addWidget(button(SoundBitesFrame, "SoundBitesColor"), 4, 2);
    }
    endSpacer(v);
    tabWidget->addTab(tab_LivePages, QString());

    // Comes after the last addTab: the tables find widgets as descendants of the dialog, and a
    // page is one only once it has been added. The combo boxes of kItems also get their items here
    // and are empty until this call.
    retranslateUi(d);
    tabWidget->setCurrentIndex(0);
}

// Sets the texts from the tables through the installed translators. It can run again after a
// language change, since nothing is created anew except combo items, whose selection is kept. The
// content of line edits that have a text in kTexts is rewritten as well.
void OptionsForm::retranslateUi(QDialog* d)
{
    d->setWindowTitle(tr("Options"));
    for (const TabText& t : kTabs) {
        // The index is -1 for a page that was taken out of the tab widget, such as Live Pages once
        // the dialog has removed it.
        const int i = tabWidget->indexOf(this->*t.page);
        if (i >= 0)
            tabWidget->setTabText(i, tr(t.text));
    }
    for (const FormText& t : kTexts) {
        // findChild searches all levels but never returns d itself, hence the separate comparison.
        // The dialog's own row is then passed over, since its title was set above. A name without
        // a widget is skipped too, with no message.
        QWidget* w = d->objectName() == QLatin1String(t.object) ? d : d->findChild<QWidget*>(QLatin1String(t.object));
        if (!w || w == d)
            continue;
        // QAbstractButton covers push buttons, tool buttons, radio buttons and check boxes at
        // once. A widget that is neither button, label nor line edit ignores its text. For a line
        // edit this replaces the content, not a caption.
        if (t.text) {
            // An empty entry is not looked up; it gives an empty text directly.
            const QString text = *t.text ? tr(t.text) : QString();
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                b->setText(text);
            else if (auto* l = qobject_cast<QLabel*>(w))
                l->setText(text);
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                e->setText(text);
        }
        // The extras are independent of the text and of one another. Fields with no caption of
        // their own get an accessible name, which screen readers speak.
        if (t.accessible)
            w->setAccessibleName(tr(t.accessible));
        if (t.tip)
            w->setToolTip(tr(t.tip));
        if (t.placeholder)
            if (auto* e = qobject_cast<QLineEdit*>(w))
                e->setPlaceholderText(tr(t.placeholder));
    }
    // Rich text is set explicitly, because the caption carries a coloured star. The star is added
    // after translating, so translators see just the word and the table needs no markup.
    for (const auto& [object, word] : kRequired) {
        if (auto* l = d->findChild<QLabel*>(QLatin1String(object))) {
            l->setTextFormat(Qt::RichText);
            l->setText(requiredCaption(tr(word)));
        }
    }
    for (const FormItems& f : kItems) {
        auto* box = d->findChild<QComboBox*>(QLatin1String(f.object));
        if (!box)
            continue;
        // clear() and addItem change the current index, first to -1, then to 0. Blocked signals
        // keep slots from taking these passing values for a choice by the user.
        const QSignalBlocker block(box);
        // On the first call the empty box reports -1 and ends up at 0. Later calls put the old
        // index back: with 3 before, the fourth item is current again, now in the new language.
        // The number of items is fixed, so the index is still valid.
        const int current = box->currentIndex();
        box->clear();
        for (const char* item : f.items)
            box->addItem(tr(item));
        box->setCurrentIndex(current < 0 ? 0 : current);
    }
    ringtones->setCurrentText(QString());
}
