// Bytes from a TCP peer through the link's reader: frames, unscrambling, transport texts.
#include "ipc/linkreader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LinkReader reader("58213749");
    // The first byte chooses how the stream is split, the second the reader's own id.
    const size_t step = size ? (data[0] % 23) + 1 : 1;
    reader.setOwnId(size > 1 ? data[1] % 4 : 0);
    for (size_t pos = 2; pos < size; pos += step) {
        const size_t n = pos + step <= size ? step : size - pos;
        reader.append(QByteArray(reinterpret_cast<const char*>(data + pos), qsizetype(n)));
        for (;;) {
            const LinkEvent e = reader.next();
            if (e.kind == LinkEvent::NeedMore)
                break;
            if (e.kind == LinkEvent::Broken)
                return 0;
        }
    }
    return 0;
}
