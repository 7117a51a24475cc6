#include "fakeparts.h"

#include <chrono>
#include <cstring>
#include <thread>

FakeWorld& fake()
{
    static FakeWorld w;
    return w;
}

struct RtpReceiver {
    std::vector<uint8_t> store = std::vector<uint8_t>(2048);
    std::atomic<int> stored{0};
};
struct RtpSender {
    int params[24] = {};
};
struct SendQueue {
    std::atomic<bool> alive{false};
    std::atomic<RtpSender*> bound{nullptr};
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

namespace {
void made() { ++fake().live_parts; }
void gone() { --fake().live_parts; }
}

RtpReceiver* rtp_receiver_create(initlive*) { fake().add("receiver.create"); made(); return new RtpReceiver; }
void rtp_receiver_destroy(RtpReceiver* r) { fake().add("receiver.destroy"); gone(); delete r; }
int rtp_receive_datagram(RtpReceiver* r, uint8_t* data, int length)
{
    int n = length < 2048 ? length : 2048;
    std::memcpy(r->store.data(), data, size_t(n));
    r->stored.fetch_add(1);
    fake().datagrams.fetch_add(1);
    return 0;
}
void rtp_receiver_set_param(RtpReceiver*, int id, int value) { fake().add("receiver.param" + std::to_string(id) + ":" + std::to_string(value)); }
void receiver_restart(RtpReceiver*) { fake().add("receiver.restart"); }
void receiver_count_video_bytes(RtpReceiver* r, const uint8_t*, int) { r->stored.fetch_add(1); }
void rtp_receiver_set_srt(RtpReceiver*, SrtTransport* t) { fake().add(t ? "receiver.srt" : "receiver.srt:null"); }
void rtp_receiver_set_sip(RtpReceiver*, SipClient* c) { fake().add(c ? "receiver.sip" : "receiver.sip:null"); }
int jitter_buffer_balance(RtpReceiver* r, DecodedBlock**) { r->stored.fetch_add(1); return 0; }
void rtp_receiver_statistics(RtpReceiver*, ReceiverStatistics* s)
{
    s->peer_status[0] = 11;
    s->peer_status[1] = 12;
    s->peak_jitter_us = 50000;
    s->total_latency_ms = 100;
    s->sequence_errors = 3;
    s->fixed_latency_ms = 80;
    s->dynamic_latency_us = 2500;
}
uint32_t rtp_receiver_jitter_word(RtpReceiver*) { return 0x00050078u; }

RtpSender* rtp_sender_create() { fake().add("sender.create"); made(); return new RtpSender; }
void rtp_sender_destroy(RtpSender* s) { fake().add("sender.destroy"); gone(); delete s; }
void rtp_sender_reset(RtpSender*) { fake().add("sender.reset"); }
int rtp_sender_init_codec(RtpSender*, initlive* rec)
{
    fake().add("sender.init_codec");
    rec->samples_per_frame = fake().samples_per_frame;
    return 0;
}
void rtp_sender_set_param(RtpSender* s, int id, int value)
{
    s->params[id] = value;
    fake().add("sender.param" + std::to_string(id) + ":" + std::to_string(value));
}
void rtp_sender_stop(RtpSender*) { fake().add("sender.stop"); }
void rtp_sender_set_receiver(RtpSender*, RtpReceiver*) {}
void rtp_sender_set_shout(RtpSender*, ShoutClient*) {}
void rtp_sender_set_srt(RtpSender*, SrtTransport*) {}
void rtp_sender_set_sip(RtpSender*, SipClient*) {}
void rtp_sender_set_send_gain(RtpSender*, double, double) { fake().add("sender.send_gain"); }
void rtp_sender_set_xtalk(RtpSender*, const XtalkSettings*, double, double) { fake().add("sender.xtalk"); }

// A real thread, so that stop and restart run against one.
SendQueue* send_queue_create() { return new SendQueue; }
void send_queue_free(SendQueue* q)
{
    if (!q)
        return;
    sender_thread_stop(q);
    delete q;
}
bool sender_thread_start(SendQueue* q, RtpSender* s, initlive*)
{
    fake().add("queue.start");
    q->bound = s;
    q->alive = true;
    if (!q->th.joinable())
        q->th = std::thread([q] {
            while (q->alive.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    return true;
}
void sender_thread_stop(SendQueue* q)
{
    fake().add("queue.stop");
    q->bound = nullptr;
    q->alive = false;
    if (q->th.joinable())
        q->th.join();
}

SipClient* sip_client_create(initlive*) { fake().add("sip.create"); made(); return new SipClient; }
void sip_client_destroy(SipClient* c) { fake().add("sip.destroy"); gone(); delete c; }
void sip_set_param(SipClient* c, int id, int value)
{
    c->params[id] = value;
    fake().add("sip.param" + std::to_string(id) + ":" + std::to_string(value));
}
int sip_register(SipClient*) { return 0; }
int sip_connect(SipClient*) { fake().add("sip.connect"); return 0; }
int sip_disconnect(SipClient*) { fake().add("sip.disconnect"); return 0; }
int sip_build_target_uri(SipClient*) { fake().add("sip.target"); return 0; }
int sip_poll_event(SipClient*, SipEventTexts* t)
{
    *t = fake().next_texts;
    return fake().next_event;
}
const MediaStreamList* sip_remote_streams(SipClient*) { return &fake().remote; }
const MediaStreamList* sip_answer(SipClient*) { return fake().has_answer ? &fake().answer : nullptr; }
void sip_decline_call(SipClient*) { fake().add("sip.decline"); }
void sip_hangup(SipClient*) { fake().add("sip.hangup"); }
SIPMessage* sip_last_message(SipClient*) { return nullptr; }
void sip_send_text(SipClient*, const SIPMessage*) {}

SrtTransport* srt_transport_create(initlive*) { fake().add("srt.create"); made(); return new SrtTransport; }
int srt_transport_connect(SrtTransport*) { return 0; }
int srt_transport_state(SrtTransport*) { return 1; }
void srt_transport_close(SrtTransport*) { fake().add("srt.close"); }
void srt_transport_cleanup(SrtTransport* t) { fake().add("srt.cleanup"); gone(); delete t; }

ShoutClient* shout_client_create(initlive*) { fake().add("shout.create"); made(); return new ShoutClient; }
int shout_connect(ShoutClient*) { fake().add("shout.connect"); return 0; }
void shout_stop(ShoutClient*) { fake().add("shout.stop"); }
void shout_client_destroy(ShoutClient* c) { fake().add("shout.destroy"); gone(); delete c; }
