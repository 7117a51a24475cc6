// Bytes from another process: cut into frames, payloads unscrambled, sealed secrets decoded.
#include "ipc/pipeframe.h"
#include "ipc/scrambler.h"
#include "platform/keystore.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds arbitrary bytes to the pipe frame reader in pieces, unscrambles the payloads of the frames
// that come out, and then hands the whole input to the key store as a sealed text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char key[] = "58213749";
    ScrambleContext ctx;
    ctx.setKey(reinterpret_cast<const uchar*>(key), 8);
    PipeFrameReader reader;
    // The first byte chooses how the stream is split.
    const size_t step = size ? (data[0] % 17) + 1 : 1;
    // A first byte of 20 gives pieces of 20 % 17 + 1 = 4 bytes; the last may be shorter.
    for (size_t pos = 1; pos < size; pos += step) {
        const size_t n = pos + step <= size ? step : size - pos;
        reader.append(QByteArray(reinterpret_cast<const char*>(data + pos), qsizetype(n)));
        PipeFrame f;
        PipeFrameReader::Status st;
        while ((st = reader.next(&f)) == PipeFrameReader::Status::Frame) {
            if (f.payload.size() > 4)
                ctx.unscramble(f.payload.constData(), uint(f.payload.size()));
        }
        // Ends the feeding only; the key store below still gets its turn.
        if (st == PipeFrameReader::Status::Invalid)
            break;
    }
    InstallationKeyStore store("/nonexistent/brenva-fuzz.key");
    std::string plain;
    store.open(std::string("$bs1$") + std::string(reinterpret_cast<const char*>(data), size), &plain);
    return 0;
}
