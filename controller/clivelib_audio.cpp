// CLiveLib's audio input and output: the back-end choice, the device formats, starting and
// stopping the back end, the device lists of the selection dialog, and the two entry points
// every back end calls on its own thread.

#include "controller/clivelib.h"

#include "controller/audiostate.h"

#include "audio/asiohost.h"
#include "audio/backendchoice.h"
#include "audio/ndiaudio.h"
#include "audio/ndibase.h"
#include "audio/sampleconvert.h"
#include "audio/wasapi.h"
#include "engine/tables.h"
#include "media/recordingwriter.h"
#include "platform/jack/jackdriver.h"

#include <QDateTime>
#include <QMediaDevices>
#include <QTimer>
#include <QtDebug>

#include <cstring>

using namespace brenva;

namespace
{

// Shared by the controller code, which sets it, and the device threads, which test it in the entry
// points below. It is raised before a back end is started, so that its first blocks are not turned
// away, and lowered again when that start fails.
std::atomic<bool> g_audioOn { false };

// Counted in samples over all channels, not in frames. The entry points divide it by the channel
// count before they cut a device block into pieces.
constexpr int kStagingSamples = AudioState::kStagingSamples;

} // namespace

// The flag goes down before the delete, so a block that arrives while the back ends are stopping
// meets the audioIsOn test in the entry points and is turned away.
void CLiveLib::AudioStateDeleter::operator()(AudioState* s) const
{
    if (!s)
        return;
    g_audioOn.store(false);
    delete s; // stops the back ends
}

// Creates the state on first use, together with its poll timer. A QTimer belongs to the thread
// that made it and must be started and stopped there, so device threads must not call this; the
// entry points read m_audioState directly and cope with null.
AudioState& CLiveLib::audioState()
{
    if (!m_audioState) {
        m_audioState.reset(new AudioState);
        // The timer is only configured here. AudioOn starts it for the ASIO and WASAPI paths and
        // AudioOff stops it, so a lost driver is noticed about 200 ms late at worst while the
        // event loop is responsive.
        m_audioState->poll.setInterval(200);
        connect(&m_audioState->poll, &QTimer::timeout, this, &CLiveLib::PollAudioBackend);
    }
    return *m_audioState;
}

bool CLiveLib::audioIsOn()
{
    return g_audioOn.load(std::memory_order_acquire);
}

namespace
{

// A device "Desk" with channels "L" and "R" gives "Desk: L, R", or just "L, R" without the device
// name.
QString deviceText(const QiraAudioDevice& device, bool withDevice)
{
    QStringList names;
    for (const AudioChannel& c : device.channels)
        names << c.name;
    const QString channels = names.join(QStringLiteral(", "));
    return withDevice ? device.name + QStringLiteral(": ") + channels : channels;
}

} // namespace

QString CLiveLib::AudioInputText(bool withDevice)
{
    // The back ends hold a pointer to this flag, handed over by setMissingInputFlag when they are
    // created, so the text follows what the running stream found and not merely what was selected.
    if (m_inputMissing.load())
        return QStringLiteral("Audio Input not Active");
    return deviceText(audioState().input, withDevice);
}

QString CLiveLib::AudioOutputText(bool withDevice)
{
    return deviceText(audioState().output, withDevice);
}

// ---- selection and formats ------------------------------------------------------------------

void CLiveLib::NewAudioIO(QString driver, QiraAudioDevice Input, QiraAudioDevice Output, int MonoInput, int MonoOutput,
    int wlatency, GENERATORTYPE type)
{
    AudioState& a = audioState();
    // A running back end is set up again with the new choice, so that what the user accepts
    // (or tests on the headphones) is what runs.
    const bool wasOn = audioIsOn();
    // The stop has to come before the driver fields change, because AudioOff works out which back
    // end to stop from a.driver and a.asioDriverName. It also has to come before
    // UpdateAudioFormat, which does nothing while audio is on.
    if (wasOn)
        AudioOff();
    a.generator.store(type);
    qInfo().noquote() << "Audio input:" << Input.name;
    qInfo().noquote() << "Audio output:" << Output.name;
    a.driver = driver;
    a.input = Input;
    a.output = Output;
    // The value "Off" marks a choice that does not use ASIO. AudioOn and AudioOff test this name
    // first and look at the driver type only when it is "Off".
    a.asioDriverName = asio_driver_name_for(driver, Input.name);
    m_audio.driver = driver;
    m_audio.asio = a.asioDriverName != QLatin1String("Off");
    m_audio.monoInput = MonoInput;
    a.monoOutput.store(MonoOutput);
    a.latency = wlatency;
    const int r = device_rate_for(m_profile.sample_rate);
    // Input and output start from one common rate derived from the profile. UpdateAudioFormat may
    // replace either of them with what the back end negotiates, which is why the engine is told
    // the format only after that call.
    m_il.input_rate = m_il.output_rate = r;
    m_audio.outputRate.store(r);
    UpdateAudioFormat();
    handAudioFormat();
    if (wasOn)
        restartAudio();
    OpenDeduMidi(m_mixer.integration);
    emit SendToRemote(-2);
}

// Passes the current device rates and channel counts to the engine. Without an engine handle, or
// with an engine that does not offer set_audio_format, it does nothing.
void CLiveLib::handAudioFormat()
{
    LiveLibHandle* h = m_handle.load();
    if (!h || !m_api->set_audio_format)
        return;
    const AudioDeviceFormat f { m_il.input_rate, m_il.input_channels, m_il.output_rate, m_il.output_channels };
    m_api->set_audio_format(h, &f);
}

void CLiveLib::restartAudio()
{
    AudioState& a = audioState();
    // Remembered before AudioOn, which can change the rates itself. If 48000 was asked for and the
    // ASIO driver runs at 44100, the comparison further down sees the difference and has the
    // sender and decoder set up again.
    const int inRate = m_il.input_rate, outRate = m_il.output_rate;
    a.tone.setup(a.generator.load(), m_il.input_rate);
    // AudioOff is called even though the start failed, to take down whatever part of the back end
    // was already set up and to stop the poll timer.
    if (AudioOn() != 0) {
        AudioOff();
        qWarning().noquote() << "Audio could not be started with the new choice:" << a.input.name << "/"
                             << a.output.name;
        emit OnAudioError(0);
        return;
    }
    // The engine's converters follow the device rates.
    if (LiveLibHandle* h = m_handle.load(); h && (inRate != m_il.input_rate || outRate != m_il.output_rate)) {
        // While the gate is busy, AudioOutputBuffer answers the device with silence before it
        // touches the engine, so no output is pulled from a decoder that is being restarted.
        BusyScope busy(m_gate);
        m_api->restart_sender(h);
        m_api->restart_decoder(h);
    }
}

// Settles the channel counts, bit depths and rates for the stored choice by letting the back end
// negotiate them. It leaves everything alone while audio is on, and returns 0 on every path, so
// the result says nothing about whether a device could be opened.
int CLiveLib::UpdateAudioFormat()
{
    if (audioIsOn())
        return 0;
    AudioState& a = audioState();
    m_il.input_channels = static_cast<int32_t>(a.input.channels.size());
    m_il.output_channels = static_cast<int32_t>(a.output.channels.size());
    // 32 bits is the starting proposal. The ASIO path returns just below and keeps it; for WASAPI
    // and NDI the negotiated depth takes its place in takeFormats.
    a.inputBits.store(32);
    a.outputBits.store(32);
    const AudioBackend backend = audio_backend_for(a.driver);
    if (backend == AudioBackend::Asio)
        return 0;
    const bool wasapi = backend == AudioBackend::Wasapi || backend == AudioBackend::WasapiExclusive;
    if (!wasapi) {
        m_il.input_channels = 2;
        if (a.input.channels.size() != 2)
            qWarning("WTF !!");
    }
    // QAudioFormat has no 24-bit sample type, so a depth of 24 is described as Int32 and the true
    // depth is kept beside it in slot.bits. Code that needs the depth must read bits, not the
    // sample format.
    auto fill = [](AudioFormatSlot& slot, int bits, int channels, int rate) {
        slot.format.setSampleFormat(bits == 8 ? QAudioFormat::UInt8
                : bits == 16                  ? QAudioFormat::Int16
                                              : QAudioFormat::Int32);
        slot.format.setChannelCount(channels);
        slot.format.setChannelConfig(QAudioFormat::ChannelConfigUnknown);
        slot.format.setSampleRate(rate);
        slot.bits = bits;
    };
    fill(a.inputFormat, a.inputBits.load(), m_il.input_channels, m_il.input_rate);
    fill(a.outputFormat, a.outputBits.load(), m_il.output_channels, m_il.output_rate);
    // The formats the back end negotiated become the device parameters.
    auto takeFormats = [&] {
        // The back ends were given pointers to these two slots by setFormats, so the slots are
        // where their answer is found after initialisation.
        m_il.input_rate = a.inputFormat.format.sampleRate();
        m_il.input_channels = a.inputFormat.format.channelCount();
        a.inputBits.store(a.inputFormat.bits);
        m_il.output_rate = a.outputFormat.format.sampleRate();
        m_il.output_channels = a.outputFormat.format.channelCount();
        a.outputBits.store(a.outputFormat.bits);
        m_audio.outputRate.store(m_il.output_rate);
    };
    if (!wasapi && backend != AudioBackend::Ndi)
        return 0;
    if (backend == AudioBackend::Ndi) {
        if (CreateNDIaudio(false)) {
            a.ndi->initDevices(a.input.name, a.output.name, a.latency);
            takeFormats();
        }
    } else if (CreateWasapi(false, a.input.name, a.output.name)) {
        const bool exclusive = backend == AudioBackend::WasapiExclusive;
        a.wasapi->InitWasapi(a.input.name, a.output.name, a.latency, exclusive);
        const WasapiDeviceInfo* c = a.wasapi->chosenCapture();
        // The stored names are brought into line with the devices actually picked, so that the
        // texts and the next start refer to them. Without a chosen capture device the input falls
        // back to the system default; without a chosen render device the output name stays as it
        // was.
        if (!c)
            a.input.name = QStringLiteral("System default");
        else if (c->name != a.input.name)
            a.input.name = c->name;
        if (const WasapiDeviceInfo* r = a.wasapi->chosenRender(); r && r->name != a.output.name)
            a.output.name = r->name;
        // The devices were set up here just to learn their formats. StartWasapiAudio calls
        // InitWasapi again when audio is really started.
        a.wasapi->deInitWasapi();
        takeFormats();
    }
    qInfo("FS audio In= %d %d %d", m_il.input_rate, m_il.input_channels, a.inputBits.load());
    qInfo("FS audio Out= %d %d %d", m_il.output_rate, m_il.output_channels, a.outputBits.load());
    return 0;
}

void CLiveLib::MarkWasapiListStale()
{
    // Nothing is listed here. The next CreateWasapi call acts on the mark: it replaces the back
    // end object or, while a stream is running, makes a separate listing.
    audioState().wasapiStale = true;
}

// ---- start and stop -------------------------------------------------------------------------

int CLiveLib::AudioOn()
{
    // Returns 0 when audio runs already or was started, and 1 for a general failure. The NDI path
    // can also return 5 for the input and 6 for the output, which StartAudio turns into its
    // messages.
    if (audioIsOn())
        return 0;
    AudioState& a = audioState();
    // Must be set before the back end starts: StartWasapiAudio reads it to decide whether the
    // input name is passed on, and the entry points use it when they decide about sending and
    // recording.
    m_receiveNotLive.store(!codec_sends_audio(m_il.codec));
    if (a.asioDriverName != QLatin1String("Off")) {
        if (!a.asio) {
            a.asio = std::make_unique<AsioHost>(a.asioDrivers);
            a.asio->setSink(this);
        }
        // The result is the rate the driver really runs at; a value below 10 is treated as a
        // failure.
        const int rate = a.asio->startAsio(a.asioDriverName, a.input, a.output, m_il.input_rate);
        if (rate < 10) {
            if (!a.asio->errorText().isEmpty())
                qWarning().noquote() << a.asio->errorText();
            return 1;
        }
        // The driver's rate wins over the requested one and applies to both directions. The sender
        // is restarted because it was set up for the old input rate.
        if (rate != m_il.input_rate) {
            m_il.input_rate = m_il.output_rate = rate;
            m_audio.outputRate.store(rate);
            if (LiveLibHandle* h = m_handle.load())
                m_api->restart_sender(h);
        }
        // The driver's channels in selection order reach the entry points.
        m_il.input_channels = static_cast<int32_t>(a.input.channels.size());
        m_il.output_channels = static_cast<int32_t>(a.output.channels.size());
        // The buffer size is asked for after startAsio, and the latency is computed from it with
        // the rate settled above. A reset comes through here again, so both values follow a
        // changed buffer size.
        m_audio.asioBufferFrames = a.asio->bufferFrames();
        m_il.output_latency = asio_output_latency_ms(a.asio->bufferFrames(), m_il.output_rate);
        handAudioFormat();
        g_audioOn.store(true); // before the first buffer switch can arrive
        if (a.asio->asioStart() != 0) {
            g_audioOn.store(false);
            a.asio->disposeAsio();
            return 1;
        }
        qInfo("ASIO Driver started successfully.");
        qInfo("Audio On");
        a.poll.start();
        return 0;
    }
    const AudioBackend backend = audio_backend_for(a.driver);
    if (backend == AudioBackend::Wasapi || backend == AudioBackend::WasapiExclusive) {
        const int r = StartWasapiAudio();
        if (r == 0)
            a.poll.start();
        return r;
    }
    // The NDI path runs without the poll timer, as PollAudioBackend has no step for it. The end of
    // its thread is reported through finishedThread to NDIAudioFinished.
    if (backend == AudioBackend::Ndi)
        return StartNDIaudio();
    // With no back end there is nothing to start: the call counts as a success, but the on flag
    // stays down.
    return 0;
}

bool CLiveLib::CreateNDIaudio(bool recreate)
{
    AudioState& a = audioState();
    // Dropping the old object forces a new device enumeration. Without recreate an existing object
    // is kept as it is, with the device list it already has.
    if (recreate)
        a.ndi.reset();
    if (a.ndi)
        return true;
    a.ndi = std::make_unique<NDIaudio>(m_video.ndi());
    a.ndi->refreshDevices();
    if (!a.ndi->errorText().isEmpty())
        qWarning().noquote() << a.ndi->errorText();
    connect(a.ndi.get(), &NDIaudio::finishedThread, this, &CLiveLib::NDIAudioFinished);
    // These are pointers into AudioState, not copies. The slots must outlive the back end, and
    // what it writes there is what UpdateAudioFormat reads back.
    a.ndi->setFormats(&a.inputFormat, &a.outputFormat);
    a.ndi->setSink(this);
    a.ndi->setMissingInputFlag(&m_inputMissing);
    return true;
}

int CLiveLib::StartNDIaudio()
{
    if (!CreateNDIaudio(false))
        return 1;
    AudioState& a = audioState();
    // Zero means that the source has not reported a format yet. Until AudioInputFormatChanged does
    // so, AudioInputBuffer uses the channel count in m_il.
    a.capturedRate.store(0);
    a.capturedChannels.store(0);
    if (a.ndi->initDevices(a.input.name, a.output.name, a.latency)) {
        // Raised before start(), because AudioInputBuffer and AudioOutputBuffer refuse blocks
        // while the flag is down. The failure path lowers it again.
        g_audioOn.store(true);
        qInfo("Audio On");
        if (a.ndi->start())
            return 0;
        g_audioOn.store(false);
        qWarning().noquote() << a.ndi->errorText();
        return 1;
    }
    // The devices could not be set up, so the back end's error text is turned into a return code
    // here.
    return NDIAudioFinished();
}

void CLiveLib::StopNDIaudio()
{
    if (AudioState* a = m_audioState.get(); a && a->ndi) {
        a->ndi->stop();
        // Cleared so that the next stream does not begin with the channel count of the previous
        // source.
        a->capturedRate.store(0);
        a->capturedChannels.store(0);
    }
}

void CLiveLib::takeCapturedFormat()
{
    AudioState* a = m_audioState.get();
    if (!a)
        return;
    // The rate is read first because AudioInputFormatChanged stores it last, with release order.
    // Whoever sees a new rate here therefore also sees the channel count stored before it. If
    // either is still zero, m_il keeps its values.
    const int rate = a->capturedRate.load(std::memory_order_acquire);
    const int channels = a->capturedChannels.load(std::memory_order_acquire);
    if (rate > 0 && channels > 0) {
        m_il.input_rate = rate;
        m_il.input_channels = channels;
    }
}

// Serves both as the slot for the end of the NDI thread and as the translation of its error text
// into a code for StartNDIaudio. The search is case-sensitive and "input" is tested first, so a
// text that mentions both "input" and "output" gives 5.
int CLiveLib::NDIAudioFinished()
{
    qInfo("NDIAudioFinished");
    AudioState* a = m_audioState.get();
    const QString text = a && a->ndi ? a->ndi->errorText() : QString();
    if (text.isEmpty())
        return 1;
    qWarning().noquote() << text;
    if (text.contains(QLatin1String("input")))
        return 5;
    if (text.contains(QLatin1String("output")))
        return 6;
    return 1;
}

// Makes sure that a device listing and a back end object exist. The two names are used only when
// devices are enumerated; if the existing object is still good they have no effect.
bool CLiveLib::CreateWasapi(bool recreate, const QString& input, const QString& output)
{
    AudioState& a = audioState();
    if ((recreate || a.wasapiStale) && a.wasapi && a.wasapi->isRunning()) {
        // On air: the lists get an enumeration of their own; the stream keeps its devices and
        // the stale mark stays for its next set-up.
        if (recreate || !a.listing) {
            // An explicit recreate lists the devices anew on each call. A stale mark alone makes
            // the separate listing once, and later calls reuse it until the stream has stopped.
            a.listing = std::make_unique<Wasapi>();
            a.listing->getDeviceInfo(input, output);
        }
        a.wasapiStale = true;
        return true;
    }
    // With no stream running, the old object can go. The separate listing goes too, so that
    // readers, who prefer it when it exists, come back to the main object's lists.
    if (recreate || a.wasapiStale) {
        a.wasapi.reset();
        a.listing.reset();
        a.wasapiStale = false;
    }
    if (!a.wasapi) {
        a.wasapi = std::make_unique<Wasapi>();
        a.wasapi->getDeviceInfo(input, output);
        if (!a.wasapi->errorText().isEmpty())
            qWarning().noquote() << a.wasapi->errorText();
        connect(a.wasapi.get(), &Wasapi::finishedThread, this, &CLiveLib::wasapiFinished);
        a.wasapi->setFormats(&a.inputFormat, &a.outputFormat);
        a.wasapi->setSink(this);
        a.wasapi->setMissingInputFlag(&m_inputMissing);
    }
    return a.wasapi != nullptr;
}

int CLiveLib::StartWasapiAudio()
{
    AudioState& a = audioState();
    const QString input = m_receiveNotLive.load() ? QString() : a.input.name;
    // A sound server that was not there at the last listing may run by now.
    if (a.wasapi && !a.wasapi->serverReached() && !a.wasapi->isRunning())
        a.wasapiStale = true;
    if (!CreateWasapi(false, input, a.output.name))
        return 1;
    // The back end gets the channel indexes in the order of the selection, so choosing index 2 and
    // then index 0 gives the list 2, 0. They are set before InitWasapi.
    QList<int> in, out;
    for (const AudioChannel& c : a.input.channels)
        in.append(c.index);
    for (const AudioChannel& c : a.output.channels)
        out.append(c.index);
    a.wasapi->setChannelSelection(in, out);
    if (!a.wasapi->InitWasapi(input, a.output.name, a.latency, a.driver.contains(QLatin1String("Exclusive")))) {
        // Called directly, so that a failed set-up is logged and shown in the same way as an error
        // that ends a running stream.
        wasapiFinished();
        return 1;
    }
    g_audioOn.store(true);
    qInfo("Audio On");
    if (!a.wasapi->StartWasapi()) {
        qWarning().noquote() << a.wasapi->errorText();
        g_audioOn.store(false);
        return 1;
    }
    return 0;
}

void CLiveLib::wasapiFinished()
{
    qInfo("wasapiFinished");
    AudioState& a = audioState();
    // A stream that ended without an error text was stopped normally, so nothing is reported.
    if (!a.wasapi || a.wasapi->errorText().isEmpty())
        return;
    const QString text = a.wasapi->errorText();
    qWarning().noquote() << text;
    // Set by StartAudio for the duration of its AudioOn call. The error is still logged above, but
    // the notice is left to the caller so that the user does not see two.
    if (a.callerReports)
        return;
    HostNotice n;
    n.kind = HostNotice::Kind::Critical;
    n.title = tr("Audio error");
    // A known cause gives a readable plain text with line breaks. Otherwise the back end's own
    // text is put into HTML, and the error and device names are escaped because they may contain
    // characters such as < or &. The richText flag has to match the text chosen.
    const QString readable = wasapiFailureText();
    n.text = readable.isEmpty()
        ? tr("<b>%1</b><br>Input: %2<br>Output: %3")
              .arg(text.toHtmlEscaped(), a.input.name.toHtmlEscaped(), a.output.name.toHtmlEscaped())
        : readable;
    n.richText = readable.isEmpty();
    n.modal = true;
    m_host.showNotice(n);
}

int CLiveLib::AudioOff()
{
    AudioState& a = audioState();
    // Lowered first, so that blocks still arriving during the stop are refused by the entry
    // points. The remaining steps run even if audio was already off, which the failure paths use
    // to clean up after a start that got only part of the way.
    g_audioOn.store(false);
    a.poll.stop();
    // Nothing arrives any more: the input indicator says so on every path.
    CheckUdpInput(true);
    if (a.asioDriverName != QLatin1String("Off")) {
        if (a.asio)
            a.asio->stopAsio();
        return 0;
    }
    const AudioBackend backend = audio_backend_for(a.driver);
    if (backend == AudioBackend::Wasapi || backend == AudioBackend::WasapiExclusive) {
        if (a.wasapi) {
            a.wasapi->StopWasapi();
            a.wasapi->deInitWasapi();
        }
        return 0;
    }
    if (backend == AudioBackend::Ndi) {
        StopNDIaudio();
        return 0;
    }
    qInfo("Audio Off");
    return 0;
}

void CLiveLib::PollAudioBackend()
{
    AudioState& a = audioState();
    if (a.wasapi)
        a.wasapi->poll();
    if (!a.asio || !audioIsOn())
        return;
    QString reason;
    // A lost driver is only shut down, not started again. AudioOff also stops this timer, so the
    // loss is reported once.
    if (a.asio->driverLost(&reason)) {
        qWarning().noquote() << "Audio driver lost:" << reason;
        AudioOff();
        emit SendToRemote(-2);
    } else if (a.asio->resetRequested()) {
        // The server changed its buffer size: set the driver up again with the new one.
        qInfo("Audio driver asked for a reset");
        // The stop is needed first, because AudioOn returns at once while the flag is up. AudioOn
        // then reads the new buffer size and latency and starts this timer again.
        AudioOff();
        if (AudioOn() != 0)
            qWarning("Audio driver could not be started again");
    }
}

// Gives a user-readable cause for a WASAPI failure, or an empty string for another back end or an
// unrecognised cause. Callers then fall back on their own wording.
QString CLiveLib::wasapiFailureText()
{
    AudioState& a = audioState();
    const AudioBackend backend = audio_backend_for(a.driver);
    if (!a.wasapi || (backend != AudioBackend::Wasapi && backend != AudioBackend::WasapiExclusive))
        return {};
    if (!a.wasapi->serverReached()) {
        // What else runs here, so that the user knows what to choose instead.
        QStringList others;
        // An empty answer from AudioDriverProblem means that the driver type can be used, so only
        // alternatives that would work at this moment are suggested.
        if (AudioDriverProblem(QStringLiteral("ASIO")).isEmpty())
            others << QStringLiteral("JACK");
        if (AudioDriverProblem(QStringLiteral("NDI")).isEmpty())
            others << QStringLiteral("NDI");
        const QString what = tr("No audio: the sound server (PulseAudio or PipeWire) is not running, so the audio "
                                "devices cannot open (input \"%1\", output \"%2\").")
                                 .arg(a.input.name, a.output.name);
        if (others.isEmpty())
            return what + QLatin1Char('\n')
                + tr("Start PulseAudio or PipeWire, or start a JACK server and choose the audio driver type JACK in "
                     "Settings > Audio inputs and outputs.");
        return what + QLatin1Char('\n')
            + tr("Start PulseAudio or PipeWire, or choose the audio driver type %1 in Settings > Audio inputs and "
                 "outputs.")
                  .arg(others.join(QStringLiteral(" / ")));
    }
    if (a.wasapi->deviceMissing()) {
        // The input is named when no capture device was found although one was wanted; in the
        // other cases the output is the missing device.
        const bool input = !a.wasapi->chosenCapture() && !a.wasapi->outputOnly();
        return (input ? tr("No audio: the input device \"%1\" is not there.")
                      : tr("No audio: the output device \"%1\" is not there."))
                   .arg(input ? a.input.name : a.output.name)
            + QLatin1Char('\n') + tr("Connect it, or choose another device in Settings > Audio inputs and outputs.");
    }
    return {};
}

// Returns an empty string when the driver type can be used, otherwise the reason why not. It may
// enumerate devices or create a back end object, but it does not start audio.
QString CLiveLib::AudioDriverProblem(const QString& driver)
{
    AudioState& a = audioState();
    switch (audio_backend_for(driver)) {
    case AudioBackend::Wasapi:
    case AudioBackend::WasapiExclusive: {
        // A server started since the last listing counts: listed again unless audio runs.
        const bool relist = a.wasapi && !a.wasapi->serverReached() && !a.wasapi->isRunning();
        if (!CreateWasapi(relist, QString(), QString()))
            return tr("The sound server (PulseAudio or PipeWire) is not running.");
        // While a stream runs, a newer enumeration may sit in a.listing, so that one is preferred
        // over the lists of the running object.
        const Wasapi& lists = a.listing ? *a.listing : *a.wasapi;
        return lists.serverReached() ? QString() : tr("The sound server (PulseAudio or PipeWire) is not running.");
    }
    case AudioBackend::Ndi: {
        const NDIbase* ndi = m_video.ndi();
        return ndi && ndi->runtimePresent() ? QString() : tr("The NDI runtime is not installed.");
    }
    case AudioBackend::Asio:
        return AsioDriverNames().isEmpty() ? tr("No JACK server is running.") : QString();
    case AudioBackend::None:
        break;
    }
    return {};
}

bool CLiveLib::StartAudio(QString& error)
{
    AudioState& a = audioState();
    a.tone.setup(a.generator.load(), m_il.input_rate);
    // A failure goes back to the caller, who shows it: no second notice of the back end's.
    a.callerReports = true;
    const int code = AudioOn();
    a.callerReports = false;
    if (code == 0)
        return true;
    // Taken before AudioOff, because the text is built from the state of the back end that
    // AudioOff then takes down.
    const QString readable = wasapiFailureText();
    AudioOff();
    StopLivelib();
    if (!readable.isEmpty())
        error = readable;
    else if (code == 5)
        error = QStringLiteral("Can not start audio Input. Maybe busy?\nPlease check also the sample-rate or "
                               "connections.\nInput: %1")
                    .arg(a.input.name);
    else if (code == 6)
        error = QStringLiteral("Can not start audio Output. Maybe busy?\nPlease check also the sample-rate or "
                               "connections.\nOutput: %2")
                    .replace(QLatin1String("%2"), a.output.name);
    else
        error = QStringLiteral("Can not start audio I/O.\nPlease check the sample-rate or connections.\nInput: "
                               "%1\nOutput: %2")
                    .arg(a.input.name, a.output.name);
    return false;
}

void CLiveLib::StopAudioWhenIdle()
{
    const bool busy = m_playActive.load() || m_micOn.load() || m_recordActive.load();
    const int kind = m_il.connection_type;
    const bool listening = kind == CONN_SC_RTP || kind == CONN_SC_AVRTP || kind == CONN_SRT_RX || kind == CONN_MC_RCV;
    const bool sip = kind == CONN_SIP || kind == CONN_AVSIP || kind == CONN_SC_SIP;
    const int state = m_connectState.load();
    // For listening and SIP connections, being connected is reason enough to keep audio running;
    // other kinds need playback, the microphone or recording. A CONN_SRT_RX connection that is not
    // idle keeps its audio with all three off, while a kind outside both lists loses it even
    // though it is connected.
    const bool needed = (listening || sip) ? (busy || state != ConnectIdle) : busy;
    if (!needed) {
        AudioOff();
        // The engine is stopped only when there is no connection either; otherwise it goes on
        // without audio devices.
        if (state == ConnectIdle)
            StopLivelib();
    } else if (!busy && state != ConnectIdle && m_handle.load()) {
        StartLivelib(1);
    }
}

void CLiveLib::ResetTimeMarks()
{
    audioState().resetTimeMarks(QDateTime::currentMSecsSinceEpoch());
}

void CLiveLib::ResetRecordedTime()
{
    audioState().resetRecordedTime();
}

void CLiveLib::SetPlayClock(int itemRate, int64_t remaining, int minutes, int seconds)
{
    audioState().setPlayClock(itemRate, remaining, minutes, seconds);
}

void CLiveLib::SetPlayPosition(int64_t frames)
{
    audioState().setPlayPosition(frames);
}

// ---- device lists ---------------------------------------------------------------------------

QList<QString> CLiveLib::AsioDriverNames()
{
    AudioState& a = audioState();
    if (!a.asio) {
        a.asio = std::make_unique<AsioHost>(a.asioDrivers);
        a.asio->setSink(this);
    }
    return AsioHost::listedDriverNames(a.asio->driverNames());
}

// An empty current asks for the list of devices. For WASAPI, a name in current asks for the
// channels of that one device instead, with one entry per channel.
QList<QiraAudioDevice> CLiveLib::AudioDevices(bool output, const QString& driver, const QString& current)
{
    QList<QiraAudioDevice> list;
    AudioState& a = audioState();
    const AudioBackend backend = audio_backend_for(driver);
    if (backend == AudioBackend::None) {
        const QList<QAudioDevice> devices = output ? QMediaDevices::audioOutputs() : QMediaDevices::audioInputs();
        QList<DeviceNameEntry> names;
        for (const QAudioDevice& d : devices)
            names.append({ d.description(), d.maximumChannelCount() });
        // The result holds indexes into names, which was filled in the order of devices, so the
        // same index finds the matching QAudioDevice. The default entry is added last, even when
        // no device was found.
        for (int i : deduplicated_by_name(names)) {
            QiraAudioDevice e(true);
            e.name = devices[i].description();
            e.device = devices[i];
            list.append(e);
        }
        QiraAudioDevice def(true);
        def.device = output ? QMediaDevices::defaultAudioOutput() : QMediaDevices::defaultAudioInput();
        list.append(def);
        return list;
    }
    if (backend == AudioBackend::Wasapi || backend == AudioBackend::WasapiExclusive) {
        if (!CreateWasapi(false, QString(), QString()))
            return list;
        const Wasapi& lists = a.listing ? *a.listing : *a.wasapi;
        const QList<WasapiDeviceInfo>& records = output ? lists.renderDevices() : lists.captureDevices();
        for (const WasapiDeviceInfo& r : records) {
            // Devices whose best rate is below 32000 are left out: one that reaches 16000 is not
            // offered, one that reaches 48000 is.
            if (r.bestFormat.rate < 32000)
                continue;
            const bool isDefault = output ? r.isDefaultRender : r.isDefaultCapture;
            if (current.isEmpty()) {
                QiraAudioDevice e;
                e.name = r.name;
                e.minimumLatencyMs = r.minimumPeriodMs;
                list.append(e);
                if (isDefault)
                    list.append(QiraAudioDevice(true));
                continue;
            }
            // The system default is recognised by the device's default flag, not by its name, and
            // the entries keep the name "System default". The break after the channel loop means
            // that only the first matching device is expanded.
            const bool wantDefault = current == QLatin1String("System default");
            if (wantDefault ? !isDefault : r.name != current)
                continue;
            const QList<AudioChannel> channels = channel_entries_for(r.mixFormat.channels);
            for (const AudioChannel& c : channels) {
                QiraAudioDevice e;
                e.name = wantDefault ? QStringLiteral("System default") : r.name;
                e.sampleRates = { r.mixFormat.rate, r.bestFormat.rate };
                e.minimumLatencyMs = r.minimumPeriodMs;
                e.channels = { c };
                list.append(e);
            }
            break;
        }
        return list;
    }
    if (backend == AudioBackend::Ndi) {
        if (!CreateNDIaudio(false))
            return list;
        const QList<NdiDeviceEntry>& entries = output ? a.ndi->renderDevices() : a.ndi->captureDevices();
        for (const NdiDeviceEntry& e : entries) {
            if (!current.isEmpty() && e.name != current)
                continue;
            QiraAudioDevice d(true);
            d.name = e.name;
            list.append(d);
        }
        return list;
    }
    if (!a.asio) {
        a.asio = std::make_unique<AsioHost>(a.asioDrivers);
        a.asio->setSink(this);
    }
    return a.asio->deviceEntries(output, current);
}

// ---- the entry points (device threads) ------------------------------------------------------

void CLiveLib::AudioInputFormatChanged(int rate, int channels, int bits)
{
    // The capture thread itself reads these for the blocks that follow.
    if (AudioState* a = m_audioState.get()) {
        a->inputBits.store(bits);
        // The order matters: the channel count is stored before the rate, and takeCapturedFormat
        // reads them the other way round.
        a->capturedChannels.store(channels, std::memory_order_release);
        a->capturedRate.store(rate, std::memory_order_release);
    }
    EngineUse use(*this);
    if (LiveLibHandle* h = use.handle(); h && m_api->set_input_format)
        m_api->set_input_format(h, rate, channels);
    // The record is the controller thread's: it takes the format over there. The sender's rate
    // converter was made for the old rate (a source that changes its rate would go out at the
    // wrong speed and pitch): on a new rate it is made again.
    QMetaObject::invokeMethod(
        this,
        [this, rate, channels] {
            // Compared before the record is overwritten. A report with the same rate only updates
            // the channel count; a new rate restarts the encoder if there is an engine and the
            // connection is not idle.
            const bool rateChanged = m_il.input_rate != rate;
            m_il.input_rate = rate;
            m_il.input_channels = channels;
            LiveLibHandle* h = m_handle.load();
            if (rateChanged && h && m_api->restart_encoder && m_connectState.load() != ConnectIdle) {
                qInfo("Audio input rate now %d Hz: sender set up again", m_il.input_rate);
                m_api->restart_encoder(h);
            }
        },
        Qt::QueuedConnection);
}

int CLiveLib::AudioInputBuffer(int* buff, int size, qint64 timestamp_us)
{
    EngineUse use(*this);
    LiveLibHandle* h = use.handle();
    // Without an engine the block counts as consumed, so its full size is returned. The refusals
    // below return 0 instead.
    if (!h)
        return size;
    AudioState* a = m_audioState.get();
    if (!a || !audioIsOn() || !buff || size <= 0)
        return 0;
    const int bits = a->inputBits.load(std::memory_order_relaxed);
    const int captured = a->capturedChannels.load(std::memory_order_acquire);
    // The count reported by the capture source wins over the stored one, and the last resort of 1
    // keeps the divisions below from dividing by zero.
    const int channels = captured > 0 ? captured : m_il.input_channels > 0 ? m_il.input_channels : 1;
    const int sampleBytes = bits == 24 ? 3 : bits == 16 ? 2 : 4;
    const int frameBytes = sampleBytes * channels;
    // size is in bytes. With 24-bit stereo a frame takes 3 * 2 = 6 bytes, so 2880 bytes are 480
    // frames. Bytes that do not make up a whole frame are not processed.
    const int frames = size / frameBytes;
    a->markInput(timestamp_us);
    auto* input = m_api->audio_input ? m_api->audio_input : livelib_audio_input;
    // The block goes to the engine either way; this only decides the last argument, 1 for sending
    // and 0 for not sending.
    const bool sending = m_connectState.load() >= ConnectStreaming
        && (m_micOn.load() || m_playActive.load() || m_receiveNotLive.load());
    const int generator = a->generator.load(std::memory_order_relaxed);
    // A device block larger than the staging block goes in pieces of whole frames.
    const int chunkFrames = kStagingSamples / channels;
    for (int done = 0; done < frames;) {
        const int n = std::min(chunkFrames, frames - done);
        const auto* src = reinterpret_cast<const uint8_t*>(buff) + static_cast<size_t>(done) * frameBytes;
        convert_input_block(src, n * frameBytes, bits, a->inStaging.get(), kStagingSamples);
        // The tone is filled into the block after conversion, so it takes the same path through
        // the engine and the recorder as real input, at the pace of the capture device.
        if (generator != 0)
            a->tone.fill(a->inStaging.get(), n, channels);
        RecordTap* tap = input(h, a->inStaging.get(), n, sending ? 1 : 0);
        RecordingWriter* w = m_media->writers[0].get();
        // The recorder gets the engine's tap with its own frame and channel counts, not the
        // staging block. Writer 0 records this side, writer 1 the output side.
        if (tap && tap->buffer && m_recordActive.load() && w && m_micOn.load()) {
            if (a->countRecorded(n, w->SampleRate()))
                emit redrawRecord();
            w->WriteSamples(tap->buffer, tap->frames, tap->channels);
        }
        done += n;
    }
    return size;
}

int CLiveLib::AudioOutputBuffer(int* buff, int size)
{
    // Tested before anything else, so that during an engine restart the device gets a full block
    // of silence and the engine is not entered.
    if (m_gate.busy.load()) {
        if (buff && size > 0)
            std::memset(buff, 0, static_cast<size_t>(size));
        return size;
    }
    EngineUse use(*this);
    LiveLibHandle* h = use.handle();
    AudioState* a = m_audioState.get();
    if (size <= 0 || !buff || !h || !a || !audioIsOn())
        return 0;
    const int channels = m_il.output_channels > 0 ? m_il.output_channels : 1;
    const int rate = m_il.output_rate > 0 ? m_il.output_rate : 48000;
    const int bits = a->outputBits.load(std::memory_order_relaxed);
    // A negative mark means that no output block has been seen yet, so the time is taken for the
    // first block only.
    if (a->firstOutputMark() < 0)
        a->markFirstOutput(QDateTime::currentMSecsSinceEpoch());
    auto* output = m_api->audio_output ? m_api->audio_output : livelib_audio_output;
    auto* input = m_api->audio_input ? m_api->audio_input : livelib_audio_input;
    RecordingWriter* w = m_media->writers[1].get();
    const bool recording = m_recordActive.load() && w && (m_micOn.load() || m_receiveNotLive.load());
    const int mono = a->monoOutput.load(std::memory_order_relaxed);
    // The video path's NDI output (both clocks, no audio user) carries the program's output too.
    NDIbase* ndi = m_video.ndi();
    const bool ndiCopy = ndi && ndi->senderKinds() == (NDIbase::ClockAudio | NDIbase::ClockVideo);

    // One pass of the engine over a block of n frames of 32-bit samples.
    auto pass = [&](int32_t* block, int n) {
        // The order in this pass matters: the mono setting is applied last, so the recorder, the
        // keep-alive input and the NDI copy get the channels as the engine made them and only the
        // device hears the change. A null result gives silence for the device but is not recorded.
        const int32_t* got = output(h, block, n);
        if (!got)
            std::memset(block, 0, static_cast<size_t>(n) * channels * 4); // never replay stale samples
        if (m_keepAliveCodec.load(std::memory_order_relaxed))
            input(h, block, n, 1);
        if (recording && got)
            w->WriteSamples(got, n, channels);
        if (ndiCopy)
            ndi->sendAudio(channels, n, block, rate);
        apply_mono_output(block, n, channels, mono);
    };
    int frames;
    // The engine works in 32-bit samples, so 16-bit and 24-bit devices go through the staging
    // block and are packed afterwards. Other depths let the engine write straight into the
    // device's buffer.
    if (bits == 24 || bits == 16) {
        const int sampleBytes = bits / 8;
        frames = size / (channels * sampleBytes);
        // A device block larger than the staging block is filled in pieces of whole frames.
        const int chunk = kStagingSamples / channels;
        auto* dst = reinterpret_cast<uint8_t*>(buff);
        for (int done = 0; done < frames;) {
            const int n = std::min(chunk, frames - done);
            pass(a->outStaging.get(), n);
            pack_output_block(a->outStaging.get(), n * channels * sampleBytes, bits,
                dst + static_cast<size_t>(done) * channels * sampleBytes);
            done += n;
        }
        // Bytes left after the last whole frame are zeroed. With 24-bit stereo and a block of 1000
        // bytes, 166 frames fill 996 bytes and the last 4 are cleared.
        const int packed = frames * channels * sampleBytes;
        if (packed < size)
            std::memset(dst + packed, 0, static_cast<size_t>(size - packed));
    } else {
        // The cap can make the block smaller than the device asked for. The reduced size is also
        // what is returned, so the caller learns how much was filled. With stereo, 3840 bytes are
        // 3840 / 2 / 4 = 480 frames.
        size = cap_output_bytes(size, channels, rate, m_il.output_latency);
        frames = (size / channels) / 4;
        pass(buff, frames);
    }

    if (m_playActive.load()) {
        // The play clock advances by the frames handed to the device, so it follows the device's
        // pace and not the wall clock. A negative positionMs means there is no new position to
        // announce.
        const AudioState::PlayStep step = a->advancePlay(frames, rate, m_audio.asio ? 20 : 120);
        if (step.secondChanged)
            emit redrawPlay();
        if (step.positionMs >= 0)
            emit newPlayingSample(step.positionMs);
    }
    return size;
}
