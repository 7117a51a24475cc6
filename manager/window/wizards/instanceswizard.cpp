/*
 * Guides the user through the manager's paths and Ember+ access, then through adding, changing or
 * removing one instance. The intro page applies its answers to the Manager as it is validated, and
 * a removal also takes effect at once; an added or changed instance is written only in accept().
 * Pages share data through registered wizard fields and through editedInstanceKey, where 0 stands
 * for a new instance. The start page doubles as a mode: a start elsewhere than the intro page
 * means that one existing instance is being edited.
 */
#include "manager/window/wizards/instanceswizard.h"

#include "manager/core/manager.h"
#include "manager/window/dialogs.h"
#include "manager/window/wizards/accessfields.h"
#include "manager/window/wizards/wizardtexts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{

// A question and its hint, and the field with its ".." button, in one column.
QLineEdit* addQuestion(
    QGridLayout* g, int& row, const QString& question, const QString& hint, QWidget* page, QPushButton** button)
{
    g->addWidget(WizardFrame::wrapped(question, page), row++, 0, 1, 2);
    g->addWidget(WizardFrame::hint(hint, page), row++, 0, 1, 2);
    auto* edit = new QLineEdit(page);
    // row moves on only after the button is placed, so that both stand side by side. With a null
    // button the field stands alone.
    g->addWidget(edit, row, 0);
    if (button) {
        *button = new QPushButton(QStringLiteral(".."), page);
        g->addWidget(*button, row, 1);
    }
    ++row;
    return edit;
}

bool folderWritable(const QString& folder)
{
    const QFileInfo f(folder);
    return f.isDir() && f.isWritable();
}

} // namespace

// Judges by name, type and permission, without starting the file. The prefix is case-sensitive:
// "brenva-2" can pass, "Brenva" cannot.
bool isBrenvaProgram(const QString& path)
{
    const QFileInfo f(path);
    return f.fileName().startsWith(QLatin1String("brenva")) && f.isFile() && f.isExecutable();
}

InstancesWizard::InstancesWizard(QWidget* parent, Manager* manager)
    : WizardFrame(parent, tr("BRENVA Instances Wizard"), QStringLiteral("?s=instances"),
        manager ? manager->globalSettings() : nullptr)
    , m_manager(manager)
{
    // The page constructors register their fields, and QWizard takes these up as each page is
    // added. From then on every page and accept() can read them by name.
    setPage(IntroPageId, new IntroPage(this));
    setPage(InstancesPageId, new InstancesPage(this));
    setPage(ChangeInstancePageId, new ChangeInstancePage(this));
    setPage(InstanceSettingsPageId, new InstanceSettingsPage(this));
    setPage(ConclusionPageId, new ConclusionPage(this));
    setStartId(IntroPageId);
    setLogo(false);
    setWatermark(QStringLiteral(":/Wizard/Server"), false);
    setOption(QWizard::HaveCustomButton1, true);
    setButtonText(QWizard::CustomButton1, tr("Done"));
    connect(this, &QWizard::customButtonClicked, this, &InstancesWizard::slotButtonClicked);
}

void InstancesWizard::showHelp()
{
    WizardFrame::showHelp();
}

// m_closedSize is invalid until closeEvent has stored one, so the first showing keeps the size the
// frame gives it.
void InstancesWizard::showEvent(QShowEvent* event)
{
    WizardFrame::showEvent(event);
    if (m_closedSize.isValid())
        resize(m_closedSize);
}

// Opens the wizard directly on the settings page for the instance with this number. The changed
// start page also makes InstanceSettingsPage lock the program and brup fields. accept() and Cancel
// set the start page back.
void InstancesWizard::editInstanceInWizard(InstancesWizard* wizard, int row)
{
    if (!wizard || row < 0 || !wizard->m_manager)
        return;
    if (const InstanceKey key = wizard->m_manager->instanceKeyByNumber(row))
        wizard->editedInstanceKey = key;
    wizard->setStartId(InstanceSettingsPageId);
    // A new start page has no effect on a wizard already on screen until it restarts.
    if (wizard->isVisible())
        wizard->restart();
    wizard->show();
}

void InstancesWizard::slotButtonClicked(int which)
{
    if (which != QWizard::CustomButton1)
        return;
    // On the intro page Done finishes the whole wizard; on a later page it acts like Next, and
    // does nothing where no page follows.
    if (currentId() == IntroPageId)
        accept();
    else if (nextId() != -1)
        next();
}

void InstancesWizard::accept()
{
    const QString exe = field(QStringLiteral("inst.exe")).toString();
    const QString brup = field(QStringLiteral("inst.brup")).toString();
    // Both are empty when the settings page was never filled, as after Done on a fresh intro page.
    // Then no instance is touched and only the configuration is saved.
    if (!exe.isEmpty() && !brup.isEmpty()) {
        const int inactivity = wizardtexts::number(field(QStringLiteral("inst.inactivitytime")).toString());
        const int port = wizardtexts::number(field(QStringLiteral("inst.emberport")).toString());
        const bool watchdog = field(QStringLiteral("inst.watchdog")).toBool();
        const bool ember = field(QStringLiteral("inst.ember")).toBool();
        // The new key comes from the brup path, so choosing another setup file changes the key;
        // the old one is passed along to name the instance being replaced. An unticked box is
        // stored as 0: with Ember+ off, port text "9000" still gives 0, which initializePage()
        // later reads as off.
        m_manager->replaceInstance(editedInstanceKey, Manager::instanceKey(brup), exe, brup, ember ? port : 0,
            watchdog ? inactivity : 0, ManagedInstance::Guarded | ManagedInstance::ExeFixed);
    }
    // The manager already holds the replacement when saving fails. The wizard stays open, and the
    // key has to follow the brup path because the old one may no longer name the instance.
    if (!saveOrTell(m_manager)) {
        // Done again changes the same instance.
        if (!exe.isEmpty() && !brup.isEmpty())
            editedInstanceKey = Manager::instanceKey(brup);
        return;
    }
    // Not QWizard's accept: "Done" on page 0 closes without validating the page.
    QDialog::done(QDialog::Accepted);
    // Ends a direct edit: the next opening begins at the introduction unless editInstanceInWizard
    // asks otherwise.
    setStartId(IntroPageId);
}

// Reached by Cancel and, through the base class, from closeEvent. m_closing tells the two apart.
void InstancesWizard::reject()
{
    // The frame's close button rejects too, but keeps the start page.
    if (!m_closing)
        setStartId(IntroPageId);
    QWizard::reject();
}

void InstancesWizard::closeEvent(QCloseEvent* event)
{
    // Called for its effect: validatePage() stores the intro answers up to the first check that
    // fails, and its result does not stop the closing. In a direct edit the wizard did not begin
    // at the intro page, so its fields are left alone.
    if (startId() == IntroPageId)
        page(IntroPageId)->validatePage();
    m_manager->saveSettings();
    m_closedSize = size();
    // Set just around the base handler, which calls reject() while the window is visible. It must
    // be cleared afterwards, or a later Cancel would keep the start page.
    m_closing = true;
    QWizard::closeEvent(event);
    m_closing = false;
}

// ---- page 0

IntroPage::IntroPage(InstancesWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Introduction"),
        tr("The BrenvaManager can start all your <i>BRENVA</i> instances and guard them,<br>and maintain the "
           "communication between Ember+ clients and the BRENVA instances."));
    auto* g = new QGridLayout(this);
    int row = 0;
    // Each addQuestion call below overwrites b, so a button must be connected before the next
    // question is added.
    QPushButton* b = nullptr;
    m_brma = addQuestion(g, row, tr("Where should the Manager configuration be saved ?"),
        tr("An all users writable location to save the managers configuration"), this, &b);
    m_brma->setAccessibleName(tr("Manager configuration file"));
    connect(b, &QPushButton::clicked, this, &IntroPage::chooseDirectory);
    m_exe = addQuestion(g, row, tr("Where is the location of Brenva application ?"),
        tr("For Brenva on USB choose the usb path, else the PC installed path"), this, &b);
    m_exe->setAccessibleName(tr("Brenva application location"));
    connect(b, &QPushButton::clicked, this, &IntroPage::chooseEXE);
    m_log = addQuestion(g, row, tr("Where should the Log file be saved ?"),
        tr("An all users writable location to save the log file"), this, &b);
    m_log->setAccessibleName(tr("Log file location"));
    connect(b, &QPushButton::clicked, this, &IntroPage::chooseLogDirectory);
    m_access
        = std::make_unique<AccessFields>(g, row, this, tr("Which Network Interface is used for Ember+ Communications "),
            tr("Default accepts Ember+ only from this computer (loopback), and there only from programs of the user "
               "the manager runs as. Another interface opens Ember+ to its network: list the consumers allowed in."),
            tr("Allowed Ember+ consumers (addresses or subnets such as 192.168.0.0/24, separated by commas):"),
            tr("Allowed Ember+ consumers"), [](const QString& entry) {
                return entry.contains(QLatin1Char('/')) ? QHostAddress::parseSubnet(entry).second >= 0
                                                        : !QHostAddress(entry).isNull();
            });
    g->setRowStretch(row, 1);
    // The field intro.brmapath is also read by InstanceSettingsPage::chooseBRUP as a starting
    // place.
    registerField(QStringLiteral("intro.brmapath"), m_brma);
    registerField(QStringLiteral("intro.exepath"), m_exe);
    registerField(QStringLiteral("intro.logpath"), m_log);
}

void IntroPage::initializePage()
{
    Manager* m = m_wizard->manager();
    m_brma->setText(m->configuration() ? m->configuration()->fileName() : QString());
    m_exe->setText(m->executablePath());
    m_log->setText(m->logFolder());
    // AccessFields adds its own Default entry with -1, so the manager's entry with that index is
    // left out to avoid listing it twice.
    QList<QPair<QString, QVariant>> choices;
    for (const Manager::InterfaceChoice& c : Manager::interfaceChoices())
        if (c.index != -1)
            choices.append({ c.text, c.index });
    m_access->setChoices(choices, m->emberInterfaceIndex());
    m_access->setPeers(m->emberAllowedPeers());
    // As it is now: an interface without peers was chosen so (or set so by hand).
    m_access->setAnyHostChosen(!m_access->defaultChosen() && m->emberAllowedPeers().isEmpty());
}

// Defined here because the unique_ptr to AccessFields needs the complete type to delete it.
IntroPage::~IntroPage() = default;

void IntroPage::chooseDirectory()
{
    QString start = m_brma->text();
    if (start.isEmpty())
        start = QCoreApplication::applicationName() + QStringLiteral(".brma");
    const QString chosen = managerdialogs::saveFileName(this, tr("Select File"), start, tr("Configuration (*.brma)"));
    if (chosen.isEmpty())
        return;
    m_brma->setText(chosen);
    // The log goes beside the configuration by default, but a folder already entered is kept.
    if (m_log->text().isEmpty())
        m_log->setText(QFileInfo(chosen).absolutePath());
}

void IntroPage::chooseEXE()
{
    const QString chosen
        = managerdialogs::openFileName(this, tr("Select BRENVA"), m_exe->text(), tr("program (brenva*)"));
    if (!chosen.isEmpty())
        m_exe->setText(chosen);
}

void IntroPage::chooseLogDirectory()
{
    const QString chosen = managerdialogs::directory(this, tr("Select Directory"), m_log->text());
    if (!chosen.isEmpty())
        m_log->setText(chosen);
}

// Checks and applies in turn: peers and interface, program, log folder, configuration. A refusal
// leaves the settings before it applied, so the user corrects one answer and presses Next again.
// Each step may run repeatedly with the same values.
bool IntroPage::validatePage()
{
    Manager* m = m_wizard->manager();
    // Returns false so that a check can show its message and refuse the page in one statement.
    const auto help = [this](const QString& text) {
        QMessageBox box(QMessageBox::Information, tr("Wizard Help"), text, QMessageBox::Ok, this);
        managerdialogs::exec(box);
        return false;
    };
    // Tested before anything is stored. The text counts even while the field is disabled for
    // Default, so a bad entry left there still holds the page back.
    if (const QString bad = m_access->invalidPeer(); !bad.isEmpty())
        return help(tr("Not an address or subnet: %1").arg(bad));
    if (m_access->anyHostUnconfirmed())
        return help(tr("No allowed Ember+ consumers are listed: list them, or tick \"Let any host that reaches this "
                       "interface in\" to open Ember+ to every computer that reaches it."));
    // With Default the stored peers are written back unchanged, so text edited before the switch
    // to Default is not taken over. The list is set before the interface is selected.
    m->setEmberAllowedPeers(m_access->defaultChosen() ? m->emberAllowedPeers() : m_access->peers());
    m->selectEmberInterface(m_access->defaultChosen() ? -1 : m_access->chosen().toInt());
    const QString exe = m_exe->text();
    if (!isBrenvaProgram(exe))
        return help(tr("Not a valid program: %1").arg(exe));
    m->setExecutablePath(exe);
    const QString log = m_log->text();
    if (log.isEmpty())
        return help(tr("No folder is chosen for the log file"));
    // Looks at the parent, since the log folder itself may not exist yet: for "/var/log/brenva" it
    // tests "/var/log". mkpath below then creates the last part.
    if (!folderWritable(QFileInfo(log).absolutePath()))
        return help(tr("Directory is not writable: %1").arg(log));
    QDir().mkpath(log);
    m->setLogFolder(QFileInfo(log).absoluteFilePath());
    m->loggingUpdate();
    if (m_brma->text().isEmpty())
        return help(tr("No file is chosen for the Manager configuration"));
    const QFileInfo config(m_brma->text());
    // An existing file must itself be writable; for a new one the folder decides, as the file is
    // yet to be created in it.
    if (config.exists() ? !config.isWritable() : !folderWritable(config.absolutePath()))
        return help(tr("Directory is not writable: %1").arg(config.absolutePath()));
    // A name chosen in the save dialog is a file, also before anything is written to it.
    if (!config.exists() && !m_brma->text().isEmpty()) {
        // f closes at the end of this block, before the manager opens the same path.
        QFile f(config.absoluteFilePath());
        f.open(QIODevice::WriteOnly);
    }
    m->openConfiguration(m_brma->text());
    // Where the manager finds its paths next time.
    m->savePaths();
    return true;
}

int IntroPage::nextId() const
{
    return InstancesWizard::InstancesPageId;
}

// ---- page 1

InstancesPage::InstancesPage(InstancesWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Select the next step"), tr("Add, Change or Remove a BRENVA Instance ?"));
    auto* l = new QVBoxLayout(this);
    m_add = new QRadioButton(tr("Add a new BRENVA Instance by selecting its setup file (*.brup)"), this);
    m_change = new QRadioButton(tr("Change/Remove an Instance"), this);
    l->addWidget(m_add);
    l->addWidget(m_change);
    QLabel* about = WizardFrame::hint(
        tr("Each audio connection (stream) is handled by a separate instance of Brenva, started by means of its "
           "setup file (*.brup). <a href=\"%1\">More about instances</a>")
            .arg(wizard->helpUrl().toString()),
        this);
    about->setOpenExternalLinks(true);
    l->addWidget(about);
    auto* import = new QPushButton(tr("Import old Velmoro.ini / BrenvaManager.ini file"), this);
    l->addWidget(import);
    l->addStretch();
    connect(import, &QPushButton::clicked, this, &InstancesPage::importFile);
    // With instances present neither button is preset, so validatePage() holds the user here until
    // one is chosen.
    m_add->setChecked(wizard->manager()->instances().empty());
    registerField(QStringLiteral("intro.doadd"), m_add);
    registerField(QStringLiteral("intro.dochange"), m_change);
}

bool InstancesPage::validatePage()
{
    return m_add->isChecked() || m_change->isChecked();
}

// QWizard also asks for the next page while it updates its buttons, so this can run without Next
// being pressed. Setting the key to 0 is therefore repeatable; it makes the settings page start a
// new instance instead of showing one picked earlier.
int InstancesPage::nextId() const
{
    if (m_add->isChecked()) {
        m_wizard->editedInstanceKey = 0;
        return InstancesWizard::InstanceSettingsPageId;
    }
    return InstancesWizard::ChangeInstancePageId;
}

void InstancesPage::importFile()
{
    Manager* m = m_wizard->manager();
    const QString current = m->configuration() ? m->configuration()->fileName() : QString();
    const QString chosen
        = managerdialogs::openFileName(this, tr("Import old INI file"), current, tr("old INI files (*.ini)"));
    // The import replaces the file of the open configuration, so without one there is no target.
    // Cancel gives an empty choice.
    if (chosen.isEmpty() || current.isEmpty() || !QFileInfo(chosen).isFile())
        return;
    QFile in(chosen);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = wizardtexts::importedConfiguration(in.readAll());
    // readAll() returns what it got even after an error, so the error state decides whether the
    // content is complete.
    if (in.error() != QFile::NoError)
        return;
    // Written beside the configuration first, so that a failed write leaves it as it was.
    const QString temporary = current + QStringLiteral(".import");
    QFile out(temporary);
    // A short write counts as a failure too, and the partial temporary file is removed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()) {
        out.remove();
        return;
    }
    out.close();
    // QFile::rename refuses an existing target, so the old file has to go first. out is closed
    // before that, which flushes its data.
    QFile::remove(current);
    if (!QFile::rename(temporary, current))
        return;
    m->openConfiguration(QString());
}

// ---- page 2

ChangeInstancePage::ChangeInstancePage(InstancesWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Select the instance"), tr("Change or Remove the selected BRENVA Instance"));
    QPushButton* remove = nullptr;
    m_table = WizardFrame::addPickList(
        this, tr("Instance"), tr("Select the Instance to Change or Remove..."), tr("Remove Instance"), &remove);
    connect(remove, &QPushButton::clicked, this, &ChangeInstancePage::removeInstance);
    connect(m_table, &QTableWidget::currentCellChanged, this, &ChangeInstancePage::currentCellChanged);
}

void ChangeInstancePage::initializePage()
{
    m_table->clearContents();
    const Manager::InstanceMap& map = m_wizard->manager()->instances();
    m_table->setRowCount(int(map.size()));
    for (const auto& [key, m] : map) {
        auto* item = new QTableWidgetItem(m.settingsPath);
        // The key travels with the item, so it stays right when removeRow shifts the rows below.
        item->setData(Qt::UserRole, uint(key));
        // The instance number serves as the row. With three instances, rows 0 to 2 exist; an item
        // for number 3 would find no row and no owner, so it is deleted here.
        if (m.InstanceNumber < map.size())
            m_table->setItem(m.InstanceNumber, 0, item);
        else
            delete item;
    }
    // The page opens with nothing selected and is final in that state: the user can finish after
    // removals without editing an instance.
    m_table->setCurrentCell(-1, -1);
    setFinalPage(true);
}

// Selecting a row makes the page lead on to the settings, and clearing the selection makes it
// final again. nextId() follows the same rule.
void ChangeInstancePage::currentCellChanged(int cr, int, int, int)
{
    setFinalPage(cr < 0);
}

int ChangeInstancePage::nextId() const
{
    const int row = m_table->currentRow();
    if (row < 0 || !m_table->item(row, 0))
        return -1;
    // Remembers the selected instance for InstanceSettingsPage, which loads it by this key. It is
    // set anew at each call, so the latest selection counts.
    m_wizard->editedInstanceKey = InstanceKey(m_table->item(row, 0)->data(Qt::UserRole).toUInt());
    return InstancesWizard::InstanceSettingsPageId;
}

void ChangeInstancePage::removeInstance()
{
    const int row = m_table->currentRow();
    if (row >= 0 && m_table->item(row, 0)) {
        QMessageBox box(QMessageBox::Question, tr("Remove Instance"),
            tr("Are you sure to stop handling instance:\n%1").arg(m_table->item(row, 0)->text()),
            QMessageBox::Yes | QMessageBox::No, this);
        if (managerdialogs::exec(box) == QMessageBox::Yes) {
            // Read before removeRow, which deletes the item that holds the key.
            const InstanceKey key = InstanceKey(m_table->item(row, 0)->data(Qt::UserRole).toUInt());
            m_table->removeRow(row);
            m_wizard->manager()->removeInstance(key, true);
        }
    }
    // Runs after either answer, so the page returns to its final state and no neighbouring row is
    // left selected by accident.
    m_table->setCurrentCell(-1, -1);
}

// ---- page 3

InstanceSettingsPage::InstanceSettingsPage(InstancesWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Add / Change an Instance"), tr("Fill in the right settings for this instance"));
    auto* g = new QGridLayout(this);
    int row = 0;
    g->addWidget(new QLabel(tr("BRENVA:"), this), row++, 0, 1, 3);
    g->addWidget(WizardFrame::hint(tr("Select the BRENVA executable to start"), this), row++, 0, 1, 3);
    m_exe = new QLineEdit(this);
    m_exe->setAccessibleName(tr("BRENVA location"));
    m_exeButton = new QPushButton(QStringLiteral(".."), this);
    g->addWidget(m_exe, row, 0, 1, 2);
    g->addWidget(m_exeButton, row++, 2);
    g->addWidget(new QLabel(tr("brup file:"), this), row++, 0, 1, 3);
    g->addWidget(WizardFrame::hint(tr("Choose the startup *.brup file for this instance"), this), row++, 0, 1, 3);
    m_brup = new QLineEdit(this);
    m_brup->setAccessibleName(tr("brup file location"));
    m_brupButton = new QPushButton(QStringLiteral(".."), this);
    g->addWidget(m_brup, row, 0, 1, 2);
    g->addWidget(m_brupButton, row++, 2);
    m_watchdog = new QCheckBox(tr("Watchdog Guard inactivity time:"), this);
    m_watchdog->setChecked(true);
    m_inactivity = new QLineEdit(QStringLiteral("3"), this);
    m_inactivity->setAccessibleName(tr("inactivity time in seconds"));
    g->addWidget(m_watchdog, row, 0);
    g->addWidget(m_inactivity, row, 1);
    g->addWidget(new QLabel(tr("sec"), this), row++, 2);
    g->addWidget(WizardFrame::hint(tr("Start & Guard the instance and restart it if there is no live sign during "
                                      "<i>inactivity time</i> seconds"),
                     this),
        row++, 0, 1, 3);
    m_warning = WizardFrame::hint(tr("<b>Instance is only started if watchdog has controll</b>"), this);
    g->addWidget(m_warning, row++, 0, 1, 3);
    m_ember = new QCheckBox(tr("Ember+ port:"), this);
    m_ember->setChecked(true);
    m_emberPort = new QLineEdit(QStringLiteral("9000"), this);
    m_emberPort->setAccessibleName(tr("Ember+ port number"));
    g->addWidget(m_ember, row, 0);
    g->addWidget(m_emberPort, row++, 1);
    g->addWidget(
        WizardFrame::hint(tr("Set the Ember+ communications port for any Ember+ clients."), this), row++, 0, 1, 3);
    g->setRowStretch(row, 1);
    // Connected after the fields exist, as the slot uses m_warning and m_inactivity; the
    // setChecked above therefore does not reach it.
    connect(m_watchdog, &QCheckBox::toggled, this, &InstanceSettingsPage::slotChangeWatchDog);
    connect(m_exeButton, &QPushButton::clicked, this, &InstanceSettingsPage::chooseEXE);
    connect(m_brupButton, &QPushButton::clicked, this, &InstanceSettingsPage::chooseBRUP);
    // accept() and ConclusionPage read the settings under these names, so a rename has to be made
    // in all three places.
    registerField(QStringLiteral("inst.exe"), m_exe);
    registerField(QStringLiteral("inst.brup"), m_brup);
    registerField(QStringLiteral("inst.watchdog"), m_watchdog);
    registerField(QStringLiteral("inst.inactivitytime"), m_inactivity);
    registerField(QStringLiteral("inst.ember"), m_ember);
    registerField(QStringLiteral("inst.emberport"), m_emberPort);
}

void InstanceSettingsPage::initializePage()
{
    Manager* manager = m_wizard->manager();
    const InstanceKey key = m_wizard->editedInstanceKey;
    // A known key loads that instance. Key 0 fills in only the manager's program path, and a key
    // no longer found leaves the fields as they are.
    if (const ManagedInstance* m = key ? manager->findInstance(key) : nullptr) {
        m_exe->setText(m->executable);
        m_brup->setText(m->settingsPath);
        m_inactivity->setText(QString::number(m->inactivityLimit));
        // A limit of 0 means unguarded: the box is unticked and the warning appears. The text is
        // set first because toggling the box passes it through inactivityFor.
        m_watchdog->setChecked(m->inactivityLimit > 0);
        m_emberPort->setText(QString::number(m->emberPort()));
        m_ember->setChecked(m->emberPort() > 0);
    } else if (key == 0) {
        m_exe->setText(manager->executablePath());
    }
    // In a direct edit the program and setup file are fixed, and with the brup path the instance's
    // key; only guard and Ember+ settings can change.
    const bool fixed = m_wizard->startId() != InstancesWizard::IntroPageId;
    for (QWidget* w : { static_cast<QWidget*>(m_exe), static_cast<QWidget*>(m_exeButton), static_cast<QWidget*>(m_brup),
             static_cast<QWidget*>(m_brupButton) })
        w->setEnabled(!fixed);
    // toggled is not emitted when the box keeps its state, so the warning and time are brought in
    // line here.
    slotChangeWatchDog(m_watchdog->isChecked());
}

void InstanceSettingsPage::slotChangeWatchDog(bool on)
{
    m_warning->setVisible(!on);
    m_inactivity->setText(wizardtexts::inactivityFor(on, m_inactivity->text()));
}

bool InstanceSettingsPage::warningShown() const
{
    return !m_warning->isHidden();
}

void InstanceSettingsPage::chooseEXE()
{
    const QString chosen
        = managerdialogs::openFileName(this, tr("Select BRENVA"), m_exe->text(), tr("program (brenva*)"));
    if (!chosen.isEmpty())
        m_exe->setText(chosen);
}

void InstanceSettingsPage::chooseBRUP()
{
    QString start = m_brup->text();
    if (start.isEmpty())
        start = field(QStringLiteral("intro.brmapath")).toString();
    const QString chosen
        = managerdialogs::openFileName(this, tr("Select brup File"), start, tr("BR Setup files (*.brup)"));
    if (!chosen.isEmpty())
        m_brup->setText(chosen);
}

// accept() skips the instance when either path is empty, so the page insists on both.
bool InstanceSettingsPage::validatePage()
{
    return !m_exe->text().isEmpty() && !m_brup->text().isEmpty();
}

int InstanceSettingsPage::nextId() const
{
    return InstancesWizard::ConclusionPageId;
}

// ---- page 4

ConclusionPage::ConclusionPage(InstancesWizard* wizard)
    : m_wizard(wizard)
{
    WizardFrame::setUpPage(this, tr("Overview"), tr("The edited instance settings"));
    const QList<QLabel*> labels = WizardFrame::addSummaries(this, 3);
    m_start = labels[0];
    m_guard = labels[1];
    m_ember = labels[2];
}

void ConclusionPage::initializePage()
{
    // Lists the stored port and path of every instance, including the one being edited, whose new
    // values come from the fields.
    QList<QPair<int, QString>> ports;
    for (const auto& [key, m] : m_wizard->manager()->instances())
        ports.append({ m.emberPort(), m.settingsPath });
    const wizardtexts::InstanceSummary s = wizardtexts::instanceSummary(field(QStringLiteral("inst.exe")).toString(),
        field(QStringLiteral("inst.brup")).toString(), field(QStringLiteral("inst.watchdog")).toBool(),
        field(QStringLiteral("inst.inactivitytime")).toString(), field(QStringLiteral("inst.ember")).toBool(),
        field(QStringLiteral("inst.emberport")).toString(), ports);
    m_start->setText(s.start);
    m_guard->setText(s.guard);
    m_ember->setText(s.ember);
}

// Being last, this page offers Finish, which leads to accept(); nothing shown here has been stored
// yet.
int ConclusionPage::nextId() const
{
    return -1;
}

QStringList ConclusionPage::lines() const
{
    return { m_start->text(), m_guard->text(), m_ember->text() };
}
