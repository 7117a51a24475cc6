#pragma once
// The JACK loop fixture for tests that build their own station: the tone client becomes the
// controller's audio, and the controller's ports are linked to the tone client's.

#include "controller/jackloop.h"

namespace jackloop
{

class ToneAudioTest : public JackLoopTest
{
protected:
    using JackLoopTest::JackLoopTest;

    // Opens the tone client on the test's server and starts the controller's audio with both
    // channels from its out and to its in.
    ::testing::AssertionResult startToneAudio(CLiveLib& lib, ToneClient& tone)
    {
        const QString server = QString::fromStdString(name_);
        QiraAudioDevice input, output;
        input.name = output.name = server;
        const QString out = QString::fromStdString(tone.name + ":out");
        const QString in = QString::fromStdString(tone.name + ":in");
        input.channels = { AudioChannel { 0, out }, AudioChannel { 1, out } };
        output.channels = { AudioChannel { 0, in }, AudioChannel { 1, in } };
        if (!tone.open(name_))
            return ::testing::AssertionFailure() << "tone client " << tone.name << " did not open";
        lib.NewAudioIO(server, input, output, 0, 0, 0, GeneratorOff);
        QString error;
        if (!lib.StartAudio(error))
            return ::testing::AssertionFailure() << error.toStdString();
        return ::testing::AssertionSuccess();
    }

    // One try at linking the controller's ports to the tone client's, whatever the names of
    // ours; true once they are linked. The caller waits as its events need.
    bool linkToTone(const ToneClient& tone)
    {
        const std::string c = tone.name;
        return jack({ "sh", "-c",
                   "for p in $(jack_lsp | grep -v -e '^system:' -e '^" + c
                       + ":'); do case $p in *:out_1) jack_connect $p " + c + ":in;; *:in_1) jack_connect " + c
                       + ":out $p;; esac; done; jack_lsp -c " + c + ":in | grep -q out_1" })
            == 0;
    }
};

} // namespace jackloop
