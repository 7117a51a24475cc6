/*
 * Keeps pointers to the widgets of a tabbed settings dialog, grouped page by page, and declares
 * two helpers for captions and tag colours. Setup creates the widgets and stores their addresses
 * here; until then the pointers are null. The text pass works on an existing tree, so it cannot
 * come before setup. The dialog reaches controls through these public members, while its slots are
 * found by object name, so both ways must lead to the same widget.
 */
#pragma once
// The form of the Options dialog: every page, section and control with its fixed object name
// (the dialog's slots are bound to them by name), and the texts of the form in the context
// "Options". It only builds widgets and sets texts; the dialog fills and reads them.

#include <QString>

// Forward declarations are enough because the class stores only pointers. Code that calls into a
// widget must include that widget's own Qt header.
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QTableWidget;
class QTextEdit;
class QToolButton;
class QWidget;

// A plain class, not a QObject, with no destructor that deletes widgets. A copy would hold the
// same addresses, so both copies would work on one set of controls.
class OptionsForm
{
public:
    // Builds the widget tree on the dialog, sets the texts and opens page 1. The caller binds
    // the slots by name afterwards (QMetaObject::connectSlotsByName).
    void setupUi(QDialog* dialog);
    // Every translatable text of the form, for the pages that are in the tab widget now.
    void retranslateUi(QDialog* dialog);

    QTabWidget* tabWidget = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr;
    // Address a page by its pointer, not by a fixed number: when a page is taken out, the later
    // ones move down by one. tabWidget->indexOf(page) gives the present position, or -1 for a page
    // that is not in the tab widget. QTabWidget::removeTab does not delete the page, so its
    // controls can still be read.
    QWidget *tab_general = nullptr, *tab_config = nullptr, *tab_Recording = nullptr, *tab_SIP = nullptr,
            *tab_upload = nullptr, *tab_network = nullptr, *tab_instance = nullptr, *tab_LivePages = nullptr;

    // General
    QFrame *frameThemes = nullptr, *frameStyle = nullptr, *frameAccessibility = nullptr, *frame_AudioIn = nullptr;
    // Radio buttons with the same parent exclude one another by default. A button moved into
    // another frame would leave its own choice and join the one there.
    QRadioButton *radioTheme0 = nullptr, *radioTheme1 = nullptr, *radioTheme2 = nullptr, *radioTheme3 = nullptr;
    QRadioButton *radioLightTheme = nullptr, *radioDarkTheme = nullptr, *radioSystemTheme = nullptr;
    QCheckBox *checkDiffColor = nullptr, *rt_clock = nullptr;
    QFrame *lock_frame = nullptr, *faderlevel_frame = nullptr, *mute_frame = nullptr, *frameMIKICNTRL = nullptr,
           *frameSilence = nullptr;
    QCheckBox *micsliderlock = nullptr, *micFaderAsLevel = nullptr, *MicMuteNotCue = nullptr,
              *DeduDIntegration = nullptr, *checkSilenceDetect = nullptr;
    // A line edit holds text, so whoever reads a number from it must convert it and check its
    // range; QString::toInt gives 0 for text that is no number.
    QLineEdit* editSilenceLevel = nullptr;
    QCheckBox *buttonguard = nullptr, *connectionquality = nullptr, *cpuinfo = nullptr,
              *checkGuestNotification = nullptr, *AutoConnectAtStartup = nullptr, *AutoCallForward = nullptr;
    QFrame *frame_guestnotification = nullptr, *nic_frame = nullptr, *callforwardframe = nullptr;
    QComboBox *rtp_alarm = nullptr, *nic_combo = nullptr;
    QTextEdit* nic_info = nullptr;
    QLabel *number_label = nullptr, *numberoff_label = nullptr;
    QLineEdit *number = nullptr, *numberoff = nullptr;
    QComboBox *LoggingLevel = nullptr, *LoggingDays = nullptr;
    QPushButton *ChooseLocation_Log = nullptr, *gotoLog = nullptr;
    QLineEdit* logfilelocation = nullptr;

    // Config
    QPushButton *BackupData = nullptr, *RestoreData = nullptr, *LoadPhonebook = nullptr, *update_config = nullptr;
    QComboBox* LanguageSet = nullptr;
    QCheckBox *AutoUpdateCheck = nullptr, *AutoLoadPhonebook = nullptr;
    QLineEdit *pbURL = nullptr, *pbuser = nullptr, *pbpassword = nullptr;
    QFrame* configframe = nullptr;
    QLabel* config_lastloaded = nullptr;

    // Recording
    QLabel *labelRecRemain = nullptr, *groupChannels_label = nullptr;
    QPushButton* ChooseLocation = nullptr;
    QLineEdit* recordinglocation = nullptr;
    QComboBox *comboRecord = nullptr, *editFadeType = nullptr;
    QFrame *groupChannels = nullptr, *groupBits = nullptr;
    // Radio buttons in spite of the name prefix: choosing one clears its siblings, and toggled
    // then fires for both buttons, so a slot must look at the value passed to it.
    QRadioButton *checkAsStation = nullptr, *checkMono = nullptr, *checkStereo = nullptr, *check16bit = nullptr,
                 *check24bit = nullptr;
    QCheckBox *autoRecord = nullptr, *autoloadrec = nullptr, *autoplayfile = nullptr;
    QRadioButton *checkEditorSave = nullptr, *checkEditorCancel = nullptr, *checkEditorAsk = nullptr;

    // SIP
    QLineEdit *User = nullptr, *Password = nullptr, *sipserveredit = nullptr, *sipdisplayname = nullptr;
    QCheckBox* extra_id_on = nullptr;
    QWidget* extra_ids_frame = nullptr;
    QComboBox* extra_ids = nullptr;
    QPushButton *add_id = nullptr, *remove_id = nullptr;
    QLineEdit *extra_id_name = nullptr, *extra_id_User = nullptr, *extra_id_Password = nullptr,
              *extra_id_server = nullptr, *extra_id_displayname = nullptr;
    QLabel* extra_id_displaynamelabel = nullptr;
    QCheckBox *ringtone = nullptr, *ipv6 = nullptr, *phoneUI = nullptr, *autoanswer = nullptr,
              *showDisplayName = nullptr;
    QComboBox *ringtones = nullptr, *sip_answertimeout = nullptr, *rtp_timeout = nullptr, *stationsNrMax = nullptr;
    QPushButton* playRingTone = nullptr;
    QLineEdit* rtpportedit = nullptr;
    QFrame *sipplusgroup = nullptr, *frameSipPlus = nullptr, *frameShortcuts = nullptr;
    QCheckBox *presence = nullptr, *checkSipPlus = nullptr, *sipmessages = nullptr;
    QLineEdit *editButton1 = nullptr, *editButton2 = nullptr, *editButton3 = nullptr;
    QLabel* stationsNrMax_label = nullptr;

    // Upload
    QFrame *FTP_exportgroup = nullptr, *AFT_exportgroup = nullptr, *STORY_group = nullptr;
    QCheckBox* FTP = nullptr;
    QComboBox* servers = nullptr;
    QPushButton *newServer = nullptr, *removeServer = nullptr;
    QLabel *FTPservername_label = nullptr, *FTP_uploadurl_label = nullptr, *FTP_uploaddir_label = nullptr,
           *FTP_uploaduser_label = nullptr, *FTP_uploadpassword_label = nullptr, *FTP_reporter_label = nullptr,
           *FTP_country_label = nullptr, *FTP_organisation_label = nullptr;
    // The FTP_ prefix sets these apart from the similar AFT fields below. Object names need the
    // same care: findChild returns one widget even when two share a name.
    QLineEdit *FTPservername = nullptr, *FTP_uploadURL = nullptr, *FTP_uploadDir = nullptr, *FTP_uploadUser = nullptr,
              *FTP_uploadPassword = nullptr, *FTP_reporter = nullptr, *FTP_country = nullptr,
              *FTP_organisation = nullptr;
    QCheckBox* AFT = nullptr;
    QLabel *uploadurl_label = nullptr, *uploaduser_label = nullptr, *uploadpassword_label = nullptr,
           *reporter_label = nullptr, *organisation_label = nullptr;
    QLineEdit *uploadURL = nullptr, *uploadUser = nullptr, *uploadPassword = nullptr, *reporter = nullptr,
              *organisation = nullptr;
    QCheckBox* STORY_on = nullptr;
    // Radio buttons for a choice of one, while FTP, AFT and STORY_on are check boxes and can be on
    // in any mix.
    QRadioButton *STORY_Cloud_on = nullptr, *STORY_FTP_on = nullptr;
    QLineEdit *STORY_Cloud_dest = nullptr, *STORY_author = nullptr, *STORY_organisation = nullptr;
    QPushButton* StoryDir = nullptr;
    QComboBox* STORY_FTP_dest = nullptr;
    QLabel *STORY_author_label = nullptr, *STORY_organisation_label = nullptr;

    // Network
    QComboBox* nic_combo_ls = nullptr;
    QCheckBox* UPNP = nullptr;
    QLineEdit* ipEchoService = nullptr;
    QTextEdit* net_info = nullptr;

    // Instance
    QLineEdit* embername = nullptr;
    QCheckBox *emberastitle = nullptr, *emberastag = nullptr;
    QFrame* EmberTagColor = nullptr;
    // The braces set all 13 entries to null. Valid indexes are 0 to 12, the same range as the tags
    // groupTagColour knows, so a change of the count concerns both.
    QToolButton* color[13] = {};
    QCheckBox* checkAutoGrid = nullptr;
    QLineEdit *poscolumns = nullptr, *emberport = nullptr;
    QFrame* frameEmber = nullptr;
    QPushButton* pushTestPort = nullptr;
    // Check boxes, so by default both can be on, or neither.
    QCheckBox *checkMXlocal = nullptr, *checkMXremote = nullptr;
    QLineEdit* mxremoteurl = nullptr;

    // Live Pages (never shown)
    QFrame *WebViewGroup = nullptr, *PrompterGroup = nullptr, *SoundBitesGroup = nullptr;
    QCheckBox *enableWebview = nullptr, *enablePrompter = nullptr, *enableSoundBites = nullptr;
    QLabel* webUrl_label = nullptr;
    QLineEdit* webUrl = nullptr;
    QFrame* PrompterFrame = nullptr;
    QWidget* SoundBitesFrame = nullptr;
};

// The caption of a field the user must fill in: the word, then a red asterisk.
QString requiredCaption(const QString& word);
// The colour of an Ember+ group tag (0 to 12; any other tag is grey).
const char* groupTagColour(int tag);
