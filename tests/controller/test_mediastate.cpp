// The media state alone: a play list file read into items, its bounds and broken items, the
// play length of the current item and the name shown for it.

#include "controller/mediastate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

struct ListFiles {
    QTemporaryDir dir;
    QString a = dir.filePath("a.wav"), b = dir.filePath("b.wav");
    ListFiles()
    {
        for (const QString& f : { a, b }) {
            QFile file(f);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("RIFF");
        }
    }
    // A list of the given paths, names and parts (start, end) per item, written as the format
    // describes it: names relative to the list's folder, display names, lengths and parts.
    QString write(const QStringList& paths, const QList<QList<QPair<int, int>>>& parts = {})
    {
        const QString path = dir.filePath("list.lpl");
        const QDir folder(dir.path());
        QByteArray text = "[size]\nsize=" + QByteArray::number(paths.size()) + "\n";
        for (int i = 0; i < paths.size(); ++i) {
            text += "\n[item_" + QByteArray::number(i) + "]\n";
            text += "name=" + folder.relativeFilePath(paths[i]).toUtf8() + "\n";
            text += "friendly-name=Item " + QByteArray::number(i + 1) + "\n";
            text += "total=" + QByteArray::number(48000 * (i + 1)) + "\n";
            const QList<QPair<int, int>> p = parts.value(i);
            for (int k = 0; k < p.size(); ++k) {
                text += "part_" + QByteArray::number(k) + "\\start=" + QByteArray::number(p[k].first) + "\n";
                text += "part_" + QByteArray::number(k) + "\\end=" + QByteArray::number(p[k].second) + "\n";
            }
        }
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }
};

TEST(MediaState, ReadsAListAndItsParts)
{
    ListFiles f;
    MediaState m;
    const QString list = f.write({ f.a, f.b }, { {}, { { 100, 1100 }, { 5000, 4000 } } });
    ASSERT_TRUE(m.readPlaylist(list, false));
    ASSERT_EQ(m.loaded.size(), 2u);
    m.playPath = list;
    m.setUpItems(2, 0);
    m.takeLoaded(true);
    EXPECT_EQ(m.itemCount(), 2);
    EXPECT_STREQ(m.itemData()[1].path, QFile::encodeName(f.b).constData());
    EXPECT_EQ(m.lengthFrames(0), 48000) << "the first item has no parts: its length";
    m.current = 1;
    EXPECT_EQ(m.lengthFrames(0), 2000) << "the parts' lengths, a reversed part counted as it runs";
    EXPECT_EQ(m.lengthFrames(777), 777);
    EXPECT_EQ(m.displayName(), QStringLiteral("list/Item 2"));
    m.current = 5;
    EXPECT_EQ(m.currentItem(), nullptr);
    EXPECT_EQ(m.lengthFrames(0), 0);
    m.freeItems();
    EXPECT_EQ(m.itemCount(), 0);
    EXPECT_EQ(m.displayName(), QStringLiteral("list"));
}

TEST(MediaState, BrokenListsLoadNothing)
{
    ListFiles f;
    MediaState m;
    // A missing item: the list is refused, unless missing items are to be kept.
    const QString missing = f.write({ f.a, f.dir.filePath("gone.wav") });
    EXPECT_FALSE(m.readPlaylist(missing, false));
    EXPECT_TRUE(m.loaded.empty());
    EXPECT_TRUE(m.readPlaylist(missing, true));
    EXPECT_EQ(m.loaded.size(), 2u);

    // A path the engine's 256-byte field cannot hold.
    const QString deep = f.dir.filePath(QString(120, QLatin1Char('d')) + "/" + QString(150, QLatin1Char('e')) + ".wav");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deep).path()));
    {
        QFile file(deep);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(m.readPlaylist(f.write({ f.a, deep }), false));
    EXPECT_EQ(m.list.result, MediaState::kPathTooLong);

    // A count far beyond the items that are there.
    const QString big = f.dir.filePath("big.lpl");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[size]\nsize=4000000000\n");
    }
    EXPECT_FALSE(m.readPlaylist(big, true));
    EXPECT_TRUE(m.loaded.empty());
}

} // namespace
