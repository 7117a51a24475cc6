// The media state alone: a play list file read into items, its bounds and broken items, the
// play length of the current item and the name shown for it.

#include "controller/mediastate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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
    // A list of the given paths, names and parts (start, end) per item.
    QString write(const QStringList& paths, const QList<QList<QPair<int, int>>>& parts = {})
    {
        const QString path = dir.filePath("list.lpl");
        QFile::remove(path);
        QSettings ini(path, QSettings::IniFormat);
        ini.beginWriteArray(QStringLiteral("size"), int(paths.size()));
        for (int i = 0; i < paths.size(); ++i) {
            ini.setArrayIndex(i);
            ini.setValue(QStringLiteral("path"), paths[i]);
            ini.setValue(QStringLiteral("name"), QStringLiteral("Item %1").arg(i + 1));
            ini.setValue(QStringLiteral("length"), 48000 * (i + 1));
            const QList<QPair<int, int>> p = parts.value(i);
            ini.beginWriteArray(QStringLiteral("parts"), int(p.size()));
            for (int k = 0; k < p.size(); ++k) {
                ini.setArrayIndex(k);
                ini.setValue(QStringLiteral("start"), p[k].first);
                ini.setValue(QStringLiteral("end"), p[k].second);
            }
            ini.endArray();
        }
        ini.endArray();
        ini.sync();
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
    // A missing item: the list is refused, unless missing items are to be skipped.
    const QString missing = f.write({ f.a, f.dir.filePath("gone.wav") });
    EXPECT_FALSE(m.readPlaylist(missing, false));
    EXPECT_TRUE(m.loaded.empty());
    EXPECT_TRUE(m.readPlaylist(missing, true));
    EXPECT_EQ(m.loaded.size(), 1u);

    // A path the engine's 256-byte field cannot hold.
    const QString deep = f.dir.filePath(QString(120, QLatin1Char('d')) + "/" + QString(150, QLatin1Char('e')) + ".wav");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(deep).path()));
    {
        QFile file(deep);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(m.readPlaylist(f.write({ f.a, deep }), false));
    EXPECT_EQ(m.list.result, MediaState::kPathTooLong);

    // More items than a list may hold.
    const QString big = f.dir.filePath("big.lpl");
    {
        QSettings ini(big, QSettings::IniFormat);
        ini.setValue(QStringLiteral("size/size"), MediaState::kMaxListItems + 1);
    }
    EXPECT_FALSE(m.readPlaylist(big, true));
    EXPECT_TRUE(m.loaded.empty());
}

} // namespace
