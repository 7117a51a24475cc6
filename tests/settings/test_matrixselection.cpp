/*
 * Drives the channel matrix with real mouse presses and checks which cells end up selected. Rows
 * are the device's channels and columns the channels of the chosen mode; InitAudioIO sets the
 * starting marks from the stored names. Tests set the columns first, then call InitAudioIO, press
 * cells and compare the marks as text. The last test carries the picks through AudioSettings to a
 * file and back into the matrix.
 */
#include "settings/audiosettings.h"
#include "settings/matrixselection.h"
#include "settings/settingsfile.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Channel indexes follow the position in the list, while the matrix is expected to match by name.
QiraAudioDevice deviceWith(const QStringList& names)
{
    QiraAudioDevice d;
    d.name = "Interface";
    for (int i = 0; i < names.size(); ++i)
        d.channels << AudioChannel { i, names[i] };
    return d;
}

// The marks as rows of '1' and '.', one text per row.
QStringList marks(const matrixSelection& m)
{
    QStringList rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        QString row;
        for (int c = 0; c < m.columnCount(); ++c) {
            const QTableWidgetItem* it = m.item(r, c);
            const auto* label = qobject_cast<const QLabel*>(m.cellWidget(r, c));
            // A cell without an item cannot be picked and shows as a blank, so "1 " differs from
            // "1.".
            if (!it) {
                row += ' ';
                continue;
            }
            // The item's state and the picture shown always agree.
            EXPECT_EQ(label->pixmap().cacheKey(), it->isSelected() ? m.mark.cacheKey() : m.blank.cacheKey());
            row += it->isSelected() ? '1' : '.';
        }
        rows << row;
    }
    return rows;
}

class MatrixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Presses are aimed at cell positions, so the widget needs a size and must be shown.
        m.resize(400, 300);
        m.show();
    }
    void columns(const QStringList& labels)
    {
        m.setColumnCount(int(labels.size()));
        m.setHorizontalHeaderLabels(labels);
    }
    // Presses the cell as a user does, on the picture in it.
    void press(int row, int column)
    {
        // Lets pending layout work finish, so the cell rectangle read next is current.
        QApplication::processEvents();
        const QPoint at = m.visualRect(m.model()->index(row, column)).center();
        // The picture covers the cell and gets the press first, as it would from a user, with the
        // point converted to its own coordinates. Cells without a picture take it on the viewport.
        if (QWidget* picture = m.viewport()->childAt(at))
            QTest::mousePress(picture, Qt::LeftButton, {}, picture->mapFrom(m.viewport(), at));
        else
            QTest::mousePress(m.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(m.viewport(), Qt::LeftButton, {}, at);
    }
    matrixSelection m;
};

} // namespace

TEST_F(MatrixTest, StoredAssignmentFoundByName)
{
    columns({ "Left", "Right" });
    // The first column holds "3", found in row 2, and the second holds "1", found in row 0.
    m.InitAudioIO({ "1", "2", "3", "4" }, deviceWith({ "3", "1" }), 0);
    EXPECT_EQ(marks(m), QStringList({ ".1", "..", "1.", ".." }));
    EXPECT_EQ(m.IorO, 0);
    // Two rows with the same label both start selected; a label matching nothing stays clear.
    m.InitAudioIO({ "A", "A", "B" }, deviceWith({ "A" }), 1);
    EXPECT_EQ(marks(m), QStringList({ "1.", "1.", ".." }));
    EXPECT_EQ(m.IorO, 1);
    // No device channels: nothing to press.
    QSignalSpy spy(&m, &matrixSelection::newSelectionAccepted);
    m.InitAudioIO({}, deviceWith({ "A" }), 0);
    EXPECT_EQ(m.rowCount(), 0);
    // With no rows there is no cell to aim at, so the handler is called directly; it must ignore
    // the position and send no signal.
    m.check(0, 0);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(MatrixTest, PressesKeepOneToOne)
{
    columns({ "L", "R", "C" });
    m.InitAudioIO({ "1", "2", "3" }, deviceWith({ "1", "2" }), 0);
    QSignalSpy spy(&m, &matrixSelection::newSelectionAccepted);
    EXPECT_EQ(marks(m), QStringList({ "1..", ".1.", "..." }));

    // Row 2 in column 0 moves that column's choice and clears row 2 elsewhere.
    press(2, 0);
    EXPECT_EQ(marks(m), QStringList({ "...", ".1.", "1.." }));
    // Row 2 is already taken by column 0, so this press moves it to column 1 and leaves column 0
    // empty.
    press(2, 1);
    EXPECT_EQ(marks(m), QStringList({ "...", "...", ".1." }));
    press(2, 1); // a selected cell is cleared
    EXPECT_EQ(marks(m), QStringList({ "...", "...", "..." }));
    press(0, 2);
    // Four presses give four signals; clearing a cell counts as a change too.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_FALSE(m.hasFocus());

    // At most one cell per column and per row, whatever is pressed.
    for (int i = 0; i < 40; ++i) {
        // The steps visit (0,0), (1,2) and (2,1) in turn, so each of these cells is set on one
        // round and cleared on the next.
        press((i * 7) % 3, (i * 5) % 3);
        const QStringList rows = marks(m);
        for (int c = 0; c < 3; ++c) {
            int inColumn = 0;
            for (const QString& row : rows)
                inColumn += row[c] == '1';
            EXPECT_LE(inColumn, 1);
        }
        for (const QString& row : rows)
            EXPECT_LE(row.count('1'), 1);
    }
}

TEST_F(MatrixTest, TwoByTwoIsAlwaysTheDiagonal)
{
    columns({ "Left", "Right" });
    // The stored names are in reverse order, yet the marks follow the diagonal. The other two
    // cells have no item, so presses there change nothing and send no signal.
    m.InitAudioIO({ "L", "R" }, deviceWith({ "R", "L" }), 0);
    EXPECT_EQ(marks(m), QStringList({ "1 ", " 1" }));
    QSignalSpy spy(&m, &matrixSelection::newSelectionAccepted);
    press(0, 1);
    press(1, 0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(marks(m), QStringList({ "1 ", " 1" }));
    // Diagonal cells can still be switched off and on, each independently of the other.
    press(0, 0);
    EXPECT_EQ(marks(m), QStringList({ ". ", " 1" }));
    press(0, 0);
    EXPECT_EQ(marks(m), QStringList({ "1 ", " 1" }));
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(MatrixTest, OneByOneAndMoreColumnsThanRows)
{
    columns({ "Mono" });
    // The stored name "L" matches no row, so even the only cell starts clear.
    m.InitAudioIO({ "M" }, deviceWith({ "L" }), 0);
    EXPECT_EQ(marks(m), QStringList({ "." }));
    press(0, 0);
    EXPECT_EQ(marks(m), QStringList({ "1" }));

    columns({ "1", "2", "3", "4" });
    m.InitAudioIO({ "a", "b" }, deviceWith({}), 0);
    // Presses (0,0), (1,1), (0,2) and (1,3): the last two take the rows from the first two
    // columns, so two marks are left.
    for (int c = 0; c < 4; ++c)
        press(c % 2, c);
    int selected = 0;
    for (const QString& row : marks(m))
        selected += int(row.count('1'));
    EXPECT_EQ(selected, 2); // fewer than the columns: never complete
}

// Picking channels in the matrix gives the channel arrays that the audio selection stores.
TEST_F(MatrixTest, PickedChannelsBecomeTheStoredArrays)
{
    QTemporaryDir dir;
    auto settings = openSettingsFile(dir.filePath("s.brup"));
    settings->setValue("Audio/Interface", "Wasapi Exclusive Mode");
    AudioSettings audio(*settings, nullptr);
    audio.ReloadFromIniSettings();

    const QList<AudioChannel> device = { { 0, "1" }, { 1, "2" }, { 2, "3" }, { 3, "4" }, { 4, "5" }, { 5, "6" } };
    QStringList rowLabels;
    for (const AudioChannel& c : device)
        rowLabels << c.name;
    // The columns come from mode 2, and the same number is stored as UseInputsMode below so that
    // mode and channel array fit together.
    const ChannelMode& surround = channelModes()[2];
    columns(surround.labels);
    m.InitAudioIO(rowLabels, audio.selection().Input, 0);
    const int pick[] = { 5, 4, 0, 1, 3, 2 }; // device channel for L, R, C, LFE, SL, SR
    for (int c = 0; c < 6; ++c)
        press(pick[c], c);
    audio.selection().UseInputsMode = 2;
    // Turns the picks back into device channels in column order, which makes them ready to store
    // as the array.
    audio.selection().Input.channels = m.assignedChannels(device);
    audio.saveSettings();
    // The file is read through a second object next, so the values must have reached the disk.
    ASSERT_TRUE(syncSettingsFile(*settings));

    QSettings reread(dir.filePath("s.brup"), QSettings::IniFormat);
    ASSERT_EQ(reread.value("Audio/InputMChns/size").toInt(), 6);
    for (int c = 0; c < 6; ++c) {
        // Array entries count from 1: column 0 picked row 5, so entry 1 holds Chn 5 and the name
        // "6".
        EXPECT_EQ(reread.value(QString("Audio/InputMChns/%1/Chn").arg(c + 1)).toInt(), pick[c]);
        EXPECT_EQ(
            reread.value(QString("Audio/InputMChns/%1/Name").arg(c + 1)).toString(), QString::number(pick[c] + 1));
    }

    // Reading the file back and opening the matrix again shows the same picks.
    AudioSettings again(*settings, nullptr);
    again.ReloadFromIniSettings();
    // The marks are found again by name: "6" leads back to row 5.
    m.InitAudioIO(rowLabels, again.selection().Input, 0);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(m.selectedRow(c), pick[c]);
}

int main(int argc, char** argv)
{
    // Widgets need an application object, and the fixture holds one as a member, so it is created
    // before any test runs.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
