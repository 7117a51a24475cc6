#pragma once
// The channel matrix of the audio selection: device channels as rows, stream channels as
// columns; each stream channel gets at most one device channel and each device channel feeds
// at most one stream channel. Only presses on cells and InitAudioIO change the selection.

#include "audio/qiraaudiodevice.h"

#include <QItemSelection>
#include <QPixmap>
#include <QStringList>
#include <QTableWidget>

class matrixSelection : public QTableWidget
{
    Q_OBJECT
public:
    explicit matrixSelection(QWidget* parent = nullptr);

    // The device channel entry of the selected row of each column, in column order, taken from
    // rows (entry r belongs to row r); a column without a selected cell adds nothing.
    QList<AudioChannel> assignedChannels(const QList<AudioChannel>& rows) const;
    // The selected row of a column, or -1.
    int selectedRow(int column) const;

    QPixmap mark; // shown in a selected cell
    QPixmap blank; // shown in an unselected cell
    int IorO = 0; // 0 input, 1 output, as last given to InitAudioIO

signals:
    void newSelectionAccepted();

public slots:
    void check(int row, int column);
    void newselection(const QItemSelection& selected, const QItemSelection& deselected);
    // The caller has set the columns; fills one row per device channel and marks the stored
    // assignment, found by channel name.
    void InitAudioIO(QStringList AudioChannels, QiraAudioDevice selected, int IorO);

private:
    void putCell(int row, int column, bool selected);
    void setCell(int row, int column, bool selected);
};
