#pragma once
// Fake connection parts for the engine tests: they record every call the engine makes, and the
// receiver owns real memory so that use after free shows under the sanitizers.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/initlive.h"
#include "engine/parts.h"
#include "engine/payload_record.h"

struct FakeWorld {
    std::mutex lock;
    std::vector<std::string> calls; // "part.call[:value]" in call order (controller thread)
    int live_parts = 0; // created and not yet destroyed
    // What the next SIP poll delivers.
    int next_event = -1;
    SipEventTexts next_texts;
    MediaStreamList remote {};
    MediaStreamList answer {};
    bool has_answer = false;
    int negotiated_type = -1; // payload type the SIP side agreed; -1 none
    int samples_per_frame = 960;
    std::atomic<long> datagrams { 0 };
    // Decoded blocks the next jitter-buffer call hands to the output side (then emptied).
    std::vector<DecodedBlock*> decoded;
    std::atomic<int> last_state { -1 }; // last receive-state code the engine reported

    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(s);
    }
    bool has(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& c : calls)
            if (c == s)
                return true;
        return false;
    }
    int index_of(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == s)
                return int(i);
        return -1;
    }
    int count(const std::string& s)
    {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto& c : calls)
            n += c == s;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
    }
};

FakeWorld& fake();
