<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../main/mainwindow.cpp" line="290"/>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="291"/>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="292"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="293"/>
        <source>Tools</source>
        <translation>Werkzeuge</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="295"/>
        <source>Select a station</source>
        <translation>Station wählen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="296"/>
        <source>Add a station</source>
        <translation>Station hinzufügen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="297"/>
        <source>Phonebook from file</source>
        <translation>Telefonbuch aus Datei</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="298"/>
        <source>Phonebook from the Internet</source>
        <translation>Telefonbuch aus dem Internet</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="299"/>
        <source>Player</source>
        <translation>Player</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="300"/>
        <source>Audio editor</source>
        <translation>Audio-Editor</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="301"/>
        <source>Answering machine</source>
        <translation>Anrufbeantworter</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="302"/>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="303"/>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="304"/>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="305"/>
        <source>Audio inputs and outputs</source>
        <translation>Audio-Ein- und -Ausgänge</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="306"/>
        <source>Video inputs and outputs</source>
        <translation>Video-Ein- und -Ausgänge</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="307"/>
        <source>Video preview window</source>
        <translation>Video-Vorschaufenster</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="308"/>
        <source>Keyboard commands</source>
        <translation>Tastaturbefehle</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="309"/>
        <source>Connection wizard</source>
        <translation>Verbindungsassistent</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="310"/>
        <source>Statistics</source>
        <translation>Statistik</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="311"/>
        <source>Log viewer</source>
        <translation>Protokollanzeige</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="312"/>
        <source>Check for updates</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="313"/>
        <source>About</source>
        <translation>Über Brenva</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="375"/>
        <source>Auto Connect</source>
        <translation>Automatisch verbinden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="376"/>
        <source>Waiting for a Network connection</source>
        <translation>Warte auf eine Netzwerkverbindung</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="429"/>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="430"/>
        <source>The recording folder %1 cannot be used.</source>
        <translation>Der Aufnahmeordner %1 kann nicht verwendet werden.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <location filename="../livestatuspage.cpp" line="33"/>
        <source>Not connected</source>
        <translation>Nicht verbunden</translation>
    </message>
</context>
</TS>
