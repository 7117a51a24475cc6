/*
 * Watches a PulseAudio server for sinks and sources that come and go and for changes of the
 * default devices, and reports them to the events object. PulseAudio's own thread runs the
 * callbacks: a ready context subscribes and takes a silent first picture, and ready_ is set once
 * its three replies are in. The names are kept by server index, because a removal brings only the
 * index. No lock is taken here, since start() prepares everything before that thread runs and
 * stop() ends it before touching the shared state.
 */
#include "platform/pulse/pulsewatcher.h"

#include "logging/log.h"

#include <pulse/pulseaudio.h>

namespace brenva
{

PulseDeviceWatcher::PulseDeviceWatcher(PulseDeviceEvents& events)
    : events_(events)
{
}

PulseDeviceWatcher::~PulseDeviceWatcher()
{
    stop();
}

bool PulseDeviceWatcher::start(const std::string& server)
{
    // A second start drops the earlier connection and its known devices first.
    stop();
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_)
        return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Brenva device watch");
    pa_context_set_state_callback(context_, &PulseDeviceWatcher::stateTrampoline, this);
    // The lambda only turns the enum into the plain unsigned number that eventTrampoline() takes.
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self) {
            eventTrampoline(c, static_cast<unsigned>(t), idx, self);
        },
        this);
    // Connecting comes before the thread starts, so the context needs no main loop lock here.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        || pa_threaded_mainloop_start(mainloop_) < 0) {
        // The error is read from the context, so it must be logged before stop() releases it.
        log_printf(3, "PulseAudio device watch: %s", pa_strerror(pa_context_errno(context_)));
        stop();
        return false;
    }
    return true;
}

// Also cleans up after a half-finished start(). It must not be called from an event handler,
// because those run on the very thread that is joined here.
void PulseDeviceWatcher::stop()
{
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_); // joins PulseAudio's thread
    if (context_) {
        // Disconnecting changes the context's state, which would otherwise call contextState() and
        // log an ordinary stop as a lost watch.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (mainloop_) {
        // Comes after the context's release, because the context uses this loop's API.
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
    // The thread is gone by now, so the maps can be emptied directly; indexes from one connection
    // mean nothing in the next.
    ready_.store(false);
    sinks_.clear();
    sources_.clear();
}

void PulseDeviceWatcher::stateTrampoline(pa_context*, void* self)
{
    static_cast<PulseDeviceWatcher*>(self)->contextState();
}

void PulseDeviceWatcher::eventTrampoline(pa_context*, unsigned type, uint32_t index, void* self)
{
    static_cast<PulseDeviceWatcher*>(self)->event(type, index);
}

// The first picture: every sink and source with its name, and the defaults; nothing reported.
void PulseDeviceWatcher::contextState()
{
    switch (pa_context_get_state(context_)) {
    case PA_CONTEXT_READY: {
        auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        // Subscribing ahead of the lists means that a device added while they are being answered
        // still raises an event.
        pa_operation_unref(pa_context_subscribe(context_, mask, nullptr, nullptr));
        // Two lists and the quiet default query. Whichever reply comes last brings this to 0 and
        // sets ready_, so the order of arrival does not matter.
        snapshotPending_ = 3;
        pa_operation_unref(pa_context_get_sink_info_list(
            context_,
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                auto* w = static_cast<PulseDeviceWatcher*>(ud);
                // The end of the list carries no entry, so it only counts down.
                if (eol) {
                    if (--w->snapshotPending_ == 0)
                        w->ready_.store(true, std::memory_order_release);
                    return;
                }
                w->sinks_[i->index] = Known { i->name ? i->name : "", i->description ? i->description : "" };
            },
            this));
        pa_operation_unref(pa_context_get_source_info_list(
            context_,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                auto* w = static_cast<PulseDeviceWatcher*>(ud);
                if (eol) {
                    if (--w->snapshotPending_ == 0)
                        w->ready_.store(true, std::memory_order_release);
                    return;
                }
                w->sources_[i->index] = Known { i->name ? i->name : "", i->description ? i->description : "" };
            },
            this));
        // The third reply of the first picture; it stores the defaults without reporting them.
        refreshDefaults(false);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // The exchange lets the message through only the first time.
        if (!lost_.exchange(true))
            log_printf(3, "PulseAudio device watch ended: %s", pa_strerror(pa_context_errno(context_)));
        break;
    default:
        break;
    }
}

// The reply arrives after this function has returned, so the request passed along is a member and
// not a local. Use false only for the first picture: a quiet reply also lowers snapshotPending_,
// which a later call would push below 0.
void PulseDeviceWatcher::refreshDefaults(bool report)
{
    InfoRequest* req = report ? &reportingRequest_ : &quietRequest_;
    pa_operation_unref(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* i, void* ud) {
            auto* r = static_cast<PulseDeviceWatcher::InfoRequest*>(ud);
            PulseDeviceWatcher* w = r->self;
            if (i) {
                std::string sink = i->default_sink_name ? i->default_sink_name : "";
                std::string source = i->default_source_name ? i->default_source_name : "";
                // A server event does not say what changed, so the old and new names are compared
                // before being overwritten. If only the default sink moved, only the render flow
                // is reported.
                const bool sinkChanged = sink != w->defaultSink_;
                const bool sourceChanged = source != w->defaultSource_;
                w->defaultSink_ = sink;
                w->defaultSource_ = source;
                if (r->report && sinkChanged)
                    w->events_.defaultDeviceChanged(kFlowRender, kRoleConsole);
                if (r->report && sourceChanged)
                    w->events_.defaultDeviceChanged(kFlowCapture, kRoleConsole);
            }
            // Stands outside the check of i, so a failed query still counts as answered and cannot
            // hold ready_ back.
            if (!r->report && --w->snapshotPending_ == 0)
                w->ready_.store(true, std::memory_order_release);
        },
        req));
}

void PulseDeviceWatcher::event(unsigned type, uint32_t index)
{
    // The type packs two values: 0x21 masks to facility 1, a source, and kind 0x20, a removal.
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        refreshDefaults(true);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE)
        return;
    auto& known = facility == PA_SUBSCRIPTION_EVENT_SINK ? sinks_ : sources_;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // The server no longer knows the device: its name comes from what we kept.
        auto it = known.find(index);
        // Copied before the erase, which destroys the entry. An index never recorded is still
        // reported, with empty id and name.
        Known k = it != known.end() ? it->second : Known {};
        if (it != known.end())
            known.erase(it);
        events_.deviceStateChanged(k.id, k.name, kEndpointNotPresent);
        return;
    }
    if (kind != PA_SUBSCRIPTION_EVENT_NEW)
        return; // a running/suspended change is no endpoint state
    // A new device also arrives as a bare index, so its names are asked for and the report waits
    // for the reply.
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        pa_operation_unref(pa_context_get_sink_info_by_index(
            context_, index,
            [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                // If the device has vanished again by then, no entry comes and nothing is
                // reported.
                if (eol || !i)
                    return;
                auto* w = static_cast<PulseDeviceWatcher*>(ud);
                Known k { i->name ? i->name : "", i->description ? i->description : "" };
                // Recorded so that a later removal can still give the name.
                w->sinks_[i->index] = k;
                w->events_.deviceStateChanged(k.id, k.name, kEndpointActive);
            },
            this));
    } else {
        pa_operation_unref(pa_context_get_source_info_by_index(
            context_, index,
            [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                if (eol || !i)
                    return;
                auto* w = static_cast<PulseDeviceWatcher*>(ud);
                Known k { i->name ? i->name : "", i->description ? i->description : "" };
                w->sources_[i->index] = k;
                w->events_.deviceStateChanged(k.id, k.name, kEndpointActive);
            },
            this));
    }
}

} // namespace brenva
