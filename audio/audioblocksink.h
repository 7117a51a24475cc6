#pragma once
// The two entry points through which every back end exchanges sound with the controller.
// Both are called directly on the back end's audio thread; an implementation allocates
// nothing and takes no lock that another thread can hold for long.

#include <QtGlobal>

class AudioBlockSink
{
public:
    virtual ~AudioBlockSink() = default;
    // One captured block of 32-bit samples; size in [bytes]; capture time in [us] (0 = none).
    // Returns the bytes taken.
    virtual int AudioInputBuffer(int* buff, int size, qint64 timestamp_us) = 0;
    // Fills one device block; size in [bytes]. Returns the bytes filled.
    virtual int AudioOutputBuffer(int* buff, int size) = 0;
    // A back end whose stream changes its format while it runs (an NDI source) publishes the new
    // capture rate [Hz], channels and bits on its input thread, before the first block of that
    // format; the blocks after it are read with it.
    virtual void AudioInputFormatChanged(int rate, int channels, int bits)
    {
        (void)rate;
        (void)channels;
        (void)bits;
    }
};
