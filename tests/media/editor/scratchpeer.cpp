// One editor's scratch space in a process of its own, for the test of two editors side by
// side: makes its folder under BASE, writes an undo file there, prints the folder's path and
// stays until its input ends (then it ends as an editor ends) or it is killed (as a crash).
//   scratchpeer BASE

#include "media/editor/scratchfolder.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    ScratchFolder folder(QString::fromLocal8Bit(argv[1]));
    if (folder.path().isEmpty())
        return 1;
    QFile undo(folder.path() + QStringLiteral("/undo_0.wav"));
    if (!undo.open(QIODevice::WriteOnly) || undo.write("RIFF") != 4)
        return 1;
    undo.close();
    std::printf("%s\n", folder.path().toLocal8Bit().constData());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    return 0;
}
