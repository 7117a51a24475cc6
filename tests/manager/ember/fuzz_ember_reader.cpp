// A consumer's bytes into the provider's reader: S101 frames, multi-package messages, BER and
// Glow. Also each input as one bare Glow message.
#include "manager/ember/glow.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace g = ember::glow;
    size_t seen = 0;
    g::ReaderCallbacks cb;
    cb.onCommand = [&](std::span<const uint32_t> p, const g::Command& c) { seen += p.size() + size_t(c.number); };
    cb.onParameter = [&](std::span<const uint32_t> p, const g::Contents& c) { seen += p.size() + c.identifier.size(); };
    cb.onElement = [&](g::Kind, std::span<const uint32_t> p, const g::Contents&) { seen += p.size(); };
    cb.onPackage = [&](std::span<const uint8_t> p) { seen += p.size(); };
    cb.onError = [&](int, const char*) { ++seen; };
    g::Reader reader(cb);
    // Split the input in two so that frames cut across reads are covered.
    const size_t half = size / 2;
    reader.feed({ data, half });
    reader.feed({ data + half, size - half });
    g::decodeMessage({ data, size }, cb);
    return seen == size_t(-1);
}
