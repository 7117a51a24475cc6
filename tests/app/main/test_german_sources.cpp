// The German texts of the places a user met in English, read the way lupdate reads the sources:
// every text of those files marked for translation has a finished German one, and the texts
// that were shown in English are marked at all (an unmarked text never reaches the file).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <vector>

namespace
{

struct Message {
    QString context, source, translation, type;
    QStringList files; // absolute
};

// The messages of a .ts file, their locations made absolute from the file's folder.
std::vector<Message> readTs(const QString& path)
{
    std::vector<Message> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QDir folder = QFileInfo(path).absoluteDir();
    QXmlStreamReader xml(&f);
    QString context;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            out.push_back({ context, {}, {}, {}, {} });
        } else if (xml.name() == QLatin1String("location") && !out.empty()) {
            out.back().files << QDir::cleanPath(folder.absoluteFilePath(xml.attributes().value("filename").toString()));
        } else if (xml.name() == QLatin1String("source") && !out.empty()) {
            out.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && !out.empty()) {
            out.back().type = xml.attributes().value("type").toString();
            out.back().translation = xml.readElementText();
        }
    }
    return out;
}

struct Place {
    const char* file; // below the source tree
    const char* context;
    std::vector<const char*> texts; // the beginnings of texts that must be marked there
};

TEST(GermanSources, TheListedPlacesHaveNoEnglishLeft)
{
    const Place places[] = {
        { "app/main/mainwindow_backup.cpp", "MainWindow", { "The backup holds settings" } },
        { "app/main/mainwindow_player.cpp", "MainWindow", { "A recording named %1 was already" } },
        { "app/options/choosevideoio.cpp", "choosevideoio", { "Format" } },
        { "audio/ndiaudio.cpp", "", {} },
        { "controller/clivelib_media.cpp", "CLiveLib", { "Remaining", "Free", "no size info" } },
        { "controller/clivelib_status.cpp", "CLiveLib", { "No Input" } },
        { "app/live/studiowindow_media.cpp", "StudioWindow", { "Recording" } },
        { "media/answering/greetingfiles.cpp", "Answer", { "1-Start message", "2-Beep", "3-End message" } },
        { "app/media/editor/editorwindow_edit.cpp", "Edit", { "Your changes are still held" } },
        { "app/tools/infowindow.cpp", "Info", { "Statistics" } },
        { "app/options/optionsdialog.cpp", "Options", { "QIRA Default" } },
        { "app/options/networkinfo.cpp", "Options", { "For Network Info, enable UPNP", "yes", "no", "unknown" } },
        { "app/tools/logviewer.cpp", "LogViewer", { "No CEG data available" } },
    };
    const QString sources = QStringLiteral(BRENVA_SOURCE_TREE);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("brenva_de.ts"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRENVA_GERMAN_TS), ts));
    QFile::setPermissions(ts, QFile::ReadOwner | QFile::WriteOwner);
    QStringList args { QStringLiteral("-locations"), QStringLiteral("absolute") };
    QStringList files;
    for (const Place& p : places)
        files << QDir::cleanPath(sources + QLatin1Char('/') + QLatin1String(p.file));
    args << files << QStringLiteral("-ts") << ts;
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(BRENVA_LUPDATE), args);
    ASSERT_TRUE(lupdate.waitForFinished(60000)) << "lupdate did not finish";
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();
    const std::vector<Message> messages = readTs(ts);
    ASSERT_FALSE(messages.empty());

    for (const Message& m : messages) {
        for (const QString& file : m.files) {
            if (!files.contains(file))
                continue;
            EXPECT_TRUE(m.type.isEmpty() && !m.translation.isEmpty())
                << "no German for \"" << m.source.toStdString() << "\" (" << m.context.toStdString() << ") in "
                << file.toStdString() << (m.type.isEmpty() ? "" : ", " + m.type.toStdString());
            break;
        }
    }
    for (const Place& p : places) {
        const QString file = QDir::cleanPath(sources + QLatin1Char('/') + QLatin1String(p.file));
        for (const char* text : p.texts) {
            bool marked = false;
            for (const Message& m : messages)
                marked = marked
                    || (m.context == QLatin1String(p.context) && m.source.startsWith(QLatin1String(text))
                        && m.files.contains(file));
            EXPECT_TRUE(marked) << "\"" << text << "\" is not marked for translation in " << p.file;
        }
    }
}

} // namespace
