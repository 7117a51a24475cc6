// The two row lists of the Options dialog: upload servers (with the Default server as item 0)
// and extra SIP identities. The combo box holds the rows; the line edits show the row being
// edited, which is written back into its item when the user leaves it.
#include "app/options/optionsdialog.h"

#include "settings/listrows.h"
#include "settings/optionstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace
{

// Four commas make five fields, the first "new" and the rest empty. Both lists start a fresh row
// from it, and on_extra_ids_currentIndexChanged refuses to load a row with fewer than five fields.
const QString kNewRow = QStringLiteral("new,,,,");

} // namespace

// Rebuilds the server box from the store and then shows item 0. Signals stay blocked while the box
// is filled, so the handler cannot write the old line edits into the new items; the explicit call
// at the end loads the edits instead.
void Options::loadUploadServers()
{
    m_store->loadUploadServers();
    m_defaultServer = { m_store->text("Upload/FTP/URL"), m_store->text("Upload/FTP/Directory"),
        m_store->text("Upload/FTP/User"), m_store->text("Upload/FTP/Password") };
    {
        const QSignalBlocker block(ui.servers);
        ui.servers->clear();
        ui.servers->addItem(tr("Default"));
        const bool fixed = m_store->serversFixed();
        for (QWidget* w :
            std::initializer_list<QWidget*> { ui.servers, ui.newServer, ui.removeServer, ui.STORY_FTP_dest })
            if (fixed)
                w->hide();
        if (!fixed) {
            const QList<ListEntry>& rows = m_store->uploadServers();
            for (int i = 0; i < rows.size(); ++i) {
                ui.servers->addItem(UploadServerEntry::fromRow(rows[i].row).name, rows[i].row);
                // The position in the stored list travels with the item under its own role. Item 0
                // is Default, so stored row 0 becomes item 1 and carries 0 here.
                ui.servers->setItemData(ui.servers->count() - 1, i, kOriginalRow);
            }
        }
        ui.servers->setCurrentIndex(0);
    }
    // The destination is chosen afresh from the stored key.
    ui.STORY_FTP_dest->clear();
    // With -1 storeServerEdits writes nothing, and index 0 then counts as a change, so the Default
    // fields are really loaded.
    currentServerIndex = -1;
    on_servers_currentIndexChanged(0);
}

void Options::loadExtraIdentities()
{
    m_store->loadExtraIdentities();
    currentExtraIdIndex = -1;
    const QSignalBlocker block(ui.extra_ids);
    ui.extra_ids->clear();
    const QList<ListEntry>& rows = m_store->extraIdentities();
    for (int i = 0; i < rows.size(); ++i) {
        ui.extra_ids->addItem(ExtraIdentityRow::fromRow(rows[i].row).name, rows[i].row);
        ui.extra_ids->setItemData(i, i, kOriginalRow);
    }
    ui.extra_ids->setCurrentIndex(0);
    on_extra_ids_currentIndexChanged(0);
}

// Writes the line edits back into the row they were loaded from. Index -1, or one past the end,
// matches neither branch, so nothing is stored. Item 0 goes to m_defaultServer, whose order is
// URL, directory, user, password, the order in which value(0) to value(3) are read later.
void Options::storeServerEdits()
{
    if (currentServerIndex > 0 && currentServerIndex < ui.servers->count()) {
        const UploadServerEntry e { ui.FTPservername->text(), ui.FTP_uploadURL->text().trimmed(),
            ui.FTP_uploadDir->text(), ui.FTP_uploadUser->text(), ui.FTP_uploadPassword->text() };
        ui.servers->setItemText(currentServerIndex, e.name);
        ui.servers->setItemData(currentServerIndex, e.row());
    } else if (currentServerIndex == 0) {
        m_defaultServer = { ui.FTP_uploadURL->text().trimmed(), ui.FTP_uploadDir->text(), ui.FTP_uploadUser->text(),
            ui.FTP_uploadPassword->text() };
    }
}

// Saves first, because currentServerIndex still names the row shown before; only then does it move
// on and load the new one. Called with the unchanged index it just saves and rebuilds the story
// destinations, which is how on_FTPservername_editingFinished uses it.
void Options::on_servers_currentIndexChanged(int index)
{
    storeServerEdits();
    if (index != currentServerIndex) {
        currentServerIndex = index;
        if (index > 0) {
            const UploadServerEntry e = UploadServerEntry::fromRow(ui.servers->itemData(index).toString());
            ui.FTPservername->setText(e.name);
            ui.FTPservername->setEnabled(true);
            ui.FTP_uploadURL->setText(e.address);
            ui.FTP_uploadDir->setText(e.directory);
            ui.FTP_uploadUser->setText(e.user);
            ui.FTP_uploadPassword->setText(e.password);
        } else if (index == 0) {
            ui.FTPservername->setText(tr("Default"));
            ui.FTPservername->setEnabled(false);
            ui.FTP_uploadURL->setText(m_defaultServer.value(0));
            ui.FTP_uploadDir->setText(m_defaultServer.value(1));
            ui.FTP_uploadUser->setText(m_defaultServer.value(2));
            ui.FTP_uploadPassword->setText(m_defaultServer.value(3));
        }
    }
    ui.removeServer->setEnabled(currentServerIndex != 0);
    refreshStoryDestinations();
}

void Options::on_newServer_clicked()
{
    {
        // The item gets its -1, which is no position in the stored list, before a slot of the box
        // can see it. setCurrentIndex below then signals, which saves the previous row and loads
        // this one. With three items the new one lands at index 3.
        const QSignalBlocker block(ui.servers);
        ui.servers->addItem(QStringLiteral("new"), kNewRow);
        ui.servers->setItemData(ui.servers->count() - 1, -1, kOriginalRow);
    }
    ui.servers->setCurrentIndex(ui.servers->count() - 1);
}

void Options::on_removeServer_clicked()
{
    if (ui.servers->currentIndex() <= 0)
        return; // the Default server stays
    // Dropping the index first keeps the deleted row's edits from being written into the row that
    // slides into its place.
    currentServerIndex = -1;
    ui.servers->removeItem(ui.servers->currentIndex());
    // removeItem only signals when the current index moves; load the neighbour in any case.
    if (currentServerIndex == -1)
        on_servers_currentIndexChanged(ui.servers->currentIndex());
}

void Options::on_FTPservername_textEdited(const QString& text)
{
    if (currentServerIndex > 0)
        ui.servers->setItemText(currentServerIndex, text);
}

void Options::on_FTPservername_editingFinished()
{
    if (currentServerIndex > 0)
        on_servers_currentIndexChanged(currentServerIndex);
}

void Options::on_FTP_toggled(bool checked)
{
    // A fixed server list keeps the box and its two buttons hidden even when FTP is on; the fields
    // below follow the check box alone.
    const bool lists = checked && !m_store->serversFixed();
    for (QWidget* w : std::initializer_list<QWidget*> { ui.servers, ui.newServer, ui.removeServer })
        w->setVisible(lists);
    for (QWidget* w : std::initializer_list<QWidget*> { ui.FTPservername_label, ui.FTPservername, ui.FTP_uploadDir,
             ui.FTP_uploaddir_label, ui.FTP_uploadURL, ui.FTP_uploadurl_label, ui.FTP_uploadUser,
             ui.FTP_uploaduser_label, ui.FTP_uploadPassword, ui.FTP_uploadpassword_label, ui.FTP_reporter,
             ui.FTP_reporter_label, ui.FTP_organisation, ui.FTP_organisation_label, ui.FTP_country,
             ui.FTP_country_label })
        w->setVisible(checked);
}

void Options::refreshStoryDestinations()
{
    // Index -1 means the box was just emptied by loadUploadServers, so the stored key decides.
    // Otherwise the present choice is read before clear() and looked up again in the rebuilt list
    // by its whole row text; without a match Default stays.
    const QString remembered = ui.STORY_FTP_dest->currentIndex() < 0 ? m_store->storyFtpServer()
                                                                     : ui.STORY_FTP_dest->currentData().toString();
    ui.STORY_FTP_dest->clear();
    ui.STORY_FTP_dest->addItem(tr("Default"));
    ui.STORY_FTP_dest->setCurrentIndex(0);
    for (int i = 1; i < ui.servers->count(); ++i) {
        const QString row = ui.servers->itemData(i).toString();
        ui.STORY_FTP_dest->addItem(UploadServerEntry::fromRow(row).name, row);
        if (row == remembered)
            ui.STORY_FTP_dest->setCurrentIndex(ui.STORY_FTP_dest->count() - 1);
    }
}

void Options::on_STORY_on_toggled(bool checked)
{
    for (QWidget* w : std::initializer_list<QWidget*> { ui.StoryDir, ui.STORY_Cloud_dest, ui.STORY_Cloud_on,
             ui.STORY_FTP_on, ui.STORY_FTP_dest, ui.STORY_author, ui.STORY_author_label, ui.STORY_organisation,
             ui.STORY_organisation_label })
        w->setVisible(checked);
}

void Options::on_StoryDir_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Choose Cloud Directory"), ui.STORY_Cloud_dest->text(), QFileDialog::ShowDirsOnly);
    // Cancelling the dialog returns an empty string, which leaves the old folder in the field.
    if (!dir.isEmpty())
        ui.STORY_Cloud_dest->setText(dir);
}

void Options::storeIdentityEdits()
{
    if (currentExtraIdIndex < 0 || currentExtraIdIndex >= ui.extra_ids->count())
        return;
    const ExtraIdentityRow r { ui.extra_id_name->text(), ui.extra_id_server->text().trimmed(),
        ui.extra_id_displayname->text(), ui.extra_id_User->text(), ui.extra_id_Password->text() };
    ui.extra_ids->setItemText(currentExtraIdIndex, r.name);
    ui.extra_ids->setItemData(currentExtraIdIndex, r.row());
}

void Options::on_extra_ids_currentIndexChanged(int newindex)
{
    storeIdentityEdits();
    // An empty list has no row to load, so the edits are blanked rather than left with the removed
    // identity.
    if (newindex < 0) {
        for (QLineEdit* e :
            { ui.extra_id_name, ui.extra_id_server, ui.extra_id_displayname, ui.extra_id_User, ui.extra_id_Password })
            e->clear();
        return;
    }
    currentExtraIdIndex = newindex;
    const QString row = ui.extra_ids->itemData(newindex).toString();
    if (splitListRow(row).size() < 5)
        return;
    const ExtraIdentityRow r = ExtraIdentityRow::fromRow(row);
    ui.extra_id_name->setText(r.name);
    ui.extra_id_server->setText(r.server);
    ui.extra_id_displayname->setText(r.displayName);
    ui.extra_id_User->setText(r.user);
    ui.extra_id_Password->setText(r.password);
}

void Options::on_add_id_clicked()
{
    ui.extra_ids->addItem(QStringLiteral("new"), kNewRow);
    ui.extra_ids->setItemData(ui.extra_ids->count() - 1, -1, kOriginalRow);
    ui.extra_ids->setCurrentIndex(ui.extra_ids->count() - 1);
}

void Options::on_remove_id_clicked()
{
    if (ui.extra_ids->currentIndex() < 0)
        return;
    // As with the servers, -1 stops the handler from saving the removed identity over its
    // neighbour.
    currentExtraIdIndex = -1;
    ui.extra_ids->removeItem(ui.extra_ids->currentIndex());
    if (currentExtraIdIndex == -1)
        on_extra_ids_currentIndexChanged(ui.extra_ids->currentIndex());
}

void Options::on_extra_id_name_textEdited(const QString& text)
{
    if (currentExtraIdIndex >= 0)
        ui.extra_ids->setItemText(currentExtraIdIndex, text);
}

// clicked fires on user action, not on setChecked, so code that sets the check box has to set the
// frame's visibility itself.
void Options::on_extra_id_on_clicked(bool checked)
{
    ui.extra_ids_frame->setVisible(checked);
}
