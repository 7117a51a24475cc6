#include "settings/matrixselection.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>

namespace
{

constexpr int kMarkSize = 24; // [pixels]

// Our own mark for a theme that has none.
QPixmap drawnMark(const QColor& colour)
{
    QPixmap p(kMarkSize, kMarkSize);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(2, 2, kMarkSize - 4, kMarkSize - 4));
    painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({ QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5) }));
    return p;
}

} // namespace

matrixSelection::matrixSelection(QWidget* parent)
    : QTableWidget(parent)
{
    const QPixmap themed(QStringLiteral("theme:Selected"));
    mark = themed.isNull() ? drawnMark(palette().color(QPalette::Highlight))
                           : themed.scaled(kMarkSize, kMarkSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    blank = QPixmap(1, 1);
    blank.fill(Qt::transparent);

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setRowCount(0);
    setColumnCount(0);
    for (QHeaderView* h : { horizontalHeader(), verticalHeader() }) {
        h->setSectionsClickable(false);
        h->setSectionResizeMode(QHeaderView::Stretch);
    }
    setIconSize(QSize(kMarkSize, kMarkSize));
    // The user selects only by pressing cells (check); a selection of the view's own would break
    // the one-to-one assignment.
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(false);
    setGridStyle(Qt::DotLine);
    setCornerButtonEnabled(false);

    connect(this, &QTableWidget::cellPressed, this, &matrixSelection::check);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &matrixSelection::newselection);
}

void matrixSelection::putCell(int row, int column, bool selected)
{
    auto* it = new QTableWidgetItem;
    setItem(row, column, it);
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    setCellWidget(row, column, label);
    setCell(row, column, selected);
}

void matrixSelection::setCell(int row, int column, bool selected)
{
    if (QTableWidgetItem* it = item(row, column))
        it->setSelected(selected);
    if (auto* label = qobject_cast<QLabel*>(cellWidget(row, column)))
        label->setPixmap(selected ? mark : blank);
}

void matrixSelection::InitAudioIO(QStringList AudioChannels, QiraAudioDevice selected, int iorO)
{
    IorO = iorO;
    clearContents();
    setRowCount(int(AudioChannels.size()));
    setVerticalHeaderLabels(AudioChannels);
    if (rowCount() == 2 && columnCount() == 2) {
        // Two by two always maps first to first and second to second.
        putCell(0, 0, true);
        putCell(1, 1, true);
        return;
    }
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c)
            putCell(r, c, c < selected.channels.size() && selected.channels[c].name == AudioChannels[r]);
    }
}

void matrixSelection::check(int row, int column)
{
    QTableWidgetItem* pressed = item(row, column);
    if (!pressed)
        return;
    if (pressed->isSelected()) {
        setCell(row, column, false);
    } else {
        for (int r = 0; r < rowCount(); ++r) {
            if (item(r, column))
                setCell(r, column, r == row);
        }
        for (int c = 0; c < columnCount(); ++c) {
            if (item(row, c))
                setCell(row, c, c == column);
        }
    }
    clearFocus();
    emit newSelectionAccepted();
}

void matrixSelection::newselection(const QItemSelection&, const QItemSelection&)
{
    clearFocus();
}

int matrixSelection::selectedRow(int column) const
{
    for (int r = 0; r < rowCount(); ++r) {
        if (const QTableWidgetItem* it = item(r, column); it && it->isSelected())
            return r;
    }
    return -1;
}

QList<AudioChannel> matrixSelection::assignedChannels(const QList<AudioChannel>& rows) const
{
    QList<AudioChannel> out;
    for (int c = 0; c < columnCount(); ++c) {
        const int r = selectedRow(c);
        if (r >= 0 && r < rows.size())
            out << rows[r];
    }
    return out;
}
