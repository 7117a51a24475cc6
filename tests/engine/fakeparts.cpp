/*
 * Fakes for the receiver, sender, send queue, SIP, SRT and shout parts, so that the engine can run
 * in tests without a network or codecs. Many calls append a short text to the one shared fake()
 * world, which lets a test check which parts were called and in what order. Answers flow the other
 * way: a test sets events, streams, payload types or decoded blocks in that world, and the fakes
 * hand them out. Creating and destroying parts moves a live count, so a part left behind shows as
 * a count that does not return. Just the send queue does real work, running a thread between start
 * and stop.
 */
#include "fakeparts.h"

#include <chrono>
#include <cstring>
#include <thread>

// Built on first use and then shared by the whole process, so its contents carry over from one
// test to the next until something clears them.
FakeWorld& fake()
{
    static FakeWorld w;
    return w;
}

struct RtpReceiver {
    std::vector<uint8_t> store = std::vector<uint8_t>(2048);
    // Counts datagrams, video packets and balance calls together, so it shows activity rather than
    // a number of datagrams.
    std::atomic<int> stored { 0 };
};
struct RtpSender {
    int params[24] = {};
};
struct SendQueue {
    // Loop condition of the thread, read there while start and stop write it, hence atomic.
    std::atomic<bool> alive { false };
    std::atomic<RtpSender*> bound { nullptr };
    std::thread th;
};
struct SipClient {
    int params[24] = {};
};
struct SrtTransport {
    int dummy = 0;
};
struct ShoutClient {
    int dummy = 0;
};

namespace
{
// Called by every create function except the queue's, so the live count leaves queues out.
void made()
{
    ++fake().live_parts;
}
void gone()
{
    --fake().live_parts;
}
}

RtpReceiver* part_receiver_create(initlive*)
{
    fake().add("receiver.create");
    made();
    return new RtpReceiver;
}
void part_receiver_destroy(RtpReceiver* r)
{
    fake().add("receiver.destroy");
    gone();
    delete r;
}
int part_receiver_datagram(RtpReceiver* r, uint8_t* data, int length)
{
    // Longer datagrams are cut to the store's 2048 bytes: 3000 bytes keep the first 2048. Each
    // call overwrites the start of the store, and the length must not be negative. Nothing is
    // logged; the shared counter records the call.
    int n = length < 2048 ? length : 2048;
    std::memcpy(r->store.data(), data, size_t(n));
    r->stored.fetch_add(1);
    fake().datagrams.fetch_add(1);
    return 0;
}
void part_receiver_set_param(RtpReceiver*, int id, int value)
{
    fake().add("receiver.param" + std::to_string(id) + ":" + std::to_string(value));
}
void part_receiver_restart(RtpReceiver*)
{
    fake().add("receiver.restart");
}
void part_receiver_set_output(RtpReceiver*, int rate, int channels)
{
    fake().add("receiver.output:" + std::to_string(rate) + "/" + std::to_string(channels));
}
void part_receiver_count_video(RtpReceiver* r, const uint8_t*, int)
{
    r->stored.fetch_add(1);
}
void part_receiver_set_srt(RtpReceiver*, SrtTransport* t)
{
    fake().add(t ? "receiver.srt" : "receiver.srt:null");
}
void part_receiver_set_sip(RtpReceiver*, SipClient* c)
{
    fake().add(c ? "receiver.sip" : "receiver.sip:null");
}
void part_receiver_set_payload(RtpReceiver*, const PayloadRecord* p)
{
    fake().add(p ? "receiver.payload:" + std::to_string(p->payload_type) : "receiver.payload:null");
}
// Hands over the decoded blocks in order, and the list must have room for 128. The queue is
// emptied afterwards whatever was copied, so of 130 blocks the last 2 are dropped. Pointers are
// passed on and nothing is freed here.
int part_receiver_balance(RtpReceiver* r, DecodedBlock** list)
{
    r->stored.fetch_add(1);
    int n = 0;
    for (DecodedBlock* b : fake().decoded)
        if (n < 128)
            list[n++] = b;
    fake().decoded.clear();
    return n;
}
int part_receiver_pull(RtpReceiver* r, DecodedBlock** list, int, OutputTiming, FeedLook* look)
{
    // The look result is optional; when asked for, it is the same each time, and the blocks come
    // from the balance call.
    if (look)
        *look = FeedLook::BeforeShort;
    return part_receiver_balance(r, list);
}
// Fixed figures that all differ, so a field copied to the wrong place is noticed. Units are mixed:
// the jitter of 50000 us is 50 ms, while total latency is already in milliseconds.
void part_receiver_statistics(RtpReceiver*, ReceiverStatistics* s)
{
    s->peer_status[0] = 11;
    s->peer_status[1] = 12;
    s->peak_jitter_us = 50000;
    s->total_latency_ms = 100;
    s->sequence_errors = 3;
    s->fixed_latency_ms = 80;
    s->dynamic_latency_us = 2500;
}
uint32_t part_receiver_jitter_word(RtpReceiver*)
{
    return 0x00050078u;
}
bool part_receiver_take_new_audio(RtpReceiver*)
{
    // Looks without taking, so it stays true until a balance or pull empties the list.
    return !fake().decoded.empty();
}
void part_receiver_set_state(RtpReceiver*, int code)
{
    // Kept as a last value and not logged, so earlier states are lost.
    fake().last_state = code;
}

RtpSender* part_sender_create()
{
    fake().add("sender.create");
    made();
    return new RtpSender;
}
void part_sender_destroy(RtpSender* s)
{
    fake().add("sender.destroy");
    gone();
    delete s;
}
void part_sender_reset(RtpSender*)
{
    fake().add("sender.reset");
}
int part_sender_init_codec(RtpSender*, initlive* rec)
{
    fake().add("sender.init_codec");
    // The frame size is passed back through the shared record, so a test must set it in the fake
    // world before this call.
    rec->samples_per_frame = fake().samples_per_frame;
    return 0;
}
void part_sender_set_param(RtpSender* s, int id, int value)
{
    // The id is used as an index without a check and must lie within 0 to 23; the SIP variant has
    // the same limit.
    s->params[id] = value;
    fake().add("sender.param" + std::to_string(id) + ":" + std::to_string(value));
}
void part_sender_stop(RtpSender*)
{
    fake().add("sender.stop");
}
// This setter and the three after it do nothing and leave no log entry, so a test cannot see the
// wiring through them.
void part_sender_set_receiver(RtpSender*, RtpReceiver*)
{
}
void part_sender_set_shout(RtpSender*, ShoutClient*)
{
}
void part_sender_set_srt(RtpSender*, SrtTransport*)
{
}
void part_sender_set_sip(RtpSender*, SipClient*)
{
}
void part_sender_set_send_gain(RtpSender*, double, double)
{
    fake().add("sender.send_gain");
}
void part_sender_set_xtalk(RtpSender*, const XtalkSettings*, double, double)
{
    fake().add("sender.xtalk");
}

// A real thread, so that stop and restart run against one.
SendQueue* part_queue_create()
{
    return new SendQueue;
}
void part_queue_free(SendQueue* q)
{
    if (!q)
        return;
    // The thread must have ended before the delete: it reads the queue, and destroying a joinable
    // std::thread terminates the program. Freeing therefore logs a "queue.stop" even when the
    // queue was stopped before.
    part_sender_thread_stop(q);
    delete q;
}
bool part_sender_thread_start(SendQueue* q, RtpSender* s, initlive*)
{
    fake().add("queue.start");
    q->bound = s;
    // Set before the thread exists, or its loop could see false and end at once.
    q->alive = true;
    // A second start while the thread runs keeps it and just changes the bound sender. After a
    // stop the thread is no longer joinable, so a new one is made.
    if (!q->th.joinable())
        q->th = std::thread([q] {
            while (q->alive.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    return true;
}
void part_sender_thread_stop(SendQueue* q)
{
    fake().add("queue.stop");
    q->bound = nullptr;
    // Must come before the join, which would otherwise wait for ever. The loop looks at the flag
    // about once a millisecond, so stopping is quick.
    q->alive = false;
    if (q->th.joinable())
        q->th.join();
}

SipClient* part_sip_create(initlive*)
{
    fake().add("sip.create");
    made();
    return new SipClient;
}
void part_sip_destroy(SipClient* c)
{
    fake().add("sip.destroy");
    gone();
    delete c;
}
void part_sip_set_param(SipClient* c, int id, int value)
{
    c->params[id] = value;
    fake().add("sip.param" + std::to_string(id) + ":" + std::to_string(value));
}
int part_sip_register(SipClient*)
{
    return 0;
}
int part_sip_connect(SipClient*)
{
    fake().add("sip.connect");
    return 0;
}
int part_sip_disconnect(SipClient*)
{
    fake().add("sip.disconnect");
    return 0;
}
int part_sip_build_target(SipClient*)
{
    fake().add("sip.target");
    return 0;
}
int part_sip_poll(SipClient*, SipEventTexts* t)
{
    *t = fake().next_texts;
    // The event is not used up: each poll returns the same one until the test changes it.
    return fake().next_event;
}
const MediaStreamList* part_sip_remote_streams(SipClient*)
{
    return &fake().remote;
}
const PayloadRecord* part_sip_negotiated(SipClient*)
{
    // Static so that the returned pointer outlives the call; the next call writes over the same
    // record. A negative type means nothing was negotiated and gives null, while 0 is a valid
    // type.
    static PayloadRecord p;
    p.payload_type = fake().negotiated_type;
    return p.payload_type >= 0 ? &p : nullptr;
}
const MediaStreamList* part_sip_answer(SipClient*)
{
    // Points into the fake world, so a later change to the answer shows through a pointer already
    // handed out.
    return fake().has_answer ? &fake().answer : nullptr;
}
void part_sip_decline(SipClient*)
{
    fake().add("sip.decline");
}
void part_sip_hangup(SipClient*)
{
    fake().add("sip.hangup");
}
SIPMessage* part_sip_last_message(SipClient*)
{
    return nullptr;
}
void part_sip_send_text(SipClient*, const SIPMessage*)
{
}

SrtTransport* part_srt_create(initlive*)
{
    fake().add("srt.create");
    made();
    return new SrtTransport;
}
int part_srt_connect(SrtTransport*)
{
    return 0;
}
int part_srt_state(SrtTransport*)
{
    return 1;
}
void part_srt_close(SrtTransport*)
{
    fake().add("srt.close");
}
void part_srt_free(SrtTransport* t)
{
    // The logged word is "cleanup", not the function's "free", and tests must match that text.
    // Closing logs its own entry and leaves the object alive.
    fake().add("srt.cleanup");
    gone();
    delete t;
}

ShoutClient* part_shout_create(initlive*)
{
    fake().add("shout.create");
    made();
    return new ShoutClient;
}
int part_shout_connect(ShoutClient*)
{
    fake().add("shout.connect");
    return 0;
}
void part_shout_stop(ShoutClient*)
{
    fake().add("shout.stop");
}
void part_shout_free(ShoutClient* c)
{
    // Logged as "destroy", again unlike the function name.
    fake().add("shout.destroy");
    gone();
    delete c;
}

int part_sender_encode_block(RtpSender*, int32_t*)
{
    return 0;
}
void part_sender_process(RtpSender*, int32_t*, int, int)
{
}
bool part_sender_clipped(RtpSender*, int)
{
    return false;
}
bool part_queue_push(SendQueue* q, const int32_t*, int)
{
    // Accepts audio while the thread is running and discards it; a null or stopped queue gives
    // false.
    return q && q->alive.load();
}
void part_queue_wake(SendQueue*)
{
}
