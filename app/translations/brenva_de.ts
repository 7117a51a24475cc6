<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Answer</name>
    <message>
        <location filename="../media/answering/answer.cpp" line="331"/>
        <source>Answering Machine</source>
        <translation>Anrufbeantworter</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="332"/>
        <source>Record
Greeting</source>
        <translation>Ansage
aufnehmen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="333"/>
        <source>Record Greeting</source>
        <translation>Ansage aufnehmen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="334"/>
        <source>Play level</source>
        <translation>Wiedergabepegel</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="335"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="336"/>
        <source>Play Message</source>
        <translation>Nachricht abspielen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="337"/>
        <source>Switch Answering Machine On</source>
        <translation>Anrufbeantworter einschalten</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="338"/>
        <location filename="../media/answering/answer.cpp" line="356"/>
        <source>Revert to Default</source>
        <translation>Auf Standard zurücksetzen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="339"/>
        <source>Greetings Messages</source>
        <translation>Ansagen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="340"/>
        <location filename="../media/answering/answer.cpp" line="357"/>
        <source>Import Wav Message</source>
        <translation>WAV-Ansage importieren</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="341"/>
        <source>Greetings Files</source>
        <translation>Ansagedateien</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="342"/>
        <source>Greetings File list</source>
        <translation>Liste der Ansagedateien</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="343"/>
        <source>Incoming Messages</source>
        <translation>Eingegangene Nachrichten</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="344"/>
        <location filename="../media/answering/answer.cpp" line="355"/>
        <source>Delete Message</source>
        <translation>Nachricht löschen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="345"/>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="346"/>
        <source>Message File list</source>
        <translation>Liste der Nachrichtendateien</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="347"/>
        <source>Maximum Message Time:</source>
        <translation>Maximale Nachrichtendauer:</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="348"/>
        <source>in seconds</source>
        <translation>in Sekunden</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="349"/>
        <source>Maximum Message Time</source>
        <translation>Maximale Nachrichtendauer</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="350"/>
        <source>sec</source>
        <translation>s</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="586"/>
        <source>Play level
%1 dB</source>
        <translation>Wiedergabepegel
%1 dB</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="594"/>
        <source>%1 dB</source>
        <translation>%1 dB</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="625"/>
        <source>The maximum message time is a whole number of seconds, 0 or more.</source>
        <translation>Die maximale Nachrichtendauer ist eine ganze Zahl von Sekunden, 0 oder mehr.</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="843"/>
        <source>Choose PCM WAV File for replacing %1</source>
        <translation>PCM-WAV-Datei als Ersatz für %1 wählen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="847"/>
        <source>pcm wav (*.wav)</source>
        <translation>PCM-WAV (*.wav)</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="862"/>
        <source>Import refused</source>
        <translation>Import abgelehnt</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="863"/>
        <source>%1
cannot be used as a greeting: %2</source>
        <translation>%1
kann nicht als Ansage verwendet werden: %2</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="879"/>
        <source>Revert To Default Messages</source>
        <translation>Auf Standardansagen zurücksetzen</translation>
    </message>
    <message>
        <location filename="../media/answering/answer.cpp" line="880"/>
        <source>This reverts to the Standard Messages

Are you sure ?</source>
        <translation>Damit werden die Standardansagen wiederhergestellt.

Sind Sie sicher?</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="139"/>
        <source>1-Start message</source>
        <translation>1-Startansage</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="141"/>
        <source>2-Beep</source>
        <translation>2-Signalton</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="143"/>
        <source>3-End message</source>
        <translation>3-Schlussansage</translation>
    </message>
</context>
<context>
    <name>AudioIOPage</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="358"/>
        <source>Select the Audio Input and Audio Output to use..</source>
        <translation>Wählen Sie den Audioeingang und den Audioausgang..</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="361"/>
        <source>Audio input is set to:</source>
        <translation>Audioeingang ist eingestellt auf:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="363"/>
        <source>Audio output is set to:</source>
        <translation>Audioausgang ist eingestellt auf:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="366"/>
        <source>You can Set or Test the audio in the &lt;i&gt;%1&lt;/i&gt; Dialog</source>
        <translation>Sie können das Audio im Dialog &lt;i&gt;%1&lt;/i&gt; einstellen oder testen</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="366"/>
        <location filename="../../phonebook/connectionwizard.cpp" line="367"/>
        <source>Select audio I/O...</source>
        <translation>Audio-E/A wählen...</translation>
    </message>
</context>
<context>
    <name>CLiveLib</name>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="418"/>
        <source>Audio error</source>
        <translation>Audiofehler</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="421"/>
        <source>&lt;b&gt;%1&lt;/b&gt;&lt;br&gt;Input: %2&lt;br&gt;Output: %3</source>
        <translation>&lt;b&gt;%1&lt;/b&gt;&lt;br&gt;Eingang: %2&lt;br&gt;Ausgang: %3</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="436"/>
        <source>Unsupported settings.</source>
        <translation>Nicht unterstützte Einstellungen.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="438"/>
        <source>Error in metadata.</source>
        <translation>Fehler in den Metadaten.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="440"/>
        <source>Not enough memory.</source>
        <translation>Nicht genug Speicher.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="443"/>
        <source>Can not logon to: </source>
        <translation>Anmeldung nicht möglich bei: </translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="443"/>
        <source>
Error nr:</source>
        <translation>
Fehlernummer:</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="445"/>
        <location filename="../../controller/clivelib_status.cpp" line="460"/>
        <source>Wrong parameter in server settings.</source>
        <translation>Falscher Parameter in den Servereinstellungen.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="447"/>
        <location filename="../../controller/clivelib_status.cpp" line="472"/>
        <source>Connect error: </source>
        <translation>Verbindungsfehler: </translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="452"/>
        <source>Anonymous user not supported</source>
        <translation>Anonymer Benutzer wird nicht unterstützt</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="456"/>
        <source>No Codec format set.
It&apos;s set at &quot;Follow Caller&quot;</source>
        <translation>Kein Codec-Format eingestellt.
Es steht auf &quot;Anrufer folgen&quot;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="458"/>
        <source>You can not call yourself</source>
        <translation>Sie können sich nicht selbst anrufen</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="462"/>
        <source>Codec busy.</source>
        <translation>Codec besetzt.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="464"/>
        <source>Codec refused.</source>
        <translation>Codec abgelehnt.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="466"/>
        <source>No response from server: </source>
        <translation>Keine Antwort vom Server: </translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="468"/>
        <source>Can not Register to SIP server.
Username or password wrong ?</source>
        <translation>Anmeldung am SIP-Server nicht möglich.
Benutzername oder Passwort falsch?</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="470"/>
        <source>No answer.</source>
        <translation>Keine Antwort.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="45"/>
        <location filename="../../controller/clivelib_upnp.cpp" line="121"/>
        <source>Network Error</source>
        <translation>Netzwerkfehler</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="46"/>
        <source>Current Selected Network has no valid Internet connection</source>
        <translation>Das gewählte Netzwerk hat keine gültige Internetverbindung</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="92"/>
        <source>&lt;b&gt;Server reachable on:&lt;/b&gt;</source>
        <translation>&lt;b&gt;Server erreichbar unter:&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="95"/>
        <source>Network Test</source>
        <translation>Netzwerktest</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="102"/>
        <source>yes</source>
        <translation>ja</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="102"/>
        <location filename="../../controller/clivelib_upnp.cpp" line="114"/>
        <source>no</source>
        <translation>nein</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="103"/>
        <source>&lt;b&gt;Port %1 is not reachable on IPv4&lt;/b&gt;</source>
        <translation>&lt;b&gt;Port %1 ist über IPv4 nicht erreichbar&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="104"/>
        <source>&lt;i&gt;Network Diagnostic:&lt;/i&gt;</source>
        <translation>&lt;i&gt;Netzwerkdiagnose:&lt;/i&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="105"/>
        <source>UPnP capable: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>UPnP-fähig: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="106"/>
        <source>has Global IPv4: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>hat globale IPv4: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="108"/>
        <source>Server reachable on IPv4:&lt;br&gt;&lt;b&gt;%1&lt;/b&gt;</source>
        <translation>Server erreichbar über IPv4:&lt;br&gt;&lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="110"/>
        <source>Known Global IPv4: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>Bekannte globale IPv4: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="111"/>
        <source>local IPv4: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>lokale IPv4: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="113"/>
        <source>Network part of community router: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>Netzwerk Teil eines Gemeinschaftsrouters: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="115"/>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="116"/>
        <source>has Global IPv6: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>hat globale IPv6: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="118"/>
        <source>Server reachable on IPv6:&lt;br&gt;</source>
        <translation>Server erreichbar über IPv6:&lt;br&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_upnp.cpp" line="123"/>
        <source>Set Port Forwarding in router</source>
        <translation>Portweiterleitung im Router einrichten</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="491"/>
        <source>No audio: the sound server (PulseAudio or PipeWire) is not running, so the audio devices cannot open (input &quot;%1&quot;, output &quot;%2&quot;).</source>
        <translation>Kein Ton: Der Soundserver (PulseAudio oder PipeWire) läuft nicht, daher lassen sich die Audiogeräte nicht öffnen (Eingang „%1“, Ausgang „%2“).</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="496"/>
        <source>Start PulseAudio or PipeWire, or start a JACK server and choose the audio driver type JACK in Settings &gt; Audio inputs and outputs.</source>
        <translation>Starten Sie PulseAudio oder PipeWire, oder starten Sie einen JACK-Server und wählen Sie die Art des Audiotreibers JACK unter Einstellungen &gt; Audio-Ein- und -Ausgänge.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="499"/>
        <source>Start PulseAudio or PipeWire, or choose the audio driver type %1 in Settings &gt; Audio inputs and outputs.</source>
        <translation>Starten Sie PulseAudio oder PipeWire, oder wählen Sie die Art des Audiotreibers %1 unter Einstellungen &gt; Audio-Ein- und -Ausgänge.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="505"/>
        <source>No audio: the input device &quot;%1&quot; is not there.</source>
        <translation>Kein Ton: Das Eingabegerät „%1“ ist nicht vorhanden.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="506"/>
        <source>No audio: the output device &quot;%1&quot; is not there.</source>
        <translation>Kein Ton: Das Ausgabegerät „%1“ ist nicht vorhanden.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="508"/>
        <source>Connect it, or choose another device in Settings &gt; Audio inputs and outputs.</source>
        <translation>Schließen Sie es an, oder wählen Sie ein anderes Gerät unter Einstellungen &gt; Audio-Ein- und -Ausgänge.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="522"/>
        <location filename="../../controller/clivelib_audio.cpp" line="524"/>
        <source>The sound server (PulseAudio or PipeWire) is not running.</source>
        <translation>Der Soundserver (PulseAudio oder PipeWire) läuft nicht.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="528"/>
        <source>The NDI runtime is not installed.</source>
        <translation>Die NDI-Laufzeitumgebung ist nicht installiert.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_audio.cpp" line="531"/>
        <source>No JACK server is running.</source>
        <translation>Es läuft kein JACK-Server.</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_status.cpp" line="271"/>
        <source>No Input</source>
        <translation>Kein Eingang</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_media.cpp" line="693"/>
        <source>no size info</source>
        <translation>keine Größenangabe</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_media.cpp" line="700"/>
        <source>Free</source>
        <translation>Frei</translation>
    </message>
    <message>
        <location filename="../../controller/clivelib_media.cpp" line="703"/>
        <source>Remaining</source>
        <translation>Verbleibend</translation>
    </message>
</context>
<context>
    <name>ChooseURL</name>
    <message>
        <location filename="../../phonebook/chooseurl.cpp" line="27"/>
        <source>Add phonebook from a URL</source>
        <translation>Telefonbuch von einer URL hinzufügen</translation>
    </message>
    <message>
        <location filename="../../phonebook/chooseurl.cpp" line="37"/>
        <source>Address of the phonebook: a web, FTP or SFTP address, or a file on the network</source>
        <translation>Adresse des Telefonbuchs: eine Web-, FTP- oder SFTP-Adresse oder eine Datei im Netzwerk</translation>
    </message>
    <message>
        <location filename="../../phonebook/chooseurl.cpp" line="48"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../../phonebook/chooseurl.cpp" line="52"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>ConnectionWizard</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="147"/>
        <source>Connection Wizard</source>
        <translation>Verbindungsassistent</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="171"/>
        <source>Wizard Help</source>
        <translation>Hilfe zum Assistenten</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="248"/>
        <source>Conclusion page.&lt;br&gt;You can change any settings by selecting the back button.&lt;br&gt;On pressing finish the new Station is created, added to the phone book and automatically connected for testing.&lt;br&gt;</source>
        <translation>Abschlussseite.&lt;br&gt;Mit der Zurück-Schaltfläche können Sie jede Einstellung ändern.&lt;br&gt;Mit Fertigstellen wird die neue Station angelegt, ins Telefonbuch aufgenommen und zum Test automatisch verbunden.&lt;br&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="256"/>
        <source>This help is likely not to be of any help.</source>
        <translation>Diese Hilfe hilft vermutlich nicht weiter.</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="257"/>
        <source>Connection Wizard Help</source>
        <translation>Hilfe zum Verbindungsassistenten</translation>
    </message>
</context>
<context>
    <name>DialHistory</name>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="71"/>
        <source>Call history</source>
        <translation>Anrufliste</translation>
    </message>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="82"/>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="85"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>DialInput</name>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="42"/>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
</context>
<context>
    <name>DialPad</name>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="132"/>
        <source>DailPad</source>
        <translation>Wähltastatur</translation>
    </message>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="148"/>
        <source>Recent calls</source>
        <translation>Letzte Anrufe</translation>
    </message>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="149"/>
        <source>Undo Change</source>
        <translation>Änderung rückgängig</translation>
    </message>
    <message>
        <location filename="../../phonebook/dialpad.cpp" line="150"/>
        <source>Delete last</source>
        <translation>Letztes löschen</translation>
    </message>
</context>
<context>
    <name>Edit</name>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="583"/>
        <source>QIRA EDIT</source>
        <translation>QIRA Audio-Editor</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="584"/>
        <location filename="../media/editor/editorwindow.cpp" line="680"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="585"/>
        <location filename="../media/editor/editorwindow.cpp" line="622"/>
        <source>Accept</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="586"/>
        <location filename="../media/editor/editorwindow.cpp" line="587"/>
        <source>Adjust level in dB</source>
        <translation>Pegel in dB anpassen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="589"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;level=0&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;Level&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;p&gt;0 dB&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;a href=&quot;level=0&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#0000ff;&quot;&gt;Pegel&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;&lt;p&gt;0 dB&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="592"/>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="593"/>
        <source>22m:23s.75</source>
        <translation>22m:23s.75</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="594"/>
        <source>1h:22m:23s.75</source>
        <translation>1h:22m:23s.75</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="596"/>
        <location filename="../media/editor/editorwindow.cpp" line="597"/>
        <source>file list</source>
        <translation>Dateiliste</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="598"/>
        <source>zoom less</source>
        <translation>verkleinern</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="598"/>
        <source>zoom more</source>
        <translation>vergrößern</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="599"/>
        <source>rewind</source>
        <translation>zurückspulen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="599"/>
        <source>stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="599"/>
        <source>play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="599"/>
        <source>fast forward</source>
        <translation>vorspulen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="600"/>
        <source>next</source>
        <translation>weiter</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="600"/>
        <source>kick forward</source>
        <translation>Sprung vorwärts</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="600"/>
        <source>set start</source>
        <translation>Anfang setzen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="601"/>
        <source>previous</source>
        <translation>zurück</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="601"/>
        <source>kick back</source>
        <translation>Sprung zurück</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="601"/>
        <source>set end</source>
        <translation>Ende setzen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="610"/>
        <source>File ...</source>
        <translation>Datei ...</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="611"/>
        <source>Edit ...</source>
        <translation>Bearbeiten ...</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="612"/>
        <source>Publish ...</source>
        <translation>Veröffentlichen ...</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="616"/>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="617"/>
        <source>Import</source>
        <translation>Importieren</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="618"/>
        <source>Save as..</source>
        <translation>Speichern unter..</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="619"/>
        <source>Create playlist</source>
        <translation>Wiedergabeliste erstellen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="620"/>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="621"/>
        <source>Delete file</source>
        <translation>Datei löschen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="624"/>
        <source>Crop</source>
        <translation>Zuschneiden</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="626"/>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="628"/>
        <source>Cut</source>
        <translation>Ausschneiden</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="630"/>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="632"/>
        <source>Insert</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="634"/>
        <source>Fade In</source>
        <translation>Einblenden</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="636"/>
        <source>Fade Out</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="638"/>
        <location filename="../media/editor/editorwindow.cpp" line="680"/>
        <source>Revert</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="639"/>
        <source>to original file</source>
        <translation>auf die Originaldatei</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="640"/>
        <source>FTP</source>
        <translation>FTP</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="642"/>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="643"/>
        <source>Render</source>
        <translation>Rendern</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="674"/>
        <source>Undo (%1)</source>
        <translation>Rückgängig (%1)</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="676"/>
        <source>Redo (%1)</source>
        <translation>Wiederholen (%1)</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="680"/>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="694"/>
        <source>Action needed</source>
        <translation>Aktion erforderlich</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="694"/>
        <source>You have not applied the level-change yet</source>
        <translation>Sie haben die Pegeländerung noch nicht übernommen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="706"/>
        <source>Closing Editor</source>
        <translation>Editor schließen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="706"/>
        <source>Save the changes on closing the Editor?</source>
        <translation>Änderungen beim Schließen des Editors speichern?</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="1211"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="231"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="404"/>
        <source>File exists</source>
        <translation>Datei vorhanden</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="1211"/>
        <source>File Exists, Overwrite ?</source>
        <translation>Datei vorhanden, überschreiben?</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="1237"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="436"/>
        <source>File error</source>
        <translation>Dateifehler</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="1237"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="436"/>
        <source>File cannot be saved</source>
        <translation>Die Datei kann nicht gespeichert werden</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="89"/>
        <source>Import file</source>
        <translation>Datei importieren</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="90"/>
        <source>All supported files (*.wav *.mp2 *.mp3 *.mus *.bwf *.lpl);;Audio files (*.wav *.mp2 *.mp3 *.mus *.bwf);;Playlist (*.lpl)</source>
        <translation>Alle unterstützten Dateien (*.wav *.mp2 *.mp3 *.mus *.bwf *.lpl);;Audiodateien (*.wav *.mp2 *.mp3 *.mus *.bwf);;Wiedergabeliste (*.lpl)</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="103"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="107"/>
        <source>New Name</source>
        <translation>Neuer Name</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="104"/>
        <source>Rename the playlist item</source>
        <translation>Eintrag der Wiedergabeliste umbenennen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="108"/>
        <source>Rename the file</source>
        <translation>Datei umbenennen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="189"/>
        <source>File referral</source>
        <translation>Dateiverweis</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="191"/>
        <source>This file is referred to by 1 other file.
Delete both files ?</source>
        <translation>Auf diese Datei verweist 1 andere Datei.
Beide Dateien löschen?</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="192"/>
        <source>This file is referred to by %1 other files.
Delete all files ?</source>
        <translation>Auf diese Datei verweisen %1 andere Dateien.
Alle Dateien löschen?</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="215"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="330"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="342"/>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="216"/>
        <source>Create a new playlist starting with </source>
        <translation>Neue Wiedergabeliste anlegen, beginnend mit </translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="232"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="405"/>
        <source>Use </source>
        <translation>Stattdessen </translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="232"/>
        <location filename="../media/editor/editorwindow_files.cpp" line="405"/>
        <source> instead ?</source>
        <translation> verwenden?</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="331"/>
        <source>Save the edited file to new file.</source>
        <translation>Die bearbeitete Datei in eine neue Datei speichern.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="339"/>
        <source>Save the whole playlist to a new uncompressed wave file.</source>
        <translation>Die ganze Wiedergabeliste in eine neue unkomprimierte WAV-Datei speichern.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="340"/>
        <source>Save the selected area to a new combined audio + video file.</source>
        <translation>Den gewählten Bereich in eine neue kombinierte Audio- und Videodatei speichern.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="341"/>
        <source>Save the selected area to a new uncompressed wave file.</source>
        <translation>Den gewählten Bereich in eine neue unkomprimierte WAV-Datei speichern.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="495"/>
        <source>Adjust level
%1 dB</source>
        <translation>Pegel anpassen
%1 dB</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="497"/>
        <source>Level&lt;br&gt;&lt;a href=&quot;level=0&quot;&gt;&lt;span style=&quot; text-decoration: none; color:#0000ff;&quot;&gt;%1 dB&lt;/span&gt;&lt;/a&gt;</source>
        <translation>Pegel&lt;br&gt;&lt;a href=&quot;level=0&quot;&gt;&lt;span style=&quot; text-decoration: none; color:#0000ff;&quot;&gt;%1 dB&lt;/span&gt;&lt;/a&gt;</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_files.cpp" line="501"/>
        <source>Level
%1 dB</source>
        <translation>Pegel
%1 dB</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_edit.cpp" line="109"/>
        <source>Edit not done</source>
        <translation>Bearbeitung nicht ausgeführt</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_edit.cpp" line="178"/>
        <source>Undo not done</source>
        <translation>Rückgängig nicht ausgeführt</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_edit.cpp" line="192"/>
        <source>Redo not done</source>
        <translation>Wiederholen nicht ausgeführt</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="735"/>
        <location filename="../media/editor/editorwindow.cpp" line="738"/>
        <location filename="../media/editor/editorwindow_edit.cpp" line="205"/>
        <source>Revert not done</source>
        <translation>Zurücksetzen nicht ausgeführt</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_edit.cpp" line="216"/>
        <source>The file is kept as it is.
%1</source>
        <translation>Die Datei bleibt, wie sie ist.
%1</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="739"/>
        <source>%1

The recording as it was opened is kept as
%2
It is written back over %3 once there is room, at the latest when the editor next opens that folder.</source>
        <translation>%1

Die Aufnahme, wie sie geöffnet wurde, ist aufbewahrt als
%2
Sie wird über %3 zurückgeschrieben, sobald Platz ist, spätestens wenn der Editor diesen Ordner das nächste Mal öffnet.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="750"/>
        <source>The discarded changes of %1 are now undone: it is the recording as it was opened.</source>
        <translation>Die verworfenen Änderungen von %1 sind jetzt rückgängig gemacht: Es ist die Aufnahme, wie sie geöffnet wurde.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="752"/>
        <source>%1 was written again or removed after its changes were discarded, so it is left as it is; the recording as it was opened is %2.</source>
        <translation>%1 wurde neu geschrieben oder entfernt, nachdem seine Änderungen verworfen wurden, und bleibt deshalb, wie es ist; die Aufnahme, wie sie geöffnet wurde, ist %2.</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="756"/>
        <source>The recording as it was opened of %1 is still kept as %2 (%3).</source>
        <translation>Die Aufnahme %1, wie sie geöffnet wurde, ist weiter aufbewahrt als %2 (%3).</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow.cpp" line="761"/>
        <source>Discarded changes</source>
        <translation>Verworfene Änderungen</translation>
    </message>
    <message>
        <location filename="../media/editor/editorwindow_edit.cpp" line="207"/>
        <source>Your changes are still held in the editor. If you leave it without saving them, the recording as it was opened is kept in
%1
and written back once there is room.</source>
        <translation>Ihre Änderungen sind im Editor weiterhin vorhanden. Wenn Sie ihn verlassen, ohne sie zu speichern, wird die Aufnahme, wie sie geöffnet wurde, in
%1
aufbewahrt und zurückgeschrieben, sobald Platz ist.</translation>
    </message>
</context>
<context>
    <name>EditSession</name>
    <message>
        <location filename="../../media/editor/editops.cpp" line="83"/>
        <source>No copy for undo could be written: %1</source>
        <translation>Keine Kopie zum Rückgängigmachen konnte geschrieben werden: %1</translation>
    </message>
    <message>
        <location filename="../../media/editor/editops.cpp" line="509"/>
        <source>No whole copy of the opened file is left</source>
        <translation>Es ist keine vollständige Kopie der geöffneten Datei mehr übrig</translation>
    </message>
    <message>
        <location filename="../../media/editor/editops.cpp" line="515"/>
        <source>The opened file could not be kept: %1</source>
        <translation>Die geöffnete Datei konnte nicht aufbewahrt werden: %1</translation>
    </message>
    <message>
        <location filename="../../media/editor/editops.cpp" line="88"/>
        <source>The kept copy could not be written back: %1</source>
        <translation>Die aufbewahrte Kopie konnte nicht zurückgeschrieben werden: %1</translation>
    </message>
</context>
<context>
    <name>GreetingFiles</name>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="226"/>
        <source>The file does not exist.</source>
        <translation>Die Datei existiert nicht.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="229"/>
        <source>Its path is too long for the player (255 bytes at most).</source>
        <translation>Ihr Pfad ist zu lang für den Player (höchstens 255 Bytes).</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="236"/>
        <location filename="../../media/answering/greetingfiles.cpp" line="268"/>
        <source>The file cannot be read.</source>
        <translation>Die Datei kann nicht gelesen werden.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="238"/>
        <source>It is not a WAV file.</source>
        <translation>Sie ist keine WAV-Datei.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="240"/>
        <source>It holds no sound.</source>
        <translation>Sie enthält keinen Ton.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="242"/>
        <source>Its sample rate (%1 Hz) is not played; 8000 to 192000 Hz are.</source>
        <translation>Ihre Abtastrate (%1 Hz) wird nicht abgespielt; 8000 bis 192000 Hz werden es.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="244"/>
        <source>Its channel count (%1) is not played.</source>
        <translation>Ihre Kanalzahl (%1) wird nicht abgespielt.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="246"/>
        <location filename="../../media/answering/greetingfiles.cpp" line="256"/>
        <source>Its sample width (%1 bits) is not played; 16, 24 or 32 bits are.</source>
        <translation>Ihre Samplebreite (%1 Bit) wird nicht abgespielt; 16, 24 oder 32 Bit werden es.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="249"/>
        <source>Its header is damaged.</source>
        <translation>Ihr Kopf ist beschädigt.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="251"/>
        <source>It is not PCM: its sound is stored in the compressed format %1.</source>
        <translation>Sie ist kein PCM: ihr Ton ist im komprimierten Format %1 gespeichert.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="254"/>
        <source>It is not PCM: its samples are floating-point numbers.</source>
        <translation>Sie ist kein PCM: ihre Samples sind Gleitkommazahlen.</translation>
    </message>
    <message>
        <location filename="../../media/answering/greetingfiles.cpp" line="273"/>
        <location filename="../../media/answering/greetingfiles.cpp" line="284"/>
        <source>The greeting cannot be written.</source>
        <translation>Die Ansage kann nicht geschrieben werden.</translation>
    </message>
</context>
<context>
    <name>ImportFile</name>
    <message>
        <location filename="../media/import/importfile.cpp" line="103"/>
        <source>Import to Recordings</source>
        <translation>In Aufnahmen importieren</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="104"/>
        <source>Import for FT</source>
        <translation>Für FT importieren</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="105"/>
        <source>Replace text in Notes</source>
        <translation>Text in Notizen ersetzen</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="106"/>
        <source>Load page in Web Control</source>
        <translation>Seite in Web Control laden</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="107"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="119"/>
        <source>Audio file import</source>
        <translation>Audiodatei importieren</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="119"/>
        <source>File import</source>
        <translation>Datei importieren</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="127"/>
        <source>What do you want to do ?</source>
        <translation>Was möchten Sie tun?</translation>
    </message>
    <message>
        <location filename="../media/import/importfile.cpp" line="127"/>
        <source>File format is not supported</source>
        <translation>Dieses Dateiformat wird nicht unterstützt</translation>
    </message>
</context>
<context>
    <name>Info</name>
    <message>
        <location filename="../tools/infowindow.cpp" line="33"/>
        <source>Audio Input</source>
        <translation>Audioeingang</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="34"/>
        <source>Outgoing Samplerate</source>
        <translation>Ausgehende Abtastrate</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="35"/>
        <source>Outgoing codec</source>
        <translation>Ausgehender Codec</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="36"/>
        <source>Incoming codec</source>
        <translation>Eingehender Codec</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="37"/>
        <source>Incoming Samplerate</source>
        <translation>Eingehende Abtastrate</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="38"/>
        <source>Audio Output</source>
        <translation>Audioausgang</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="39"/>
        <source>Video bitrate(kbps)</source>
        <translation>Video-Bitrate (kbps)</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="40"/>
        <source>Skipped video frames</source>
        <translation>Übersprungene Videobilder</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="41"/>
        <source>Connection time</source>
        <translation>Verbindungsdauer</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="42"/>
        <source>Last connected to</source>
        <translation>Zuletzt verbunden mit</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="43"/>
        <source>Estimated FPS</source>
        <translation>Geschätzte FPS</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="44"/>
        <source>Dropped packets</source>
        <translation>Verlorene Pakete</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="45"/>
        <source>Sequence errors</source>
        <translation>Sequenzfehler</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="46"/>
        <source>Buffer underrun errors</source>
        <translation>Pufferunterläufe</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="47"/>
        <source>Buffer status</source>
        <translation>Pufferstatus</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="48"/>
        <source>Peak jitter</source>
        <translation>Spitzenjitter</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="50"/>
        <source>Total CPU usage</source>
        <translation>CPU-Auslastung gesamt</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="51"/>
        <source>Instance CPU usage</source>
        <translation>CPU-Auslastung der Instanz</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="164"/>
        <source>Statistics</source>
        <translation>Statistik</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="165"/>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="165"/>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="166"/>
        <source>Choose Font</source>
        <translation>Schriftart wählen</translation>
    </message>
    <message>
        <location filename="../tools/infowindow.cpp" line="167"/>
        <source>Log Analyzer</source>
        <translation>Log-Analyse</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="34"/>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="35"/>
        <source>Real Time</source>
        <translation>Echtzeit</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="36"/>
        <source>per 1 s</source>
        <translation>pro 1 s</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="37"/>
        <source>per 10 s</source>
        <translation>pro 10 s</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="38"/>
        <source>per 60 s</source>
        <translation>pro 60 s</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="39"/>
        <source>Log Off</source>
        <translation>Protokoll aus</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="40"/>
        <source>Log On</source>
        <translation>Protokoll ein</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="41"/>
        <source>Log only Issues</source>
        <translation>Nur Probleme protokollieren</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="42"/>
        <source>Open Log File</source>
        <translation>Protokolldatei öffnen</translation>
    </message>
    <message>
        <location filename="../tools/statisticsgraph.cpp" line="104"/>
        <source>Connection Event Graph</source>
        <translation>Verbindungsereignis-Grafik</translation>
    </message>
</context>
<context>
    <name>IntroPage</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="267"/>
        <source>Introduction</source>
        <translation>Einführung</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="268"/>
        <source>This wizard will help you to setup a connection with &lt;i&gt;BRENVA&lt;/i&gt;.&lt;br&gt;It supports the most common usage, for more advanced setups press &lt;u&gt;H&lt;/u&gt;elp</source>
        <translation>Dieser Assistent hilft Ihnen, eine Verbindung mit &lt;i&gt;BRENVA&lt;/i&gt; einzurichten.&lt;br&gt;Er deckt die häufigsten Fälle ab; für weitergehende Einrichtungen drücken Sie &lt;u&gt;H&lt;/u&gt;ilfe</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="272"/>
        <source>What kind of Station do you want to setup ?&lt;br&gt;</source>
        <translation>Welche Art von Station möchten Sie einrichten?&lt;br&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="273"/>
        <source>RTP receiving server:

Handles incoming connections from all QIRA products</source>
        <translation>RTP-Empfangsserver:

Nimmt eingehende Verbindungen aller QIRA-Produkte an</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="275"/>
        <source>RTP streaming client:

Connects to another BRENVA or Audio over IP codec</source>
        <translation>RTP-Streaming-Client:

Verbindet sich mit einem anderen BRENVA oder Audio-over-IP-Codec</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="280"/>
        <source>RTP is a point to point audio stream connection where a Client always connects to a Server, this way only the Server&apos;s internet Address&lt;br&gt; needs to be fixed and known. Servers are mostly setup in a Studio Environment whereas Clients are mostly apps on mobiles.</source>
        <translation>RTP ist eine Punkt-zu-Punkt-Audioverbindung, bei der sich immer ein Client mit einem Server verbindet; so muss nur die Internetadresse des Servers&lt;br&gt; fest und bekannt sein. Server stehen meist im Studio, Clients sind meist Apps auf Mobilgeräten.</translation>
    </message>
</context>
<context>
    <name>KeyCommands</name>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>Play/Pause</source>
        <translation>Wiedergabe/Pause</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>Play/Stop</source>
        <translation>Wiedergabe/Stopp</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>Mic</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="130"/>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="131"/>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="131"/>
        <source>Mic Volume up</source>
        <translation>Mikrofon lauter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="131"/>
        <source>Mic Volume down</source>
        <translation>Mikrofon leiser</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="131"/>
        <source>HP Volume up</source>
        <translation>Kopfhörer lauter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="131"/>
        <source>HP Volume down</source>
        <translation>Kopfhörer leiser</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="132"/>
        <source>Play Volume up</source>
        <translation>Wiedergabe lauter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="132"/>
        <source>Play Volume down</source>
        <translation>Wiedergabe leiser</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="132"/>
        <source>Previous</source>
        <translation>Vorherige</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="132"/>
        <source>Next</source>
        <translation>Nächste</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="132"/>
        <source>Mic Mute</source>
        <translation>Mikrofon stumm</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="132"/>
        <source>Mic Cue</source>
        <translation>Mikrofon vorhören</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="133"/>
        <source>Headphone Mute</source>
        <translation>Kopfhörer stumm</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="133"/>
        <source>Recordings list</source>
        <translation>Aufnahmeliste</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="143"/>
        <source>Keyboard Command Editor</source>
        <translation>Tastaturbefehle bearbeiten</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="144"/>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="145"/>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="146"/>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="147"/>
        <location filename="../tools/keycommands.cpp" line="235"/>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="148"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="149"/>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="223"/>
        <source>Space-bar</source>
        <translation>Leertaste</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="225"/>
        <source>Esc</source>
        <translation>Esc</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="227"/>
        <source>Tab</source>
        <translation>Tab</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="229"/>
        <source>Return</source>
        <translation>Eingabe</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="231"/>
        <source>Enter</source>
        <translation>Enter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="233"/>
        <source>Insert</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="237"/>
        <source>Home</source>
        <translation>Pos1</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="239"/>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="241"/>
        <source>Left</source>
        <translation>Links</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="243"/>
        <source>Up</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="245"/>
        <source>Right</source>
        <translation>Rechts</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="247"/>
        <source>Down</source>
        <translation>Runter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="249"/>
        <source>Page up</source>
        <translation>Bild auf</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="251"/>
        <source>Page down</source>
        <translation>Bild ab</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="253"/>
        <source>Volume down</source>
        <translation>Lautstärke runter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="255"/>
        <source>Volume up</source>
        <translation>Lautstärke hoch</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="257"/>
        <source>Media play</source>
        <translation>Medien Wiedergabe</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="259"/>
        <source>Media stop</source>
        <translation>Medien Stopp</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="261"/>
        <source>Media previous</source>
        <translation>Medien zurück</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="263"/>
        <source>Media next</source>
        <translation>Medien weiter</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="265"/>
        <source>Media record</source>
        <translation>Medien Aufnahme</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="267"/>
        <source>Media pause</source>
        <translation>Medien Pause</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="157"/>
        <location filename="../tools/keycommands.cpp" line="290"/>
        <source>Type in key. Combine with Ctrl or Alt.</source>
        <translation>Taste drücken. Mit Strg oder Alt kombinierbar.</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="138"/>
        <source>Key</source>
        <translation>Taste</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="138"/>
        <source>Player</source>
        <translation>Player</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="138"/>
        <source>Editor</source>
        <translation>Editor</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="138"/>
        <source>Live Window</source>
        <translation>Live-Fenster</translation>
    </message>
    <message>
        <location filename="../tools/keycommands.cpp" line="220"/>
        <source>Keypad</source>
        <translation>Ziffernblock</translation>
    </message>
</context>
<context>
    <name>LogViewer</name>
    <message>
        <location filename="../tools/logviewer.cpp" line="67"/>
        <location filename="../tools/logviewer.cpp" line="237"/>
        <source>Call Log</source>
        <translation>Anrufprotokoll</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="68"/>
        <source>SIP Responses</source>
        <translation>SIP-Antworten</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="69"/>
        <location filename="../tools/logviewer.cpp" line="239"/>
        <source>Dropped packets</source>
        <translation>Verlorene Pakete</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="70"/>
        <location filename="../tools/logviewer.cpp" line="240"/>
        <source>Sequence errors</source>
        <translation>Sequenzfehler</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="71"/>
        <location filename="../tools/logviewer.cpp" line="241"/>
        <source>Buffer underrun errors</source>
        <translation>Pufferunterläufe</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="72"/>
        <location filename="../tools/logviewer.cpp" line="242"/>
        <source>Buffer status</source>
        <translation>Pufferstatus</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="73"/>
        <location filename="../tools/logviewer.cpp" line="243"/>
        <source>Peak jitter</source>
        <translation>Spitzenjitter</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="74"/>
        <location filename="../tools/logviewer.cpp" line="244"/>
        <source>Total CPU usage</source>
        <translation>CPU-Auslastung gesamt</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="75"/>
        <location filename="../tools/logviewer.cpp" line="245"/>
        <source>Instance CPU usage</source>
        <translation>CPU-Auslastung der Instanz</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="236"/>
        <source>Log Analyzer</source>
        <translation>Log-Analyse</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="238"/>
        <source>SIP responses</source>
        <translation>SIP-Antworten</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="246"/>
        <source>Zoom In</source>
        <translation>Vergrößern</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="247"/>
        <source>Zoom Out</source>
        <translation>Verkleinern</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="280"/>
        <source>No Call Log data available&lt;br&gt;&lt;br&gt;&lt;b&gt;For Connection Call Log Data, switch on Logging in the Options window</source>
        <translation>Keine Anrufprotokolldaten vorhanden&lt;br&gt;&lt;br&gt;&lt;b&gt;Für Anrufprotokolldaten der Verbindungen schalten Sie die Protokollierung im Optionen-Fenster ein</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="301"/>
        <source>No CEG data available&lt;br&gt;&lt;br&gt;&lt;b&gt;For Connection Event Graphs Data, switch on the desired graph logging in the Info window</source>
        <translation>Keine Ereignisgrafikdaten vorhanden&lt;br&gt;&lt;br&gt;&lt;b&gt;Für Verbindungsereignis-Grafiken schalten Sie die gewünschte Grafikprotokollierung im Info-Fenster ein</translation>
    </message>
    <message>
        <location filename="../tools/logviewer.cpp" line="617"/>
        <source>Choose Log files location Directory to Analyze</source>
        <translation>Ordner der zu analysierenden Protokolldateien wählen</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../main/mainwindow.cpp" line="443"/>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="444"/>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="446"/>
        <location filename="../main/mainwindow.cpp" line="543"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="447"/>
        <source>Tools</source>
        <translation>Werkzeuge</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="451"/>
        <location filename="../main/mainwindow.cpp" line="840"/>
        <source>Select a station</source>
        <translation>Station wählen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="452"/>
        <source>Add a station</source>
        <translation>Station hinzufügen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="428"/>
        <source>Save settings for instance start file</source>
        <translation>Einstellungen für eine Instanz-Startdatei speichern</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="445"/>
        <source>Add Phonebook</source>
        <translation>Telefonbuch hinzufügen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="453"/>
        <source>From a file</source>
        <translation>Aus einer Datei</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="454"/>
        <source>From a URL</source>
        <translation>Von einer URL</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="455"/>
        <source>View Maximized</source>
        <translation>Maximiert anzeigen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="456"/>
        <source>Lock Window</source>
        <translation>Fenster sperren</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="457"/>
        <source>Player</source>
        <translation>Player</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="458"/>
        <source>Audio editor</source>
        <translation>Audio-Editor</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="459"/>
        <source>Answering machine</source>
        <translation>Anrufbeantworter</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="460"/>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="461"/>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="462"/>
        <location filename="../main/mainwindow.cpp" line="838"/>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="463"/>
        <source>Audio inputs and outputs</source>
        <translation>Audio-Ein- und -Ausgänge</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="464"/>
        <source>Video inputs and outputs</source>
        <translation>Video-Ein- und -Ausgänge</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="465"/>
        <source>Video preview window</source>
        <translation>Video-Vorschaufenster</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="466"/>
        <source>Keyboard commands</source>
        <translation>Tastaturbefehle</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="467"/>
        <source>Connection wizard</source>
        <translation>Verbindungsassistent</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="468"/>
        <source>Create Instance File</source>
        <translation>Instanzdatei erstellen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="469"/>
        <source>Statistics</source>
        <translation>Statistik</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="470"/>
        <source>Log viewer</source>
        <translation>Protokollanzeige</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="471"/>
        <source>Check for updates</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="472"/>
        <source>About</source>
        <translation>Über Brenva</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="544"/>
        <source>The settings file could not be read and was kept as
%1
The program starts with the default settings.</source>
        <translation>Die Einstellungsdatei konnte nicht gelesen werden und wurde aufbewahrt als
%1
Das Programm startet mit den Standardeinstellungen.</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="569"/>
        <source>Auto Connect</source>
        <translation>Automatisch verbinden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="570"/>
        <source>Waiting for a Network connection</source>
        <translation>Warte auf eine Netzwerkverbindung</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="658"/>
        <location filename="../main/mainwindow_backup.cpp" line="114"/>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <location filename="../main/mainwindow.cpp" line="659"/>
        <source>A recording can not be created at this location:&lt;br&gt;&lt;b&gt;%1&lt;/b&gt;&lt;br&gt;Please choose a different recording location in Options</source>
        <translation>An diesem Ort kann keine Aufnahme angelegt werden:&lt;br&gt;&lt;b&gt;%1&lt;/b&gt;&lt;br&gt;Bitte wählen Sie in den Optionen einen anderen Aufnahmeort</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="31"/>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="42"/>
        <source>Backup data</source>
        <translation>Daten sichern</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="43"/>
        <source>Enter an unique password for encrypting the data.

Keep it save, you&apos;ll need it on Restore.</source>
        <translation>Geben Sie ein eigenes Passwort zum Verschlüsseln der Daten ein.

Bewahren Sie es gut auf, Sie brauchen es beim Wiederherstellen.</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="49"/>
        <source>Backup data done</source>
        <translation>Datensicherung abgeschlossen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="49"/>
        <source>All Data Saved to:
%1</source>
        <translation>Alle Daten gespeichert in:
%1</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="51"/>
        <source>Backup data error</source>
        <translation>Fehler bei der Datensicherung</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="59"/>
        <location filename="../main/mainwindow_backup.cpp" line="77"/>
        <source>Restore data</source>
        <translation>Daten wiederherstellen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="60"/>
        <source>Restoring all data from:
%1

Enter the password for the data as set when the Backup was created,
or leave blank if it&apos;s an older backup file.</source>
        <translation>Alle Daten werden wiederhergestellt aus:
%1

Geben Sie das Passwort ein, das beim Erstellen der Sicherung festgelegt wurde,
oder lassen Sie es bei einer älteren Sicherungsdatei leer.</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="68"/>
        <source>Restore to Path</source>
        <translation>In Pfad wiederherstellen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="69"/>
        <source>
The Backup was made from Path %1
Do you want to Restore to that Directory ?
</source>
        <translation>
Die Sicherung wurde aus dem Pfad %1 erstellt.
Möchten Sie in diesen Ordner wiederherstellen?
</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="78"/>
        <source>The backup holds settings that open this program to others or run something (remote control, provisioning, automatic answering, listening interfaces and peers, keys, folders, programs it starts, services it asks at start, call forwarding):

%1

Restore these too? With No they stay as they are and everything else is restored.</source>
        <translation>Die Sicherung enthält Einstellungen, die dieses Programm für andere öffnen oder etwas ausführen (Fernsteuerung, Provisionierung, automatisches Annehmen, empfangende Schnittstellen und Gegenstellen, Schlüssel, Ordner, Programme, die es startet, Dienste, die es beim Start abfragt, Rufumleitung):

%1

Auch diese wiederherstellen? Mit Nein bleiben sie, wie sie sind, und alles andere wird wiederhergestellt.</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="91"/>
        <source>Restore data error</source>
        <translation>Fehler bei der Wiederherstellung</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="94"/>
        <source>Restore data done</source>
        <translation>Wiederherstellung abgeschlossen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="94"/>
        <source>All Data Restored

Application needs to restart</source>
        <translation>Alle Daten wiederhergestellt

Das Programm muss neu gestartet werden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="104"/>
        <source>Choose Destination for Instance Start File</source>
        <translation>Ziel für die Instanz-Startdatei wählen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="104"/>
        <source>settings (*.brup)</source>
        <translation>Einstellungen (*.brup)</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="112"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_backup.cpp" line="112"/>
        <source>Instance Starting file succesfully created</source>
        <translation>Instanz-Startdatei erfolgreich erstellt</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_live.cpp" line="83"/>
        <source>Added to station list:
</source>
        <translation>Zur Stationsliste hinzugefügt:
</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_uri.cpp" line="87"/>
        <source>Add phonebook from a file</source>
        <translation>Telefonbuch aus einer Datei hinzufügen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_uri.cpp" line="87"/>
        <source>csv Files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_uri.cpp" line="107"/>
        <source>Load PhoneBook</source>
        <translation>Telefonbuch laden</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_uri.cpp" line="107"/>
        <source>Phone book loaded succesfully</source>
        <translation>Telefonbuch erfolgreich geladen</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_player.cpp" line="98"/>
        <source>Audio file import</source>
        <translation>Audiodatei importieren</translation>
    </message>
    <message>
        <location filename="../main/mainwindow_player.cpp" line="99"/>
        <source>A recording named %1 was already in the recordings folder. It was renamed to %2.</source>
        <translation>Eine Aufnahme namens %1 war bereits im Aufnahmeordner. Sie wurde in %2 umbenannt.</translation>
    </message>
</context>
<context>
    <name>MiniGetter</name>
    <message>
        <location filename="../../controller/net/minigetter.cpp" line="10"/>
        <source>Cannot bind %1 to TCP : %2</source>
        <translation>%1 kann nicht an TCP gebunden werden: %2</translation>
    </message>
</context>
<context>
    <name>NamePage</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="386"/>
        <source>What is the name of the station ?</source>
        <translation>Wie heißt die Station?</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="389"/>
        <source>Station name:</source>
        <translation>Stationsname:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="391"/>
        <source>Simple name you call this setup so you can find it in the phone book</source>
        <translation>Ein einfacher Name für diese Einrichtung, damit Sie sie im Telefonbuch finden</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="392"/>
        <source>Simple name you call that station so you can find it in the phone book</source>
        <translation>Ein einfacher Name für diese Station, damit Sie sie im Telefonbuch finden</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="423"/>
        <source>The station name is not correct</source>
        <translation>Der Stationsname ist nicht korrekt</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="427"/>
        <source>The station name is too long</source>
        <translation>Der Stationsname ist zu lang</translation>
    </message>
</context>
<context>
    <name>Options</name>
    <message>
        <location filename="../options/networkinfo.cpp" line="26"/>
        <source>&lt;b&gt;Network Info for %1&lt;/b&gt;</source>
        <translation>&lt;b&gt;Netzwerkinfo für %1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="28"/>
        <location filename="../options/networkinfo.cpp" line="41"/>
        <source>local IPv4: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>lokale IPv4: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="29"/>
        <location filename="../options/networkinfo.cpp" line="44"/>
        <source>local IPv6: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>lokale IPv6: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="30"/>
        <source>For Network Info, enable UPNP</source>
        <translation>Für Netzwerkinfo UPnP einschalten</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="37"/>
        <source>UPnP capable: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>UPnP-fähig: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="38"/>
        <location filename="../options/networkinfo.cpp" line="52"/>
        <source>yes</source>
        <translation>ja</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="38"/>
        <location filename="../options/networkinfo.cpp" line="54"/>
        <source>no</source>
        <translation>nein</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="42"/>
        <source>Global IPv4: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>globale IPv4: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="43"/>
        <source>Global IPv6: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>globale IPv6: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="49"/>
        <source>unknown</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="56"/>
        <source>Network part of community router: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>Netzwerk Teil eines Gemeinschaftsrouters: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/networkinfo.cpp" line="58"/>
        <source>Router Trace: &lt;b&gt;%1&lt;/b&gt;</source>
        <translation>Router-Weg: &lt;b&gt;%1&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="224"/>
        <source>Last 5 Connected</source>
        <translation>Letzte 5 Verbindungen</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="225"/>
        <source>Last 10 Connected</source>
        <translation>Letzte 10 Verbindungen</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="237"/>
        <source>System Locale (%1)</source>
        <translation>Systemsprache (%1)</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="249"/>
        <source>20 seconds</source>
        <translation>20 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="249"/>
        <source>1 Minute</source>
        <translation>1 Minute</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="250"/>
        <source>5 Minutes</source>
        <translation>5 Minuten</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="250"/>
        <source>10 Minutes</source>
        <translation>10 Minuten</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="250"/>
        <source>15 Minutes</source>
        <translation>15 Minuten</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="251"/>
        <source>30 Minutes</source>
        <translation>30 Minuten</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="251"/>
        <source>Indefinitely</source>
        <translation>Unbegrenzt</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="260"/>
        <source>Audio input direct</source>
        <translation>Audioeingang direkt</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="260"/>
        <source>OUT stream</source>
        <translation>AUSGEHENDER Stream</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="260"/>
        <source>IN stream</source>
        <translation>EINGEHENDER Stream</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="261"/>
        <source>OUT and IN stream Mix</source>
        <translation>AUSGEHENDER und EINGEHENDER Stream gemischt</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="261"/>
        <source>OUT and IN stream as separate channels</source>
        <translation>AUSGEHENDER und EINGEHENDER Stream als getrennte Kanäle</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="262"/>
        <source>OUT and IN stream as separate files</source>
        <translation>AUSGEHENDER und EINGEHENDER Stream als getrennte Dateien</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="285"/>
        <source>Goal!</source>
        <translation>Tor!</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="285"/>
        <source>Call Me</source>
        <translation>Ruf mich an</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="285"/>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="286"/>
        <source>Hold On</source>
        <translation>Bitte warten</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="286"/>
        <source>Call Us</source>
        <translation>Ruf uns an</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="286"/>
        <source>To Busy</source>
        <translation>Zu beschäftigt</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="306"/>
        <location filename="../options/optionsform.cpp" line="424"/>
        <source>Instance</source>
        <translation>Instanz</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="475"/>
        <location filename="../options/optionsdialog.cpp" line="1001"/>
        <source>Last loaded: </source>
        <translation>Zuletzt geladen: </translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="563"/>
        <source>QIRA Default</source>
        <translation>QIRA Standard</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="576"/>
        <location filename="../options/optionsdialog_lists.cpp" line="32"/>
        <location filename="../options/optionsdialog_lists.cpp" line="95"/>
        <location filename="../options/optionsdialog_lists.cpp" line="158"/>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="589"/>
        <source>PPP</source>
        <translation>PPP</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="592"/>
        <source>WIFI</source>
        <translation>WLAN</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="660"/>
        <source>A port from 1 to 65535, or several as port[@interface];port</source>
        <translation>Ein Port von 1 bis 65535, oder mehrere als Port[@Schnittstelle];Port</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="667"/>
        <source>A port from 1 to 65535</source>
        <translation>Ein Port von 1 bis 65535</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="675"/>
        <source>A level in dB from 0 to 200</source>
        <translation>Ein Pegel in dB von 0 bis 200</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="680"/>
        <source>A host name, or an http address</source>
        <translation>Ein Hostname oder eine http-Adresse</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="684"/>
        <location filename="../options/optionsdialog.cpp" line="692"/>
        <source>A server as host[:port]</source>
        <translation>Ein Server als Host[:Port]</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="696"/>
        <source>An address without blanks, such as https://host/path</source>
        <translation>Eine Adresse ohne Leerzeichen, etwa https://host/pfad</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="700"/>
        <location filename="../options/optionsdialog.cpp" line="705"/>
        <location filename="../options/optionsdialog.cpp" line="712"/>
        <source>An address without blanks, such as ftp://host</source>
        <translation>Eine Adresse ohne Leerzeichen, etwa ftp://host</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="716"/>
        <source>An address or host name, optionally with a path such as /mixer</source>
        <translation>Eine Adresse oder ein Hostname, wahlweise mit einem Pfad wie /mixer</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="720"/>
        <location filename="../options/optionsdialog.cpp" line="865"/>
        <source>A folder in which recordings can be written</source>
        <translation>Ein Ordner, in den Aufnahmen geschrieben werden können</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="891"/>
        <source>Choose Log files base location for all Instances</source>
        <translation>Basisordner der Protokolldateien für alle Instanzen wählen</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="900"/>
        <source>Choose location to record to</source>
        <translation>Aufnahmeort wählen</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="919"/>
        <source>Choose File Destination for Backup</source>
        <translation>Ziel für die Sicherungsdatei wählen</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="919"/>
        <location filename="../options/optionsdialog.cpp" line="930"/>
        <source>Zip Archive (*.zip)</source>
        <translation>ZIP-Archiv (*.zip)</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="929"/>
        <source>Choose Archive File to Restore</source>
        <translation>Archivdatei zum Wiederherstellen wählen</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="965"/>
        <source>Loading...</source>
        <translation>Wird geladen...</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="1004"/>
        <source>The provisioning source is not one you set</source>
        <translation>Die Provisionierungsquelle ist keine von Ihnen eingestellte</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog.cpp" line="1007"/>
        <source>Provisioning is off</source>
        <translation>Provisionierung ist ausgeschaltet</translation>
    </message>
    <message>
        <location filename="../options/optionsdialog_lists.cpp" line="179"/>
        <source>Choose Cloud Directory</source>
        <translation>Cloud-Ordner wählen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="131"/>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="132"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="133"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="135"/>
        <source>Display</source>
        <translation>Anzeige</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="136"/>
        <source>Classic Style</source>
        <translation>Klassischer Stil</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="137"/>
        <source>Grey Style</source>
        <translation>Grauer Stil</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="138"/>
        <source>Gold Style</source>
        <translation>Goldener Stil</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="139"/>
        <source>Modern Style</source>
        <translation>Moderner Stil</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="140"/>
        <source>Light Theme</source>
        <translation>Helles Design</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="141"/>
        <source>Dark Theme</source>
        <translation>Dunkles Design</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="142"/>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="143"/>
        <source>Differentiate without Color</source>
        <translation>Ohne Farbe unterscheiden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="144"/>
        <source>Large Clock Display</source>
        <translation>Große Uhranzeige</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="145"/>
        <source>Audio In</source>
        <translation>Audioeingang</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="146"/>
        <source>Microphone Fader  lock</source>
        <translation>Mikrofonregler sperren</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="147"/>
        <source>Microphone Fader as Level Control</source>
        <translation>Mikrofonregler als Pegelregler</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="148"/>
        <source>Mic Mute instead of Cue</source>
        <translation>Mikrofon stumm statt Vorhören</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="149"/>
        <source>DEDU-D Integration</source>
        <translation>DEDU-D-Integration</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="150"/>
        <location filename="../options/optionsform.cpp" line="153"/>
        <source>Silence detection below :</source>
        <translation>Stilleerkennung unter :</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="152"/>
        <source>80</source>
        <translation>80</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="154"/>
        <source>dB</source>
        <translation>dB</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="155"/>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="156"/>
        <source>Button Guard</source>
        <translation>Tastenschutz</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="157"/>
        <source>Show Advanced Streaming Information (jitter .. )</source>
        <translation>Erweiterte Streaming-Informationen anzeigen (Jitter ..)</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="158"/>
        <source>Show CPU usage in Info window</source>
        <translation>CPU-Auslastung im Info-Fenster anzeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="159"/>
        <source>New guest notification</source>
        <translation>Benachrichtigung bei neuem Gast</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="160"/>
        <location filename="../options/optionsform.cpp" line="161"/>
        <source>Connection Lost Alert:</source>
        <translation>Alarm bei Verbindungsverlust:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="162"/>
        <location filename="../options/optionsform.cpp" line="163"/>
        <location filename="../options/optionsform.cpp" line="300"/>
        <location filename="../options/optionsform.cpp" line="301"/>
        <source>Network interface</source>
        <translation>Netzwerkschnittstelle</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="164"/>
        <location filename="../options/optionsform.cpp" line="311"/>
        <source>Network interface Info</source>
        <translation>Informationen zur Netzwerkschnittstelle</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="165"/>
        <source>Auto Connect on Startup</source>
        <translation>Beim Start automatisch verbinden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="166"/>
        <source>Call forward automatically</source>
        <translation>Automatisch weiterleiten</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="167"/>
        <source>number On</source>
        <translation>Nummer bei Ein</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="168"/>
        <source>number on</source>
        <translation>Nummer bei Ein</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="169"/>
        <source>number Off</source>
        <translation>Nummer bei Aus</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="170"/>
        <source>number off</source>
        <translation>Nummer bei Aus</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="171"/>
        <source>Logging level :</source>
        <translation>Protokollstufe :</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="172"/>
        <source>log level</source>
        <translation>Protokollstufe</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="173"/>
        <source>Keep log file:</source>
        <translation>Protokolldatei behalten:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="174"/>
        <source>keep log files</source>
        <translation>Protokolldateien behalten</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="175"/>
        <source>Log files Base Location :</source>
        <translation>Basisordner der Protokolldateien :</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="176"/>
        <source>choose log files base location</source>
        <translation>Basisordner der Protokolldateien wählen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="177"/>
        <source>Show Files</source>
        <translation>Dateien anzeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="177"/>
        <source>Show log files</source>
        <translation>Protokolldateien anzeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="178"/>
        <source>log files base location</source>
        <translation>Basisordner der Protokolldateien</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="180"/>
        <source>User Data:</source>
        <translation>Benutzerdaten:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="181"/>
        <source>Backup</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="182"/>
        <source>Restore</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="183"/>
        <location filename="../options/optionsform.cpp" line="184"/>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="185"/>
        <source>Check for updates automatically</source>
        <translation>Automatisch nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="186"/>
        <source>Default Phonebook:</source>
        <translation>Standard-Telefonbuch:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="187"/>
        <location filename="../options/optionsform.cpp" line="374"/>
        <location filename="../options/optionsform.cpp" line="377"/>
        <location filename="../options/optionsform.cpp" line="383"/>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="188"/>
        <source>phonebook url</source>
        <translation>Telefonbuch-URL</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="189"/>
        <location filename="../options/optionsform.cpp" line="222"/>
        <location filename="../options/optionsform.cpp" line="375"/>
        <location filename="../options/optionsform.cpp" line="378"/>
        <location filename="../options/optionsform.cpp" line="380"/>
        <source>user</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="190"/>
        <source>phonebook user</source>
        <translation>Telefonbuch-Benutzer</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="191"/>
        <location filename="../options/optionsform.cpp" line="224"/>
        <location filename="../options/optionsform.cpp" line="376"/>
        <location filename="../options/optionsform.cpp" line="379"/>
        <location filename="../options/optionsform.cpp" line="381"/>
        <source>password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="192"/>
        <source>phonebook password</source>
        <translation>Telefonbuch-Passwort</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="193"/>
        <source>Load now</source>
        <translation>Jetzt laden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="194"/>
        <source>Reload at startup</source>
        <translation>Beim Start neu laden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="195"/>
        <source>Load Configuration</source>
        <translation>Konfiguration laden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="196"/>
        <source>Reload remote configuration</source>
        <translation>Entfernte Konfiguration neu laden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="197"/>
        <source>Last loaded:</source>
        <translation>Zuletzt geladen:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="199"/>
        <source>Recording location:</source>
        <translation>Aufnahmeort:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="200"/>
        <source>Choose...</source>
        <translation>Wählen...</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="201"/>
        <source>recording location</source>
        <translation>Aufnahmeort</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="202"/>
        <location filename="../options/optionsform.cpp" line="203"/>
        <source>Recording Mode:</source>
        <translation>Aufnahmemodus:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="204"/>
        <source>Recording Channels:</source>
        <translation>Aufnahmekanäle:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="205"/>
        <source>as Station</source>
        <translation>wie die Station</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="206"/>
        <source>Mono</source>
        <translation>Mono</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="207"/>
        <source>Stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="208"/>
        <source>Recording Format:</source>
        <translation>Aufnahmeformat:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="209"/>
        <source>16 bit</source>
        <translation>16 Bit</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="210"/>
        <source>24 bit</source>
        <translation>24 Bit</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="211"/>
        <source>Auto Record</source>
        <translation>Automatisch aufnehmen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="212"/>
        <source>Auto load recordings for Playing</source>
        <translation>Aufnahmen automatisch zum Abspielen laden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="213"/>
        <source>Play loaded file in return stream at auto answer</source>
        <translation>Geladene Datei bei automatischer Annahme im Rückkanal abspielen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="214"/>
        <location filename="../options/optionsform.cpp" line="215"/>
        <source>Edit Fade Type:</source>
        <translation>Überblendungsart im Editor:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="216"/>
        <source>On leaving the Audio Editor, the changes will automatically be:</source>
        <translation>Beim Verlassen des Audio-Editors werden die Änderungen automatisch:</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="217"/>
        <source>Saved</source>
        <translation>Gespeichert</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="218"/>
        <source>Cancelled</source>
        <translation>Verworfen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="219"/>
        <source>Ask on Close</source>
        <translation>Beim Schließen fragen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="221"/>
        <location filename="../options/optionsform.cpp" line="313"/>
        <source>Identity</source>
        <translation>Identität</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="223"/>
        <location filename="../options/optionsform.cpp" line="236"/>
        <source>sip user</source>
        <translation>SIP-Benutzer</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="225"/>
        <location filename="../options/optionsform.cpp" line="237"/>
        <source>sip password</source>
        <translation>SIP-Passwort</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="226"/>
        <location filename="../options/optionsform.cpp" line="382"/>
        <source>SIP server</source>
        <translation>SIP-Server</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="227"/>
        <location filename="../options/optionsform.cpp" line="238"/>
        <source>sip server</source>
        <translation>SIP-Server</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="228"/>
        <location filename="../options/optionsform.cpp" line="239"/>
        <source>displayname</source>
        <translation>Anzeigename</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="229"/>
        <location filename="../options/optionsform.cpp" line="240"/>
        <source>sip displayname</source>
        <translation>SIP-Anzeigename</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="230"/>
        <source>Use extra identities for incoming calls</source>
        <translation>Zusätzliche Identitäten für eingehende Anrufe verwenden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="231"/>
        <source>extra identities for incoming calls</source>
        <translation>zusätzliche Identitäten für eingehende Anrufe</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="232"/>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="233"/>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="234"/>
        <location filename="../options/optionsform.cpp" line="235"/>
        <location filename="../options/optionsform.cpp" line="269"/>
        <location filename="../options/optionsform.cpp" line="270"/>
        <source>name</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="241"/>
        <location filename="../options/optionsform.cpp" line="418"/>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="242"/>
        <location filename="../options/optionsform.cpp" line="243"/>
        <source>Ringtone</source>
        <translation>Klingelton</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="244"/>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="245"/>
        <source>Use IPV6 when available</source>
        <translation>IPv6 verwenden, wenn verfügbar</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="246"/>
        <source>Dial Pad</source>
        <translation>Wähltastatur</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="247"/>
        <source>Auto answer</source>
        <translation>Automatisch annehmen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="248"/>
        <source>Show users displayname</source>
        <translation>Anzeigenamen der Benutzer zeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="249"/>
        <location filename="../options/optionsform.cpp" line="250"/>
        <source>Call Answer timeout</source>
        <translation>Zeitlimit für die Rufannahme</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="251"/>
        <location filename="../options/optionsform.cpp" line="252"/>
        <source>rtp port</source>
        <translation>RTP-Port</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="253"/>
        <location filename="../options/optionsform.cpp" line="254"/>
        <source>Framing timeout</source>
        <translation>Framing-Zeitlimit</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="255"/>
        <source>Presence</source>
        <translation>Präsenz</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="256"/>
        <source>SIP+</source>
        <translation>SIP+</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="257"/>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="258"/>
        <source>Shortcut Messages</source>
        <translation>Kurznachrichten</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="259"/>
        <source>Short Message 1</source>
        <translation>Kurznachricht 1</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="260"/>
        <source>Short Message 2</source>
        <translation>Kurznachricht 2</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="261"/>
        <source>Short Message 3</source>
        <translation>Kurznachricht 3</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="262"/>
        <location filename="../options/optionsform.cpp" line="263"/>
        <source>Show stations</source>
        <translation>Stationen anzeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="265"/>
        <source>FTP</source>
        <translation>FTP</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="266"/>
        <source>FTP Servers</source>
        <translation>FTP-Server</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="267"/>
        <source>New Server</source>
        <translation>Neuer Server</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="268"/>
        <source>Remove Server</source>
        <translation>Server entfernen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="271"/>
        <location filename="../options/optionsform.cpp" line="345"/>
        <source>Url</source>
        <translation>URL</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="272"/>
        <source>directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="273"/>
        <source>ftp directory</source>
        <translation>FTP-Verzeichnis</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="274"/>
        <source>ftp user</source>
        <translation>FTP-Benutzer</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="275"/>
        <source>ftp password</source>
        <translation>FTP-Passwort</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="276"/>
        <location filename="../options/optionsform.cpp" line="277"/>
        <source>reporter</source>
        <translation>Reporter</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="278"/>
        <source>country code</source>
        <translation>Ländercode</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="279"/>
        <source>ftp country code</source>
        <translation>FTP-Ländercode</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="280"/>
        <location filename="../options/optionsform.cpp" line="295"/>
        <location filename="../options/optionsform.cpp" line="296"/>
        <source>organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="281"/>
        <source>ftp organisation</source>
        <translation>FTP-Organisation</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="282"/>
        <source>diga url</source>
        <translation>Diga-URL</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="283"/>
        <source>diga user</source>
        <translation>Diga-Benutzer</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="284"/>
        <source>diga password</source>
        <translation>Diga-Passwort</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="285"/>
        <location filename="../options/optionsform.cpp" line="297"/>
        <location filename="../options/optionsform.cpp" line="298"/>
        <source>author</source>
        <translation>Autor</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="286"/>
        <source>diga author</source>
        <translation>Diga-Autor</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="287"/>
        <source>id</source>
        <translation>ID</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="288"/>
        <source>diga id</source>
        <translation>Diga-ID</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="289"/>
        <source>Story</source>
        <translation>Story</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="290"/>
        <location filename="../options/optionsform.cpp" line="291"/>
        <location filename="../options/optionsform.cpp" line="292"/>
        <source>Cloud Destination</source>
        <translation>Cloud-Ziel</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="293"/>
        <location filename="../options/optionsform.cpp" line="294"/>
        <source>FTP Destination</source>
        <translation>FTP-Ziel</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="302"/>
        <source>Enable UPNP network tools</source>
        <translation>UPnP-Netzwerkwerkzeuge aktivieren</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="304"/>
        <source>For Port-forward Set and Test.&lt;br&gt;Not all routers support UPNP by default, make sure it is &lt;b&gt;also&lt;/b&gt; enabled in your router at least for this computer.</source>
        <translation>Zum Einrichten und Testen der Portweiterleitung.&lt;br&gt;Nicht alle Router unterstützen UPnP von Haus aus; achten Sie darauf, dass es &lt;b&gt;auch&lt;/b&gt; im Router zumindest für diesen Computer aktiviert ist.</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="307"/>
        <source>IP echo service</source>
        <translation>IP-Echo-Dienst</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="309"/>
        <source>Web service that tells the public address (host, or http address answering /ip); empty: not asked</source>
        <translation>Webdienst, der die öffentliche Adresse nennt (Host oder http-Adresse, die /ip beantwortet); leer: wird nicht gefragt</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="314"/>
        <location filename="../options/optionsform.cpp" line="315"/>
        <source>instance name</source>
        <translation>Instanzname</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="316"/>
        <source>Show instance name as Window title</source>
        <translation>Instanzname als Fenstertitel zeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="317"/>
        <source>Show instance name as Group Tag</source>
        <translation>Instanzname als Gruppenmarke zeigen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="318"/>
        <source>Tag color selector</source>
        <translation>Farbauswahl der Marke</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="319"/>
        <source>grey</source>
        <translation>grau</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="320"/>
        <source>orange</source>
        <translation>orange</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="321"/>
        <source>skin pink</source>
        <translation>hautrosa</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="322"/>
        <source>yellow</source>
        <translation>gelb</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="323"/>
        <source>dark pink</source>
        <translation>dunkelrosa</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="324"/>
        <source>old pink</source>
        <translation>altrosa</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="325"/>
        <source>red</source>
        <translation>rot</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="326"/>
        <source>light blue</source>
        <translation>hellblau</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="327"/>
        <source>mid blue</source>
        <translation>mittelblau</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="328"/>
        <source>dark blue</source>
        <translation>dunkelblau</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="329"/>
        <source>ligth green</source>
        <translation>hellgrün</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="330"/>
        <source>mid green</source>
        <translation>mittelgrün</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="331"/>
        <source>dark green</source>
        <translation>dunkelgrün</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="332"/>
        <source>Snap to Grid on Move</source>
        <translation>Beim Verschieben am Raster einrasten</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="333"/>
        <location filename="../options/optionsform.cpp" line="334"/>
        <source>Max Number of columns</source>
        <translation>Höchstzahl der Spalten</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="335"/>
        <location filename="../options/optionsform.cpp" line="336"/>
        <source>Ember+ port</source>
        <translation>Ember+-Port</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="337"/>
        <source>Test Reachability</source>
        <translation>Erreichbarkeit testen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="338"/>
        <source>Brenva MX</source>
        <translation>Brenva MX</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="339"/>
        <source>Connect to MX on this PC</source>
        <translation>Mit MX auf diesem PC verbinden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="340"/>
        <location filename="../options/optionsform.cpp" line="341"/>
        <location filename="../options/optionsform.cpp" line="342"/>
        <source>Connect to Remote MX on :</source>
        <translation>Mit entferntem MX verbinden unter :</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="343"/>
        <source>192.0.2.10 or mx.example.org/mixer</source>
        <translation>192.0.2.10 oder mx.example.org/mixer</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="346"/>
        <source>Notes</source>
        <translation>Notizen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="347"/>
        <location filename="../options/optionsform.cpp" line="348"/>
        <source>Font Size (px)</source>
        <translation>Schriftgröße (px)</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="349"/>
        <source>Prompter</source>
        <translation>Prompter</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="350"/>
        <location filename="../options/optionsform.cpp" line="351"/>
        <source>Max Speed</source>
        <translation>Höchstgeschwindigkeit</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="352"/>
        <location filename="../options/optionsform.cpp" line="355"/>
        <source>Soundbites</source>
        <translation>Soundbites</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="353"/>
        <location filename="../options/optionsform.cpp" line="354"/>
        <source>Nr Column</source>
        <translation>Spaltenzahl</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="354"/>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="356"/>
        <source>Button</source>
        <translation>Taste</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="357"/>
        <source>Add Button</source>
        <translation>Taste hinzufügen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="358"/>
        <location filename="../options/optionsform.cpp" line="359"/>
        <source>Move Button Left</source>
        <translation>Taste nach links</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="360"/>
        <location filename="../options/optionsform.cpp" line="361"/>
        <source>Move Button right</source>
        <translation>Taste nach rechts</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="362"/>
        <location filename="../options/optionsform.cpp" line="363"/>
        <source>Remove Button</source>
        <translation>Taste entfernen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="364"/>
        <location filename="../options/optionsform.cpp" line="365"/>
        <location filename="../options/optionsform.cpp" line="366"/>
        <source>Sound File</source>
        <translation>Tondatei</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="367"/>
        <location filename="../options/optionsform.cpp" line="368"/>
        <source>Alias</source>
        <translation>Alias</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="369"/>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="393"/>
        <location filename="../options/optionsform.cpp" line="408"/>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="393"/>
        <source>at 1 second loss</source>
        <translation>bei 1 Sekunde Ausfall</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="394"/>
        <source>at 2 seconds</source>
        <translation>bei 2 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="394"/>
        <source>at 3 seconds</source>
        <translation>bei 3 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="395"/>
        <source>at 4 seconds</source>
        <translation>bei 4 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="395"/>
        <source>at 5 seconds</source>
        <translation>bei 5 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="397"/>
        <source>OFF</source>
        <translation>AUS</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="397"/>
        <source>CALLS</source>
        <translation>ANRUFE</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="398"/>
        <source>EVENTS</source>
        <translation>EREIGNISSE</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="398"/>
        <source>DETAILED</source>
        <translation>AUSFÜHRLICH</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="400"/>
        <source>per Session</source>
        <translation>pro Sitzung</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="400"/>
        <source>per Day</source>
        <translation>pro Tag</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="401"/>
        <source>per 2 Days</source>
        <translation>pro 2 Tage</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="401"/>
        <source>per Week</source>
        <translation>pro Woche</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="402"/>
        <source>per Month</source>
        <translation>pro Monat</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="402"/>
        <source>per Year</source>
        <translation>pro Jahr</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="403"/>
        <source>Indefinitly</source>
        <translation>Unbegrenzt</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="405"/>
        <source>Linear</source>
        <translation>Linear</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="405"/>
        <source>Log</source>
        <translation>Logarithmisch</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="406"/>
        <source>dB Log</source>
        <translation>dB-logarithmisch</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="408"/>
        <source>1 second</source>
        <translation>1 Sekunde</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="409"/>
        <source>2 seconds</source>
        <translation>2 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="409"/>
        <source>3 seconds</source>
        <translation>3 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="410"/>
        <source>4 seconds</source>
        <translation>4 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="410"/>
        <source>5 seconds</source>
        <translation>5 Sekunden</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="419"/>
        <source>Config</source>
        <translation>Konfiguration</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="420"/>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="421"/>
        <source>SIP</source>
        <translation>SIP</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="422"/>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="423"/>
        <source>Network</source>
        <translation>Netzwerk</translation>
    </message>
    <message>
        <location filename="../options/optionsform.cpp" line="425"/>
        <source>Live Pages</source>
        <translation>Live-Seiten</translation>
    </message>
    <message>
        <location filename="../options/provisioningfetch.cpp" line="36"/>
        <source>No provisioning source is set</source>
        <translation>Keine Provisionierungsquelle eingestellt</translation>
    </message>
    <message>
        <location filename="../options/provisioningfetch.cpp" line="42"/>
        <source>The provisioning source is not an https address</source>
        <translation>Die Provisionierungsquelle ist keine https-Adresse</translation>
    </message>
    <message>
        <location filename="../options/provisioningfetch.cpp" line="68"/>
        <source>The provisioning answer is too large or took too long</source>
        <translation>Die Provisionierungsantwort ist zu groß oder kam zu spät</translation>
    </message>
    <message>
        <location filename="../options/provisioningfetch.cpp" line="77"/>
        <source>The provisioning source answered %1</source>
        <translation>Die Provisionierungsquelle antwortete %1</translation>
    </message>
</context>
<context>
    <name>OptionsForm</name>
    <message>
        <location filename="../options/optionsform.cpp" line="1128"/>
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
</context>
<context>
    <name>Player</name>
    <message>
        <location filename="../media/player/player.cpp" line="483"/>
        <source>Sound File Player</source>
        <translation>Tondatei-Player</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="484"/>
        <source>Sort List..</source>
        <translation>Liste sortieren..</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="485"/>
        <source>Play Mode..</source>
        <translation>Wiedergabemodus..</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="486"/>
        <source>by Size</source>
        <translation>nach Größe</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="487"/>
        <source>by Date</source>
        <translation>nach Datum</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="488"/>
        <source>Reversed</source>
        <translation>Umgekehrt</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="489"/>
        <source>Double click</source>
        <translation>Doppelklick</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="490"/>
        <source>Play - Stop</source>
        <translation>Start - Stopp</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="491"/>
        <source>Play on Hit</source>
        <translation>Start bei Klick</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="492"/>
        <source>Loop - Stop</source>
        <translation>Schleife - Stopp</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="493"/>
        <source>Set:</source>
        <translation>Setzen:</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="494"/>
        <source>Set Alias</source>
        <translation>Alias setzen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="495"/>
        <source>Set Shortkey</source>
        <translation>Tastenkürzel setzen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="496"/>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="498"/>
        <location filename="../media/player/player.cpp" line="499"/>
        <source>Add Folder, Drive or Cloud</source>
        <translation>Ordner, Laufwerk oder Cloud hinzufügen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="500"/>
        <location filename="../media/player/player.cpp" line="501"/>
        <source>Remove Container</source>
        <translation>Container entfernen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="502"/>
        <source>Favorite</source>
        <translation>Favoriten</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="503"/>
        <source>Containers</source>
        <translation>Container</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="504"/>
        <source>Favorite Containers list</source>
        <translation>Liste der Favoriten-Container</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="505"/>
        <source>Sort List ...</source>
        <translation>Liste sortieren ...</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="506"/>
        <source>Sorting options</source>
        <translation>Sortieroptionen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="507"/>
        <source>Play mode ...</source>
        <translation>Wiedergabemodus ...</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="508"/>
        <source>File playing options</source>
        <translation>Optionen für die Dateiwiedergabe</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="509"/>
        <source>Sound Files</source>
        <translation>Tondateien</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="510"/>
        <source>Sound File list</source>
        <translation>Tondateiliste</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="511"/>
        <location filename="../media/player/player.cpp" line="512"/>
        <source>Add to Pinned list</source>
        <translation>Zur Liste der angehefteten Dateien hinzufügen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="513"/>
        <source>Pinned Files</source>
        <translation>Angeheftete Dateien</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="514"/>
        <location filename="../media/player/player.cpp" line="515"/>
        <source>Remove from Pinned list</source>
        <translation>Aus der Liste der angehefteten Dateien entfernen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="516"/>
        <source>Pinned File list</source>
        <translation>Liste der angehefteten Dateien</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="518"/>
        <source>Mic Mute</source>
        <translation>Mikrofon stumm</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="519"/>
        <source>Switch Mic Mute On/Off : Only the file is heard</source>
        <translation>Mikrofon stumm ein/aus: Nur die Datei ist zu hören</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="520"/>
        <source>Switch Mic Mute On Off</source>
        <translation>Mikrofon stumm ein aus</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="521"/>
        <source>Monitor</source>
        <translation>Abhören</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="522"/>
        <source>Switch Monitor On/Off</source>
        <translation>Abhören ein/aus</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="523"/>
        <location filename="../media/player/player.cpp" line="525"/>
        <source>Play level</source>
        <translation>Wiedergabepegel</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="526"/>
        <location filename="../media/player/player.cpp" line="527"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="528"/>
        <location filename="../media/player/player.cpp" line="529"/>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="657"/>
        <source>Add a wav file container</source>
        <translation>WAV-Dateicontainer hinzufügen</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="1137"/>
        <source>Play level
%1 dB</source>
        <translation>Wiedergabepegel
%1 dB</translation>
    </message>
    <message>
        <location filename="../media/player/player.cpp" line="1148"/>
        <source>%1 dB</source>
        <translation>%1 dB</translation>
    </message>
</context>
<context>
    <name>ProvisioningApplier</name>
    <message>
        <location filename="../../settings/provisioning.cpp" line="298"/>
        <source>Error: Please contact your support. Your config could not be loaded.</source>
        <translation>Fehler: Bitte wenden Sie sich an Ihren Support. Ihre Konfiguration konnte nicht geladen werden.</translation>
    </message>
</context>
<context>
    <name>QWizardPage</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="90"/>
        <source>RTP streaming Client setup</source>
        <translation>RTP-Streaming-Client einrichten</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="95"/>
        <source>RTP streaming Server setup</source>
        <translation>RTP-Streaming-Server einrichten</translation>
    </message>
</context>
<context>
    <name>QualityWidget</name>
    <message>
        <location filename="../live/qualitywidget.cpp" line="25"/>
        <source>1 m</source>
        <translation>1 min</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="25"/>
        <source>1 Minute</source>
        <translation>1 Minute</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="26"/>
        <source>12 m</source>
        <translation>12 min</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="26"/>
        <source>12 Minutes</source>
        <translation>12 Minuten</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="27"/>
        <source>1 h</source>
        <translation>1 h</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="27"/>
        <source>1 Hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="28"/>
        <source>12 h</source>
        <translation>12 h</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="28"/>
        <source>12 Hours</source>
        <translation>12 Stunden</translation>
    </message>
    <message>
        <location filename="../live/qualitywidget.cpp" line="84"/>
        <source>Full Circle Period</source>
        <translation>Dauer eines Umlaufs</translation>
    </message>
</context>
<context>
    <name>Redial</name>
    <message>
        <location filename="../../phonebook/redial.cpp" line="17"/>
        <source>Redial</source>
        <translation>Wahlwiederholung</translation>
    </message>
    <message>
        <location filename="../../phonebook/redial.cpp" line="22"/>
        <source>Redialing in xxx seconds...</source>
        <translation>Wahlwiederholung in xxx Sekunden...</translation>
    </message>
    <message>
        <location filename="../../phonebook/redial.cpp" line="68"/>
        <source>Redialing in %1 seconds...</source>
        <translation>Wahlwiederholung in %1 Sekunden...</translation>
    </message>
    <message>
        <location filename="../../phonebook/redial.cpp" line="82"/>
        <source>Number of tries left : %1
Calling:%2</source>
        <translation>Verbleibende Versuche : %1
Anruf an:%2</translation>
    </message>
</context>
<context>
    <name>RtpClientConclusionPage</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="436"/>
        <source>All set to connect to another BRENVA or Audio over IP codec</source>
        <translation>Bereit zur Verbindung mit einem anderen BRENVA oder Audio-over-IP-Codec</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="441"/>
        <source>This RTP client is all set to</source>
        <translation>Dieser RTP-Client ist bereit,</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="442"/>
        <source>connect to:</source>
        <translation>sich zu verbinden mit:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="461"/>
        <source>- Audio from &lt;b&gt;%1&lt;/b&gt; will be streamed out and the return audio will be heard on &lt;b&gt;%2&lt;/b&gt;</source>
        <translation>- Audio von &lt;b&gt;%1&lt;/b&gt; wird gesendet, und das Rückaudio ist auf &lt;b&gt;%2&lt;/b&gt; zu hören</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="463"/>
        <source>Station &lt;b&gt;%1&lt;/b&gt;&lt;br&gt;with Address &lt;b&gt;%2&lt;/b&gt;&lt;br&gt;using port &lt;b&gt;%3&lt;/b&gt;</source>
        <translation>Station &lt;b&gt;%1&lt;/b&gt;&lt;br&gt;mit Adresse &lt;b&gt;%2&lt;/b&gt;&lt;br&gt;über Port &lt;b&gt;%3&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="467"/>
        <source>- The Codec is set to the most commonly used &lt;b&gt;%1&lt;/b&gt;, you can always choose a different codec at the Station&apos;s setting, just click on the Stations name and press Edit in the Stationlist dialog</source>
        <translation>- Der Codec ist auf das meistverwendete &lt;b&gt;%1&lt;/b&gt; eingestellt; Sie können jederzeit in den Einstellungen der Station einen anderen Codec wählen: Stationsnamen anklicken und in der Stationsliste Bearbeiten drücken</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="470"/>
        <source>for speech AAC-HE</source>
        <translation>für Sprache AAC-HE</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="471"/>
        <source>for music AAC-LC</source>
        <translation>für Musik AAC-LC</translation>
    </message>
</context>
<context>
    <name>RtpClientPageCodec</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="341"/>
        <source>Audio quality selection</source>
        <translation>Wahl der Audioqualität</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="343"/>
        <source>What kind of Audio do you want to send ?&lt;br&gt;</source>
        <translation>Welche Art von Audio möchten Sie senden?&lt;br&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="344"/>
        <source>Music

Sending high quality stereo audio</source>
        <translation>Musik

Stereo-Audio hoher Qualität senden</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="345"/>
        <source>Speech

Sending lower quality mono audio</source>
        <translation>Sprache

Mono-Audio geringerer Qualität senden</translation>
    </message>
</context>
<context>
    <name>RtpClientPageIpPort</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="302"/>
        <source>Connects to another BRENVA or Audio over IP codec devices.&lt;br&gt;You will need the internet address and port number of that station.</source>
        <translation>Verbindet sich mit anderen BRENVA- oder Audio-over-IP-Codec-Geräten.&lt;br&gt;Sie brauchen die Internetadresse und die Portnummer dieser Station.</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="306"/>
        <source>Destination Address:</source>
        <translation>Zieladresse:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="307"/>
        <source>Global Internet IP address or URL of the Station you want to connect to&lt;br&gt;like 201.34.56.22 or </source>
        <translation>Globale Internet-IP-Adresse oder URL der Station, mit der Sie sich verbinden möchten&lt;br&gt;etwa 201.34.56.22 oder </translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="311"/>
        <source>Destination Port:</source>
        <translation>Zielport:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="313"/>
        <source>Internet data Port number of that Station to stream the audio to&lt;br&gt;like 5020</source>
        <translation>Internet-Datenport dieser Station, an den das Audio gesendet wird&lt;br&gt;etwa 5020</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="323"/>
        <source>The Destination Address is not correct</source>
        <translation>Die Zieladresse ist nicht korrekt</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="327"/>
        <source>The Destination Port is not correct</source>
        <translation>Der Zielport ist nicht korrekt</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="332"/>
        <source>The Destination Address is too long</source>
        <translation>Die Zieladresse ist zu lang</translation>
    </message>
</context>
<context>
    <name>RtpServerCheckUPNP</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="477"/>
        <source>Universal Plug and Play (UPnP) Check</source>
        <translation>Prüfung von Universal Plug and Play (UPnP)</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="479"/>
        <source>The wizard can help you better if it can communicate with your router.&lt;br&gt;This is done with UPNP, but permission has to be set manually :</source>
        <translation>Der Assistent hilft Ihnen besser, wenn er mit Ihrem Router sprechen kann.&lt;br&gt;Das geschieht über UPnP, die Erlaubnis muss aber von Hand gesetzt werden :</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="484"/>
        <source>Enable UPNP usage in Options</source>
        <translation>UPnP-Nutzung in den Optionen aktivieren</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="486"/>
        <source>If you choose not to use UPNP &lt;br&gt;you need at some point add a port-forwarding rule in your router yourself</source>
        <translation>Wenn Sie UPnP nicht nutzen, &lt;br&gt;müssen Sie irgendwann selbst eine Portweiterleitung im Router einrichten</translation>
    </message>
</context>
<context>
    <name>RtpServerConclusionPage</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="586"/>
        <source>All set to receive Connections</source>
        <translation>Bereit für eingehende Verbindungen</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="592"/>
        <source>Any RTP Client can now</source>
        <translation>Jeder RTP-Client kann nun</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="593"/>
        <source>connect to:</source>
        <translation>sich zu verbinden mit:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="598"/>
        <source>Rightclick to copy</source>
        <translation>Rechtsklick zum Kopieren</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="600"/>
        <location filename="../../phonebook/connectionwizard.cpp" line="658"/>
        <source>Test Reachable</source>
        <translation>Erreichbarkeit testen</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="601"/>
        <source>Testing if BRENVA is reachable from outside on this data port</source>
        <translation>Prüft, ob BRENVA von außen über diesen Datenport erreichbar ist</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="611"/>
        <source>What is my address?</source>
        <translation>Wie lautet meine Adresse?</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="630"/>
        <source>this Station &lt;b&gt;%1&lt;/b&gt;&lt;br&gt;on Address:</source>
        <translation>diese Station &lt;b&gt;%1&lt;/b&gt;&lt;br&gt;unter der Adresse:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="635"/>
        <source>- Received Audio can be heard on &lt;b&gt;%2&lt;/b&gt; and the audio from &lt;b&gt;%1&lt;/b&gt; will be streamed out</source>
        <translation>- Empfangenes Audio ist auf &lt;b&gt;%2&lt;/b&gt; zu hören, und das Audio von &lt;b&gt;%1&lt;/b&gt; wird gesendet</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="638"/>
        <source>- The return stream audio Codec is set to %1, you can always choose a different codec at the Station&apos;s setting, just click on the Stations name and press Edit in the Stationlist dialog</source>
        <translation>- Der Audio-Codec des Rückkanals ist %1; Sie können jederzeit in den Einstellungen der Station einen anderen Codec wählen: Stationsnamen anklicken und in der Stationsliste Bearbeiten drücken</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="640"/>
        <source>&lt;b&gt;G722&lt;/b&gt; for TOLMO Lite</source>
        <translation>&lt;b&gt;G722&lt;/b&gt; für TOLMO Lite</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="640"/>
        <source>the most commonly used &lt;b&gt;AAC-LC&lt;/b&gt;</source>
        <translation>das meistverwendete &lt;b&gt;AAC-LC&lt;/b&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="647"/>
        <source>- You have to inquire your global ip address to distribute to your clients</source>
        <translation>- Sie müssen Ihre globale IP-Adresse ermitteln, um sie an Ihre Clients weiterzugeben</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="649"/>
        <source>&lt;br&gt;and portforward the port in your router: </source>
        <translation>&lt;br&gt;und den Port in Ihrem Router weiterleiten: </translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="651"/>
        <source>How To</source>
        <translation>Anleitung</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="653"/>
        <source>&lt;br&gt;and portforward the port in your router.</source>
        <translation>&lt;br&gt;und den Port in Ihrem Router weiterleiten.</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="660"/>
        <source> on %1(a) and %2(v)</source>
        <translation> auf %1(a) und %2(v)</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="662"/>
        <source>- You can copy your Station Address above to distribute to your clients</source>
        <translation>- Sie können die Stationsadresse oben kopieren und an Ihre Clients weitergeben</translation>
    </message>
</context>
<context>
    <name>RtpServerPageCodec</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="551"/>
        <source>Determine the return stream audio codec</source>
        <translation>Audio-Codec des Rückkanals festlegen</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="553"/>
        <source>Which Clients will be connecting to this Server ?&lt;br&gt;</source>
        <translation>Welche Clients verbinden sich mit diesem Server?&lt;br&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="555"/>
        <source>All QIRA products

capable of high quality codecs</source>
        <translation>Alle QIRA-Produkte

mit Codecs hoher Qualität</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="556"/>
        <source>TOLMO Lite

or QIRA Subscribe BASE</source>
        <translation>TOLMO Lite

oder QIRA Subscribe BASE</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="560"/>
        <source>The Lite versions can only receive a low quality codec</source>
        <translation>Die Lite-Versionen können nur einen Codec geringer Qualität empfangen</translation>
    </message>
</context>
<context>
    <name>RtpServerPageJitter</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="568"/>
        <source>Minimizing drop outs</source>
        <translation>Aussetzer vermeiden</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="570"/>
        <source>How do most Clients Connect to this Server ?&lt;br&gt;</source>
        <translation>Wie verbinden sich die meisten Clients mit diesem Server?&lt;br&gt;</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="571"/>
        <source>Through Wired line or High Speed mobile 5G Internet</source>
        <translation>Über Kabel oder schnelles mobiles 5G-Internet</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="572"/>
        <source>Through Mobile Internet (3G/4G/LTE)</source>
        <translation>Über mobiles Internet (3G/4G/LTE)</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="576"/>
        <source>On Mobile internet the audio data is not send in an evenly distributed speed.&lt;br&gt;BRENVA can compensate this by increasing the Jitterbuffer.</source>
        <translation>Im mobilen Internet kommen die Audiodaten nicht gleichmäßig an.&lt;br&gt;BRENVA kann das durch einen größeren Jitterpuffer ausgleichen.</translation>
    </message>
</context>
<context>
    <name>RtpServerPagePort</name>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="500"/>
        <source>Handles incoming connections from all mobile QIRA products</source>
        <translation>Nimmt eingehende Verbindungen aller mobilen QIRA-Produkte an</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="503"/>
        <source>Receiving Port:</source>
        <translation>Empfangsport:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="505"/>
        <source>Internet data Port number to receive the audio stream, like 5020&lt;br&gt;&lt;i&gt;BRENVA&lt;/i&gt; will monitor this port for incoming connections</source>
        <translation>Internet-Datenport, auf dem der Audiostream empfangen wird, etwa 5020&lt;br&gt;&lt;i&gt;BRENVA&lt;/i&gt; überwacht diesen Port auf eingehende Verbindungen</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="508"/>
        <location filename="../../phonebook/connectionwizard.cpp" line="510"/>
        <source>Receiving Video:</source>
        <translation>Video empfangen:</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="513"/>
        <source>Enable for also receiving the video stream on a fixed second port ( audio port +2 )</source>
        <translation>Einschalten, um auch den Videostream auf einem festen zweiten Port zu empfangen (Audioport +2)</translation>
    </message>
    <message>
        <location filename="../../phonebook/connectionwizard.cpp" line="534"/>
        <source>The Receiving Port is not correct</source>
        <translation>Der Empfangsport ist nicht korrekt</translation>
    </message>
</context>
<context>
    <name>StudioWindow</name>
    <message>
        <location filename="../live/studiowindow.cpp" line="177"/>
        <location filename="../live/studiowindow_calls.cpp" line="262"/>
        <source>Recording OFF</source>
        <translation>Aufnahme AUS</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="262"/>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="276"/>
        <source>Warning Info</source>
        <translation>Warnhinweis</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="301"/>
        <source>No input</source>
        <translation>Kein Eingang</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="101"/>
        <source>Microphone on and transmit</source>
        <translation>Mikrofon an und senden</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="102"/>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="103"/>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="104"/>
        <location filename="../live/studiowindow_media.cpp" line="240"/>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="105"/>
        <source>Settings Menu</source>
        <translation>Einstellungsmenü</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="106"/>
        <source>Stream Info</source>
        <translation>Stream-Info</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="107"/>
        <source>Select a station...</source>
        <translation>Station wählen...</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="108"/>
        <source>Dail Pad</source>
        <translation>Wähltastatur</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="358"/>
        <location filename="../live/studiowindow.cpp" line="913"/>
        <location filename="../live/studiowindow_media.cpp" line="142"/>
        <source>Play from... press me</source>
        <translation>Abspielen von... hier drücken</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="359"/>
        <source>Open file for playing...</source>
        <translation>Datei zum Abspielen öffnen...</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="364"/>
        <source>Record to... press me</source>
        <translation>Aufnehmen nach... hier drücken</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="365"/>
        <location filename="../live/studiowindow_media.cpp" line="287"/>
        <source>Choose file to record to...</source>
        <translation>Datei für die Aufnahme wählen...</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="471"/>
        <source>Button Guard</source>
        <translation>Tastenschutz</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="471"/>
        <source>This will stop the Live Stream.

Disconnect ?</source>
        <translation>Damit endet der Live-Stream.

Trennen?</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="480"/>
        <source>This will stop the Application.

Proceed ?</source>
        <translation>Damit wird das Programm beendet.

Fortfahren?</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="498"/>
        <source>Pincode incorrect</source>
        <translation>PIN falsch</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="510"/>
        <source>Connect error</source>
        <translation>Verbindungsfehler</translation>
    </message>
    <message>
        <location filename="../live/studiowindow.cpp" line="564"/>
        <source>Mic error</source>
        <translation>Mikrofonfehler</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="58"/>
        <location filename="../live/studiowindow_calls.cpp" line="204"/>
        <source>Cancelled</source>
        <translation>Verworfen</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="81"/>
        <source>Tried to call </source>
        <translation>Angerufen: </translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="98"/>
        <source>Connection closed</source>
        <translation>Verbindung geschlossen</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="117"/>
        <location filename="../live/studiowindow_calls.cpp" line="310"/>
        <source>Connecting</source>
        <translation>Verbinde</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="121"/>
        <source>Wrong user name or password.</source>
        <translation>Falscher Benutzername oder falsches Passwort.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="145"/>
        <source>No answer</source>
        <translation>Keine Antwort</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="150"/>
        <source>Calling: </source>
        <translation>Anruf an: </translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="156"/>
        <source>Can not connect to:
</source>
        <translation>Verbindung nicht möglich zu:
</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="162"/>
        <source>
But that user is not online.</source>
        <translation>
Dieser Benutzer ist aber nicht online.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="165"/>
        <source>
But that user cancelled the call.</source>
        <translation>
Dieser Benutzer hat den Anruf aber abgebrochen.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="168"/>
        <source>
But that user is busy.</source>
        <translation>
Dieser Benutzer ist aber besetzt.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="171"/>
        <source>
But that user refused the requested format.</source>
        <translation>
Dieser Benutzer hat das angeforderte Format aber abgelehnt.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="174"/>
        <source>
But that user does not seem to exist.</source>
        <translation>
Diesen Benutzer scheint es aber nicht zu geben.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="182"/>
        <source>Call refused by SIP server.
Maybe you&apos;re not registered ?</source>
        <translation>Anruf vom SIP-Server abgelehnt.
Sind Sie vielleicht nicht angemeldet?</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="186"/>
        <source>Malformed response received.</source>
        <translation>Fehlerhafte Antwort empfangen.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="190"/>
        <source>SIP Server down.</source>
        <translation>SIP-Server nicht erreichbar.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="199"/>
        <source>Answering Call</source>
        <translation>Anruf wird angenommen</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="203"/>
        <source>Time out.
No input stream anymore.</source>
        <translation>Zeitüberschreitung.
Kein Eingangsstream mehr.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="234"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="242"/>
        <source>! No Audio clock from Audioinput !
Check Digital Input</source>
        <translation>! Kein Audiotakt vom Audioeingang !
Digitaleingang prüfen</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="247"/>
        <source>Set Sending UDP</source>
        <translation>UDP-Senden eingestellt</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="250"/>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="253"/>
        <location filename="../live/studiowindow_calls.cpp" line="315"/>
        <source>Receiving UDP</source>
        <translation>UDP-Empfang</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="256"/>
        <source>Message</source>
        <translation>Nachricht</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="256"/>
        <source>Incoming call from: </source>
        <translation>Eingehender Anruf von: </translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="259"/>
        <source>Recording ON</source>
        <translation>Aufnahme EIN</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="265"/>
        <source>Play ON</source>
        <translation>Wiedergabe EIN</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="268"/>
        <source>Play OFF</source>
        <translation>Wiedergabe AUS</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="289"/>
        <source>SIP Server not known,</source>
        <translation>SIP-Server unbekannt,</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="294"/>
        <source>Can not register.
Maybe username or password wrong ?</source>
        <translation>Anmeldung nicht möglich.
Benutzername oder Passwort falsch?</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_calls.cpp" line="314"/>
        <source>Connected to</source>
        <translation>Verbunden mit</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="129"/>
        <source>Open file for playing</source>
        <translation>Datei zum Abspielen öffnen</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="130"/>
        <source>All supported files (*.wav *.bwf *.lpl);;Audio files (*.wav *.bwf);;Playlist (*.lpl)</source>
        <translation>Alle unterstützten Dateien (*.wav *.bwf *.lpl);;Audiodateien (*.wav *.bwf);;Wiedergabeliste (*.lpl)</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="165"/>
        <source>Can not load playlist</source>
        <translation>Wiedergabeliste kann nicht geladen werden</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="166"/>
        <source>Maybe a referred file doesn&apos;t exist?</source>
        <translation>Vielleicht fehlt eine darin genannte Datei?</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="168"/>
        <source>Can not load file</source>
        <translation>Datei kann nicht geladen werden</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="169"/>
        <source>Only 16, 24 or 32-bit files allowed.</source>
        <translation>Nur Dateien mit 16, 24 oder 32 Bit sind erlaubt.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="216"/>
        <source>not kept</source>
        <translation>nicht behalten</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="219"/>
        <source>The last recording was two seconds or less and was not kept.</source>
        <translation>Die letzte Aufnahme dauerte zwei Sekunden oder weniger und wurde nicht behalten.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="241"/>
        <source>Nothing is being recorded yet: the mic is off and there is no call.
The recording starts when you switch the mic on or a call comes in.</source>
        <translation>Noch wird nichts aufgenommen: das Mikrofon ist aus und es gibt keinen Anruf.
Die Aufnahme beginnt, wenn Sie das Mikrofon einschalten oder ein Anruf kommt.</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="287"/>
        <source>Project Name</source>
        <translation>Projektname</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="288"/>
        <source>Construct a name for your new recordings:</source>
        <translation>Bilden Sie einen Namen für Ihre neuen Aufnahmen:</translation>
    </message>
    <message>
        <location filename="../live/studiowindow_media.cpp" line="263"/>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
</context>
<context>
    <name>ToolWindows</name>
    <message>
        <location filename="../tools/toolwindows.cpp" line="240"/>
        <source>Show SIP Message</source>
        <translation>SIP-Nachricht anzeigen</translation>
    </message>
</context>
<context>
    <name>UPnPRouter</name>
    <message>
        <location filename="../../controller/net/upnprouter.cpp" line="140"/>
        <source>&lt;i&gt;no answer from the router&lt;/i&gt;</source>
        <translation>&lt;i&gt;keine Antwort vom Router&lt;/i&gt;</translation>
    </message>
    <message>
        <location filename="../../controller/net/upnprouter.cpp" line="144"/>
        <source>UPnP</source>
        <translation>UPnP</translation>
    </message>
    <message>
        <location filename="../../controller/net/upnprouter.cpp" line="145"/>
        <source>&lt;b&gt;Unable to add Port-Forwarding:&lt;/b&gt;&lt;br&gt;&lt;br&gt;%1&lt;br&gt;&lt;br&gt;You can try setting the &lt;a href=&quot;https://www.brenva.example/help/port-forwarding&quot;&gt;port-forward rule&lt;/a&gt; yourself in &lt;a href=&quot;http://%2/&quot;&gt;your router&lt;/a&gt;</source>
        <translation>&lt;b&gt;Portweiterleitung kann nicht hinzugefügt werden:&lt;/b&gt;&lt;br&gt;&lt;br&gt;%1&lt;br&gt;&lt;br&gt;Sie können die &lt;a href=&quot;https://www.brenva.example/help/port-forwarding&quot;&gt;Weiterleitungsregel&lt;/a&gt; selbst in &lt;a href=&quot;http://%2/&quot;&gt;Ihrem Router&lt;/a&gt; einrichten</translation>
    </message>
</context>
<context>
    <name>UPnPio</name>
    <message>
        <location filename="../../controller/net/upnpio.cpp" line="90"/>
        <source>Cannot bind to UDP port: %1</source>
        <translation>UDP-Port kann nicht gebunden werden: %1</translation>
    </message>
    <message>
        <location filename="../../controller/net/upnpio.cpp" line="101"/>
        <source>Cannot bind %1 to UDP port: %2</source>
        <translation>%1 kann nicht an UDP-Port gebunden werden: %2</translation>
    </message>
    <message>
        <location filename="../../controller/net/upnpio.cpp" line="144"/>
        <source>UPnP Error: %1</source>
        <translation>UPnP-Fehler: %1</translation>
    </message>
    <message>
        <location filename="../../controller/net/upnpio.cpp" line="171"/>
        <source>Error Reading UDP Datagram: %1</source>
        <translation>Fehler beim Lesen eines UDP-Datagramms: %1</translation>
    </message>
    <message>
        <location filename="../../controller/net/upnpio.cpp" line="217"/>
        <source>No UPNP router response</source>
        <translation>Keine Antwort eines UPnP-Routers</translation>
    </message>
</context>
<context>
    <name>Upload</name>
    <message>
        <location filename="../media/upload/upload.cpp" line="202"/>
        <source>FTP</source>
        <translation>FTP</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="203"/>
        <source>file name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="204"/>
        <source>server</source>
        <translation>Server</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="205"/>
        <source>codec</source>
        <translation>Codec</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="206"/>
        <source>bitrate</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="207"/>
        <source>BWF file</source>
        <translation>BWF-Datei</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="208"/>
        <source>reporter</source>
        <translation>Reporter</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="209"/>
        <source>country</source>
        <translation>Land</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="210"/>
        <source>organisation</source>
        <translation>Organisation</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="211"/>
        <source>department</source>
        <translation>Abteilung</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="212"/>
        <source>description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="213"/>
        <location filename="../media/upload/upload.cpp" line="648"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="213"/>
        <location filename="../media/upload/upload.cpp" line="567"/>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="214"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="215"/>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="218"/>
        <location filename="../media/upload/upload.cpp" line="311"/>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="325"/>
        <source>Server %1 (cannot be read here)</source>
        <translation>Server %1 (hier nicht lesbar)</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="448"/>
        <source>The login of this server cannot be deciphered here: enter it again in the Options</source>
        <translation>Die Anmeldung dieses Servers kann hier nicht entschlüsselt werden: geben Sie sie in den Optionen neu ein</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="481"/>
        <location filename="../media/upload/upload.cpp" line="620"/>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="492"/>
        <source>no such file</source>
        <translation>Datei nicht vorhanden</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="496"/>
        <source>Connecting...</source>
        <translation>Verbinde...</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="512"/>
        <source>Can not create the file to transfer</source>
        <translation>Die zu übertragende Datei kann nicht angelegt werden</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="524"/>
        <location filename="../media/upload/upload.cpp" line="538"/>
        <source>Creating the file: </source>
        <translation>Datei wird angelegt: </translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="562"/>
        <source>Uploading: </source>
        <translation>Hochladen: </translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="580"/>
        <source>Upload ready: </source>
        <translation>Hochladen fertig: </translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="588"/>
        <source>FTP cancelled</source>
        <translation>FTP abgebrochen</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="594"/>
        <source>Can not connect</source>
        <translation>Verbindung nicht möglich</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="597"/>
        <source>Can not log in</source>
        <translation>Anmeldung nicht möglich</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="604"/>
        <source>Can not change to directory </source>
        <translation>Wechsel in das Verzeichnis nicht möglich: </translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="607"/>
        <source>FTP error</source>
        <translation>FTP-Fehler</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="620"/>
        <source>Error creating Video Audio part</source>
        <translation>Fehler beim Erstellen des Video-Audio-Teils</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="641"/>
        <source>FTP error: Cannot create/open the video file</source>
        <translation>FTP-Fehler: Die Videodatei kann nicht angelegt/geöffnet werden</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="406"/>
        <source>Only the play range is sent: %1 of %2</source>
        <translation>Nur der Wiedergabebereich wird gesendet: %1 von %2</translation>
    </message>
    <message>
        <location filename="../media/upload/upload.cpp" line="601"/>
        <source>The server did not take the file</source>
        <translation>Der Server hat die Datei nicht angenommen</translation>
    </message>
</context>
<context>
    <name>about</name>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="135"/>
        <source>About Info</source>
        <translation>Über</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="136"/>
        <source>Product Logo</source>
        <translation>Produktlogo</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="137"/>
        <source>Quendal Logo</source>
        <translation>Quendal-Logo</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="138"/>
        <source>Check for Update</source>
        <translation>Nach Aktualisierung suchen</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="139"/>
        <source>Update now...</source>
        <translation>Jetzt aktualisieren...</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="140"/>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="142"/>
        <source>&lt;b&gt;Brenva&lt;/b&gt; audio over IP codec&lt;br&gt;for live broadcasting</source>
        <translation>&lt;b&gt;Brenva&lt;/b&gt; Audio-over-IP-Codec&lt;br&gt;für Live-Sendungen</translation>
    </message>
    <message>
        <location filename="../tools/aboutwindow.cpp" line="143"/>
        <source>Qt %1</source>
        <translation>Qt %1</translation>
    </message>
</context>
<context>
    <name>addstation</name>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="98"/>
        <source>Force format</source>
        <translation>Format erzwingen</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="99"/>
        <source>Follow caller</source>
        <translation>Anrufer folgen</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="126"/>
        <location filename="../../phonebook/addstation.cpp" line="285"/>
        <source>Edit station</source>
        <translation>Station bearbeiten</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="161"/>
        <location filename="../../phonebook/addstation.cpp" line="749"/>
        <source>name</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="163"/>
        <source>protocol</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="165"/>
        <source>Use Dial Pad</source>
        <translation>Wähltastatur verwenden</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="166"/>
        <source>Redial On</source>
        <translation>Wahlwiederholung ein</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="167"/>
        <location filename="../../phonebook/addstation.cpp" line="484"/>
        <location filename="../../phonebook/addstation.cpp" line="750"/>
        <source>destination</source>
        <translation>Ziel</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="169"/>
        <source>stun</source>
        <translation>STUN</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="171"/>
        <location filename="../../phonebook/addstation.cpp" line="752"/>
        <source>title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="173"/>
        <source>user</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="175"/>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="176"/>
        <location filename="../../phonebook/addstation.cpp" line="756"/>
        <source>password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="179"/>
        <location filename="../../phonebook/addstation.cpp" line="754"/>
        <source>mount</source>
        <translation>Mountpoint</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="181"/>
        <source>answer format</source>
        <translation>Antwortformat</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="183"/>
        <location filename="../../phonebook/addstation.cpp" line="753"/>
        <source>description</source>
        <translation>Beschreibung</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="185"/>
        <source>format</source>
        <translation>Format</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="189"/>
        <source>Clear Mode</source>
        <translation>Clear Mode</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="190"/>
        <source>sample rate</source>
        <translation>Abtastrate</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="192"/>
        <source>bitrate</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="195"/>
        <source>frames</source>
        <translation>Frames</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="197"/>
        <source>jitter
buffer(ms)</source>
        <translation>Jitter-
puffer (ms)</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="200"/>
        <source>dynamic jitter
buffer(ms)</source>
        <translation>dynamischer Jitter-
puffer (ms)</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="203"/>
        <source>Talk Back mode ( Push to Talk )</source>
        <translation>Gegensprechmodus (Push to Talk)</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="204"/>
        <source>Auto Record on</source>
        <translation>Automatische Aufnahme ein</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="205"/>
        <source>VIDEO</source>
        <translation>VIDEO</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="243"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="248"/>
        <source>Port Reachability Test</source>
        <translation>Test der Port-Erreichbarkeit</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="250"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="265"/>
        <source>Add a station</source>
        <translation>Station hinzufügen</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="355"/>
        <source>Mono</source>
        <translation>Mono</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="357"/>
        <source>Stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="359"/>
        <source>%1-Channel</source>
        <translation>%1-Kanal</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="484"/>
        <source>source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="708"/>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="709"/>
        <source>The %1 is too long (%2 bytes, at most %3). Please shorten it; nothing was stored.</source>
        <translation>Der Wert %1 ist zu lang (%2 Bytes, höchstens %3). Bitte kürzen; es wurde nichts gespeichert.</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="751"/>
        <source>stun server</source>
        <translation>STUN-Server</translation>
    </message>
    <message>
        <location filename="../../phonebook/addstation.cpp" line="755"/>
        <source>user name</source>
        <translation>Benutzername</translation>
    </message>
</context>
<context>
    <name>asktocall</name>
    <message>
        <location filename="../live/callwarning.cpp" line="116"/>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <location filename="../live/callwarning.cpp" line="128"/>
        <location filename="../live/callwarning.cpp" line="139"/>
        <source>Call</source>
        <translation>Anrufen</translation>
    </message>
    <message>
        <location filename="../live/callwarning.cpp" line="129"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
</context>
<context>
    <name>callwarning</name>
    <message>
        <location filename="../live/callwarning.cpp" line="60"/>
        <source>Reject</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <location filename="../live/callwarning.cpp" line="62"/>
        <source>Ignore</source>
        <translation>Ignorieren</translation>
    </message>
    <message>
        <location filename="../live/callwarning.cpp" line="63"/>
        <source>Pickup call</source>
        <translation>Anruf annehmen</translation>
    </message>
</context>
<context>
    <name>chooseaudioio</name>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="374"/>
        <source>PulseAudio/PipeWire (shared)</source>
        <translation>PulseAudio/PipeWire (geteilt)</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="376"/>
        <source>ALSA (exclusive)</source>
        <translation>ALSA (exklusiv)</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="378"/>
        <source>JACK</source>
        <translation>JACK</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="380"/>
        <source>NDI</source>
        <translation>NDI</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="386"/>
        <source>Select audio I/O</source>
        <translation>Audio-E/A wählen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="387"/>
        <location filename="../options/chooseaudioio.cpp" line="388"/>
        <source>Audio driver type</source>
        <translation>Art des Audiotreibers</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="389"/>
        <source>Latency / buffer size</source>
        <translation>Latenz / Puffergröße</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="390"/>
        <location filename="../options/chooseaudioio.cpp" line="410"/>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="391"/>
        <location filename="../options/chooseaudioio.cpp" line="392"/>
        <source>Wasapi Latency</source>
        <translation>Wasapi-Latenz</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="393"/>
        <source>ms</source>
        <translation>ms</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="394"/>
        <source>Input FS = 44100 Hz </source>
        <translation>Eingangs-FS = 44100 Hz </translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="395"/>
        <source>Output FS = 44100 Hz </source>
        <translation>Ausgangs-FS = 44100 Hz </translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="396"/>
        <source>JACK server</source>
        <translation>JACK-Server</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="398"/>
        <source>ASIO
Control Panel</source>
        <translation>ASIO-
Systemsteuerung</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="399"/>
        <location filename="../options/chooseaudioio.cpp" line="401"/>
        <location filename="../options/chooseaudioio.cpp" line="403"/>
        <location filename="../options/chooseaudioio.cpp" line="642"/>
        <source>Input device</source>
        <translation>Eingabegerät</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="400"/>
        <location filename="../options/chooseaudioio.cpp" line="402"/>
        <location filename="../options/chooseaudioio.cpp" line="404"/>
        <source>audio input list</source>
        <translation>Liste der Audioeingänge</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="405"/>
        <source>Replace input audio with a test-tone</source>
        <translation>Eingangsaudio durch einen Testton ersetzen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="406"/>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="407"/>
        <source>100 Hz</source>
        <translation>100 Hz</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="408"/>
        <source>1 kHz</source>
        <translation>1 kHz</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="409"/>
        <source>Input channel for mono stream:</source>
        <translation>Eingangskanal für den Monostream:</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="63"/>
        <location filename="../options/chooseaudioio.cpp" line="411"/>
        <location filename="../options/chooseaudioio.cpp" line="422"/>
        <source>Left</source>
        <translation>Links</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="64"/>
        <location filename="../options/chooseaudioio.cpp" line="412"/>
        <location filename="../options/chooseaudioio.cpp" line="423"/>
        <source>Right</source>
        <translation>Rechts</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="413"/>
        <source>Left+Right</source>
        <translation>Links+Rechts</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="414"/>
        <location filename="../options/chooseaudioio.cpp" line="418"/>
        <location filename="../options/chooseaudioio.cpp" line="643"/>
        <source>Output device</source>
        <translation>Ausgabegerät</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="415"/>
        <location filename="../options/chooseaudioio.cpp" line="417"/>
        <location filename="../options/chooseaudioio.cpp" line="419"/>
        <source>audio output list</source>
        <translation>Liste der Audioausgänge</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="416"/>
        <source>Output Device</source>
        <translation>Ausgabegerät</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="420"/>
        <source>Output channel:</source>
        <translation>Ausgangskanal:</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="421"/>
        <source>Both</source>
        <translation>Beide</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="424"/>
        <source>uMi settings</source>
        <translation>uMi-Einstellungen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="425"/>
        <source>uMi Control</source>
        <translation>uMi Control</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="426"/>
        <source>Open uMi Controller App</source>
        <translation>uMi-Steuerprogramm öffnen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="427"/>
        <source>DEDU settings</source>
        <translation>DEDU-Einstellungen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="428"/>
        <source>DEDU-D Control</source>
        <translation>DEDU-D Control</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="429"/>
        <source>Open Dedu-D Controller app</source>
        <translation>DEDU-D-Steuerprogramm öffnen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="430"/>
        <location filename="../options/chooseaudioio.cpp" line="431"/>
        <source>Test Mic to Headphones</source>
        <translation>Mikrofon auf Kopfhörer testen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="432"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="433"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="903"/>
        <source>! Input FS = %1 Hz</source>
        <translation>! Eingangs-FS = %1 Hz</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="905"/>
        <source>! Output FS = %1 Hz</source>
        <translation>! Ausgangs-FS = %1 Hz</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="915"/>
        <source>Samplerates not Equal</source>
        <translation>Abtastraten ungleich</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="916"/>
        <source>For Wasapi Shared, samplerates of input and output have to be the same !</source>
        <translation>Für Wasapi (geteilt) müssen die Abtastraten von Ein- und Ausgang gleich sein!</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1083"/>
        <source>disabled</source>
        <translation>deaktiviert</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1084"/>
        <source>removed</source>
        <translation>entfernt</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1085"/>
        <source>unplugged</source>
        <translation>ausgesteckt</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1089"/>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1094"/>
        <source>device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1097"/>
        <source>input</source>
        <translation>Eingang</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1100"/>
        <source>output</source>
        <translation>Ausgang</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="1105"/>
        <source>Your currently selected audio %1 is %2:
%3</source>
        <translation>Ihr gewählter Audio-%1 ist %2:
%3</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="64"/>
        <source>Mono</source>
        <translation>Mono</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="76"/>
        <source>%1-Channel</source>
        <translation>%1-Kanal</translation>
    </message>
    <message>
        <location filename="../options/chooseaudioio.cpp" line="397"/>
        <source>Choose a JACK server above: its inputs and outputs are then listed here.</source>
        <translation>Wählen Sie oben einen JACK-Server: Seine Ein- und Ausgänge werden dann hier aufgeführt.</translation>
    </message>
</context>
<context>
    <name>choosename</name>
    <message>
        <location filename="../tools/choosename.cpp" line="158"/>
        <source>Project name</source>
        <translation>Projektname</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="159"/>
        <location filename="../tools/choosename.cpp" line="162"/>
        <source>Automated Begin</source>
        <translation>Automatischer Anfang</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="160"/>
        <location filename="../tools/choosename.cpp" line="163"/>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="161"/>
        <location filename="../tools/choosename.cpp" line="164"/>
        <source>Automated End</source>
        <translation>Automatisches Ende</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="165"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="166"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="170"/>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="171"/>
        <source>File Counter</source>
        <translation>Dateizähler</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="172"/>
        <source>DateTime stamp</source>
        <translation>Zeitstempel</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="175"/>
        <source>Use Project Name</source>
        <translation>Projektname verwenden</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="176"/>
        <source>Use Station Name</source>
        <translation>Stationsnamen verwenden</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="177"/>
        <source>Use Caller Id</source>
        <translation>Anrufer-ID verwenden</translation>
    </message>
    <message>
        <location filename="../tools/choosename.cpp" line="234"/>
        <source>Caller Id</source>
        <translation>Anrufer-ID</translation>
    </message>
</context>
<context>
    <name>choosestation</name>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="122"/>
        <location filename="../../phonebook/choosestation.cpp" line="736"/>
        <source>Select a station</source>
        <translation>Station wählen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="130"/>
        <location filename="../../phonebook/choosestation.cpp" line="737"/>
        <source>New ...</source>
        <translation>Neu ...</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="132"/>
        <location filename="../../phonebook/choosestation.cpp" line="738"/>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="133"/>
        <location filename="../../phonebook/choosestation.cpp" line="739"/>
        <source>Delete ...</source>
        <translation>Löschen ...</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="141"/>
        <location filename="../../phonebook/choosestation.cpp" line="740"/>
        <source>Sort</source>
        <translation>Sortieren</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="176"/>
        <location filename="../../phonebook/choosestation.cpp" line="741"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="230"/>
        <source>Add Station</source>
        <translation>Station hinzufügen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="231"/>
        <source>Add phonebook from file</source>
        <translation>Telefonbuch aus Datei hinzufügen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="232"/>
        <source>Add phonebook from URL</source>
        <translation>Telefonbuch von URL hinzufügen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="233"/>
        <source>Reload</source>
        <translation>Neu laden</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="234"/>
        <source>Remove Station</source>
        <translation>Station entfernen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="235"/>
        <source>Remove Phonebook</source>
        <translation>Telefonbuch entfernen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="290"/>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="595"/>
        <source>Delete Station</source>
        <translation>Station löschen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="595"/>
        <location filename="../../phonebook/choosestation.cpp" line="613"/>
        <source>Removing &quot;%1&quot;,
Are you sure ?</source>
        <translation>&quot;%1&quot; wird entfernt,
sind Sie sicher?</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="613"/>
        <source>Delete Phonebook</source>
        <translation>Telefonbuch löschen</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="706"/>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="706"/>
        <source>Last used</source>
        <translation>Zuletzt verwendet</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="297"/>
        <source>local</source>
        <translation>lokal</translation>
    </message>
    <message>
        <location filename="../../phonebook/choosestation.cpp" line="299"/>
        <source>%1 (shared)</source>
        <translation>%1 (geteilt)</translation>
    </message>
</context>
<context>
    <name>choosevideoio</name>
    <message>
        <location filename="../options/choosevideoio.cpp" line="127"/>
        <source>Choose Video</source>
        <translation>Video wählen</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="128"/>
        <location filename="../options/choosevideoio.cpp" line="129"/>
        <source>Output Driver</source>
        <translation>Ausgabetreiber</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="130"/>
        <source>video output list</source>
        <translation>Liste der Videoausgänge</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="133"/>
        <source>Output</source>
        <translation>Ausgang</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="134"/>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="135"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="131"/>
        <location filename="../options/choosevideoio.cpp" line="132"/>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="219"/>
        <source>NDI not available</source>
        <translation>NDI nicht verfügbar</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="223"/>
        <source>Local NDI (Bridge)</source>
        <translation>Lokales NDI (Bridge)</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="199"/>
        <source>Blackmagic Desktop Video not available</source>
        <translation>Blackmagic Desktop Video nicht verfügbar</translation>
    </message>
    <message>
        <location filename="../options/choosevideoio.cpp" line="242"/>
        <source>Match Input</source>
        <translation>Wie Eingang</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../main/main.cpp" line="80"/>
        <source>The settings file %1 cannot be created: %2</source>
        <translation>Die Einstellungsdatei %1 kann nicht angelegt werden: %2</translation>
    </message>
</context>
<context>
    <name>paintLogGraph</name>
    <message>
        <location filename="../tools/logrows.cpp" line="124"/>
        <source>Begin transmission</source>
        <translation>Übertragung beginnen</translation>
    </message>
    <message>
        <location filename="../tools/logrows.cpp" line="152"/>
        <source>CEG not available for this day</source>
        <translation>Für diesen Tag ist keine Ereignisgrafik vorhanden</translation>
    </message>
</context>
<context>
    <name>paintLogText</name>
    <message>
        <location filename="../tools/logrows.cpp" line="339"/>
        <source>Log not available for this day</source>
        <translation>Für diesen Tag ist kein Protokoll vorhanden</translation>
    </message>
</context>
<context>
    <name>phonebookIO</name>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="119"/>
        <location filename="../../phonebook/phonebookdownload.cpp" line="159"/>
        <source>Open error</source>
        <translation>Fehler beim Öffnen</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="119"/>
        <source>Can not load phonebook
</source>
        <translation>Telefonbuch kann nicht geladen werden
</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="156"/>
        <source>Phonebook URL</source>
        <translation>Telefonbuch-URL</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="157"/>
        <location filename="../../phonebook/phonebookdownload.cpp" line="169"/>
        <location filename="../../phonebook/phonebookdownload.cpp" line="199"/>
        <location filename="../../phonebook/phonebookdownload.cpp" line="215"/>
        <source>Download error</source>
        <translation>Fehler beim Herunterladen</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="159"/>
        <source>Can not load phonebook
%1</source>
        <translation>Telefonbuch kann nicht geladen werden
%1</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="169"/>
        <location filename="../../phonebook/phonebookdownload.cpp" line="199"/>
        <location filename="../../phonebook/phonebookdownload.cpp" line="215"/>
        <source>Incorrect Phonebook type</source>
        <translation>Falsche Art von Telefonbuch</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="182"/>
        <source>Filename error</source>
        <translation>Fehler im Dateinamen</translation>
    </message>
    <message>
        <location filename="../../phonebook/phonebookdownload.cpp" line="182"/>
        <source>Can not overwrite local phonebook.
Please rename it on your webserver.</source>
        <translation>Das lokale Telefonbuch kann nicht überschrieben werden.
Bitte benennen Sie es auf Ihrem Webserver um.</translation>
    </message>
    <message>
        <location filename="../../phonebook/stationuri.cpp" line="303"/>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
</context>
<context>
    <name>playerWidget</name>
    <message>
        <location filename="../media/player/playerwidget.cpp" line="74"/>
        <source>Alias</source>
        <translation>Alias</translation>
    </message>
    <message>
        <location filename="../media/player/playerwidget.cpp" line="93"/>
        <source>settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../media/player/playerwidget.cpp" line="193"/>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <location filename="../media/player/playerwidget.cpp" line="184"/>
        <source>Only the play range set in the editor is played</source>
        <translation>Nur der im Editor gesetzte Wiedergabebereich wird abgespielt</translation>
    </message>
</context>
<context>
    <name>playeritem</name>
    <message>
        <location filename="../../media/player/fileduration.cpp" line="48"/>
        <source>The path is too long to be played (%1 bytes at most)</source>
        <translation>Der Pfad ist zu lang zum Abspielen (höchstens %1 Bytes)</translation>
    </message>
</context>
<context>
    <name>sipmessage</name>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="61"/>
        <source>SIP Message</source>
        <translation>SIP-Nachricht</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="99"/>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="114"/>
        <source>Respond :</source>
        <translation>Antworten :</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="139"/>
        <source>Hold on</source>
        <translation>Bitte warten</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="140"/>
        <source>Call Us</source>
        <translation>Ruf uns an</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="141"/>
        <source>To Busy</source>
        <translation>Zu beschäftigt</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="145"/>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="148"/>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="151"/>
        <source>Call</source>
        <translation>Anrufen</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="175"/>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <location filename="../../phonebook/sipmessagewindow.cpp" line="175"/>
        <source>To</source>
        <translation>An</translation>
    </message>
</context>
<context>
    <name>swupdate</name>
    <message>
        <location filename="../tools/swupdate.cpp" line="33"/>
        <source>After downloading, just install the new version over the old one.</source>
        <translation>Nach dem Herunterladen installieren Sie die neue Version einfach über die alte.</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="138"/>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="139"/>
        <source>Download</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="140"/>
        <source>Skip this version</source>
        <translation>Diese Version überspringen</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="141"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="254"/>
        <source>A newer version of %1 is available: %2
%3
Version history since your version %4:</source>
        <translation>Eine neuere Version von %1 ist verfügbar: %2
%3
Versionsgeschichte seit Ihrer Version %4:</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="257"/>
        <source>A newer version of %1 is available: %2
Version history since your version %3:</source>
        <translation>Eine neuere Version von %1 ist verfügbar: %2
Versionsgeschichte seit Ihrer Version %3:</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="261"/>
        <source>Download: %1</source>
        <translation>Herunterladen: %1</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="158"/>
        <source>Check for updates</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="159"/>
        <source>No update service is set up, so there is nothing to check.
To check for updates, enter the https address of an update service as &quot;service&quot; in the section [Update check] of the settings file.</source>
        <translation>Es ist kein Aktualisierungsdienst eingerichtet, daher gibt es nichts zu prüfen.
Um nach Aktualisierungen zu suchen, tragen Sie die https-Adresse eines Aktualisierungsdienstes als „service“ im Abschnitt [Update check] der Einstellungsdatei ein.</translation>
    </message>
    <message>
        <location filename="../tools/swupdate.cpp" line="162"/>
        <source>The update service is not an https address, so it is not asked.
Enter its https address as &quot;service&quot; in the section [Update check] of the settings file.</source>
        <translation>Der Aktualisierungsdienst ist keine https-Adresse und wird daher nicht gefragt.
Tragen Sie seine https-Adresse als „service“ im Abschnitt [Update check] der Einstellungsdatei ein.</translation>
    </message>
</context>
<context>
    <name>upnp</name>
    <message>
        <location filename="../../controller/net/upnpparse.cpp" line="185"/>
        <source>&lt;br&gt;Check if this PC (&lt;i&gt;%1&lt;/i&gt; ) has port-forward privileges on your router (&lt;i&gt;%2&lt;/i&gt; )</source>
        <translation>&lt;br&gt;Prüfen Sie, ob dieser PC (&lt;i&gt;%1&lt;/i&gt; ) Portweiterleitungsrechte an Ihrem Router (&lt;i&gt;%2&lt;/i&gt; ) hat</translation>
    </message>
</context>
<context>
    <name>xplatform</name>
    <message>
        <location filename="../services/xplatform.cpp" line="184"/>
        <source>Incoming call from:
</source>
        <translation>Eingehender Anruf von:
</translation>
    </message>
</context>
</TS>
