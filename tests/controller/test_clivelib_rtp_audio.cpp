// The whole audio path through the real engine: a JACK server with the dummy driver (started
// here) and a small JACK client of the test that plays a tone into our capture port and keeps
// what our playback port gives. In between, the tone is encoded, sent as RTP to the
// connection's own port on loopback, received, decoded and played out.

#include "audio/tonecheck.h"
#include "controller/clivelibtestaccess.h"
#include "controller/fakehost.h"
#include "jackloop.h"

#include <QApplication>

namespace
{

using namespace jackloop;

class RtpAudio : public JackLoopTest
{
protected:
    RtpAudio()
        : JackLoopTest("brenva-r")
    {
    }
};

TEST_F(RtpAudio, ToneGoesOutAsRtpAndComesBackThroughTheRealEngine)
{
    const quint16 port = freeUdpPort();
    CLiveLib lib { fakeHost() }; // the real engine
    ToneClient tone("brenvatone");
    loopToSelf(lib, tone, port);
    if (HasFatalFailure())
        return;
    // Sent to its own port: the socket is bound to the destination's port when that is free.
    ASSERT_EQ(CLiveLibTestAccess::audioSockets(lib).size(), 1);
    ASSERT_EQ(CLiveLibTestAccess::audioSockets(lib).first().socket->localPort(), port);
    lib.setMicOn(true);

    ASSERT_TRUE(waitFor([&] { return tone.count.load() > size_t(kRate) * 3; }, 15000))
        << "kept " << tone.count.load() << " input state " << (lib.connectionRecord().state);
    // The last second: the jitter buffer has settled by then (what the start waited beyond the
    // hold is taken back in the first second or two).
    const ToneFit fit = fitTone(tone.tail(kRate), kHz, kRate);
    EXPECT_NEAR(fit.amplitude, kAmp, kAmp * 0.05);
    // A lost or repeated block, or a wrong frequency, leaves a residual near the amplitude.
    EXPECT_LT(fit.maxResidual, kAmp * 0.05);
    // The input light follows the stream: the talk time-out must not take it for a lost one.
    EXPECT_EQ(initlive_load(lib.connectionRecord().state) & kLinkStateMask, InputReceiving);

    lib.Connect(false);
    lib.AudioOff();
    lib.StopLivelib();
}

} // namespace
