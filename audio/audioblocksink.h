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
};
