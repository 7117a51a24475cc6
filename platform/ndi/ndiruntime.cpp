/*
 * Turns an absolute library path into a Runtime with a complete table of entry points, or into
 * null with a reason. open() loads the library, gives its handle to a new Runtime, checks for the
 * loader entry and then fills the table by name. Pointers taken from api() must not be used after
 * that Runtime is destroyed, as its destructor closes the library.
 */
#include "platform/ndi/ndiruntime.h"

#include "logging/log.h"
#include "platform/runtimepath.h"

#include <dlfcn.h>

namespace brenva::ndi
{

namespace
{

constexpr const char* kLibraryName = "libndi.so.5";
// A run-time of the generation we speak exports this loader entry; an older or foreign
// library does not, and is left alone.
constexpr const char* kLoaderEntry = "NDIlib_v4_load";

// F is deduced from the Api member, so the cast relies on that declaration matching the library's
// real signature; dlsym cannot check it.
template <typename F> bool bind(void* handle, const char* name, F& slot, std::string& why)
{
    void* p = dlsym(handle, name);
    if (!p) {
        why = std::string("missing entry ") + name;
        return false;
    }
    slot = reinterpret_cast<F>(p);
    return true;
}

} // namespace

Runtime::~Runtime()
{
    if (m_handle)
        dlclose(m_handle);
}

std::string Runtime::libraryPath(const char* dir)
{
    return runtimeFileIn(dir, kLibraryName);
}

std::unique_ptr<Runtime> Runtime::open(const std::string& path, std::string& why)
{
    // dlopen searches for any name without a slash; only an absolute name is taken.
    if (path.empty() || path[0] != '/') {
        why = "no absolute run-time path";
        return nullptr;
    }
    RuntimeLoad loaded = loadRuntimeLibrary(path);
    // A refusal is also logged; a failure to load without one reaches the caller only through why.
    if (loaded.refused) {
        why = "refused " + path + ": " + loaded.why;
        log_printf(1, "Warning| NDI run-time %s", why.c_str());
        return nullptr;
    }
    if (!loaded.handle) {
        why = loaded.why;
        return nullptr;
    }
    void* handle = loaded.handle;
    // Owns the handle before any look-up, so each early return below closes the library through
    // the destructor. make_unique cannot reach the private constructor.
    std::unique_ptr<Runtime> r(new Runtime);
    r->m_handle = handle;
    r->m_path = path;
    if (!dlsym(handle, kLoaderEntry)) {
        why = std::string("missing entry ") + kLoaderEntry;
        return nullptr;
    }
    Api& a = r->m_api;
    // The chain stops at the first missing entry, so why names that one and the later slots stay
    // null.
    const bool ok = bind(handle, "NDIlib_initialize", a.initialize, why)
        && bind(handle, "NDIlib_find_create_v2", a.findCreateV2, why)
        && bind(handle, "NDIlib_find_wait_for_sources", a.findWaitForSources, why)
        && bind(handle, "NDIlib_find_get_current_sources", a.findGetCurrentSources, why)
        && bind(handle, "NDIlib_send_create", a.sendCreate, why)
        && bind(handle, "NDIlib_send_destroy", a.sendDestroy, why)
        && bind(handle, "NDIlib_send_add_connection_metadata", a.sendAddConnectionMetadata, why)
        && bind(handle, "NDIlib_recv_create_v3", a.recvCreateV3, why)
        && bind(handle, "NDIlib_recv_destroy", a.recvDestroy, why)
        && bind(handle, "NDIlib_recv_capture_v2", a.recvCaptureV2, why)
        && bind(handle, "NDIlib_recv_free_audio_v2", a.recvFreeAudioV2, why)
        && bind(handle, "NDIlib_util_audio_to_interleaved_32s_v2", a.audioToInterleaved32sV2, why)
        && bind(handle, "NDIlib_util_send_send_audio_interleaved_32s", a.sendAudioInterleaved32s, why)
        && bind(handle, "NDIlib_send_send_video_v2", a.sendVideoV2, why);
    if (!ok)
        return nullptr;
    return r;
}

} // namespace brenva::ndi
