#include "platform/decklink/decklinkruntime.h"

#include "logging/log.h"
#include "platform/runtimepath.h"

#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

namespace brenva::decklink
{

namespace
{

constexpr const char* kLibraryName = "libDeckLinkAPI.so";
constexpr const char* kFactory = "CreateDeckLinkIteratorInstance_0004";

std::mutex g_lock;
CreateIteratorFunc g_factory = nullptr;
std::string g_refusal; // the last refusal logged, so that a retry does not log it again

} // namespace

std::string runtimeLibraryPath()
{
    const std::string path = runtimeFileIn(std::getenv("BRENVA_DECKLINK_DIR"), kLibraryName);
    return path.empty() ? kLibraryName : path;
}

IDeckLinkIterator* createIterator(std::string& why)
{
    CreateIteratorFunc factory = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_factory) {
            const std::string path = runtimeLibraryPath();
            // A bare name is the loader's to find on the system's own path; a folder given is
            // checked and its library loaded as opened.
            RuntimeLoad loaded;
            if (path[0] == '/') {
                loaded = loadRuntimeLibrary(path);
            } else if (!(loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))) {
                const char* e = dlerror();
                loaded.why = e ? e : "cannot load " + path;
            }
            if (loaded.refused) {
                why = "refused " + path + ": " + loaded.why;
                if (why != g_refusal)
                    log_printf(1, "Warning| DeckLink run-time %s", why.c_str());
                g_refusal = why;
                return nullptr;
            }
            void* handle = loaded.handle;
            if (!handle) {
                why = loaded.why;
                return nullptr;
            }
            void* entry = dlsym(handle, kFactory);
            if (!entry) {
                // Another generation of the run-time: nothing of it is called.
                dlclose(handle);
                why = std::string("missing entry ") + kFactory + " in " + path;
                return nullptr;
            }
            g_factory = reinterpret_cast<CreateIteratorFunc>(entry);
        }
        factory = g_factory;
    }
    IDeckLinkIterator* it = factory();
    if (!it)
        why = "the run-time made no device iterator";
    return it;
}

} // namespace brenva::decklink
