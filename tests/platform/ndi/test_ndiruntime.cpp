// Loading the NDI run-time: only from an absolute path, and only a library that has every
// entry we call.

#include "platform/ndi/ndiruntime.h"

#include <gtest/gtest.h>

using brenva::ndi::Runtime;

TEST(NdiRuntime, LibraryPathOnlyFromAnAbsoluteDirectory)
{
    struct Case {
        const char* dir;
        std::string path;
    } cases[] = {
        { nullptr, "" },
        { "", "" },
        { "lib/ndi", "" }, // relative: the loader would search
        { "libndi.so.5", "" },
        { "/opt/ndi/lib", "/opt/ndi/lib/libndi.so.5" },
        { "/opt/ndi/lib//", "/opt/ndi/lib/libndi.so.5" },
        { "/", "/libndi.so.5" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Runtime::libraryPath(c.dir), c.path) << (c.dir ? c.dir : "(unset)");
}

TEST(NdiRuntime, OpensTheFakeAndBindsEveryEntry)
{
    std::string why;
    auto r = Runtime::open(Runtime::libraryPath(FAKE_NDI_DIR), why);
    ASSERT_TRUE(r) << why;
    const brenva::ndi::Api& a = r->api();
    EXPECT_TRUE(a.initialize && a.findCreateV2 && a.findWaitForSources && a.findGetCurrentSources && a.sendCreate
        && a.sendDestroy && a.sendAddConnectionMetadata && a.recvCreateV3 && a.recvDestroy && a.recvCaptureV2
        && a.recvFreeAudioV2 && a.audioToInterleaved32sV2 && a.sendAudioInterleaved32s && a.sendVideoV2);
    EXPECT_TRUE(a.initialize());
}

TEST(NdiRuntime, RefusesWhatIsNotOurRuntime)
{
    struct Case {
        std::string path;
        std::string reason; // part of the reason
    } cases[] = {
        { "", "absolute" },
        { "libndi.so.5", "absolute" }, // a bare name would go through the search path
        { std::string(FAKE_NDI_DIR) + "/../fake/missing.so", "" },
        { Runtime::libraryPath(FAKE_NDI_OLD_DIR), "NDIlib_v4_load" },
        { Runtime::libraryPath(FAKE_NDI_PARTIAL_DIR), "NDIlib_recv_capture_v2" },
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(Runtime::open(c.path, why)) << c.path;
        EXPECT_FALSE(why.empty()) << c.path;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}
