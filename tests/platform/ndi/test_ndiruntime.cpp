// Loading the NDI run-time: only from an absolute path, and only a library that has every
// entry we call.

#include "platform/ndi/ndiruntime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <stdlib.h>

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

// A run-time that anyone but this user or root could have put there or changed is not loaded:
// it would run as this user.
TEST(NdiRuntime, RefusesARuntimeOthersCanWrite)
{
    namespace fs = std::filesystem;
    using P = fs::perms;
    char name[] = "/tmp/brenva-ndi-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    const fs::path top = name, folder = top / "lib", lib = folder / "libndi.so.5";
    fs::create_directory(folder);
    fs::copy_file(fs::path(FAKE_NDI_DIR) / "libndi.so.5", lib);
    // A safe folder whose library is a link into the folder above.
    fs::create_directory(top / "linked");
    fs::create_symlink(lib, top / "linked" / "libndi.so.5");
    const P dirMode = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
    const P libMode = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const struct {
        const char* what;
        fs::path at, changed;
        P mode;
        bool loads;
    } cases[] = {
        { "only the user writes", folder, lib, libMode, true },
        { "folder open to all", folder, folder, dirMode | P::others_write, false },
        { "folder open to the group", folder, folder, dirMode | P::group_write, false },
        { "folder open to all, sticky", folder, folder, dirMode | P::others_write | P::sticky_bit, false },
        { "library open to all", folder, lib, libMode | P::others_write, false },
        { "library open to the group", folder, lib, libMode | P::group_write, false },
        { "a folder above open to all", folder, top, dirMode | P::others_write, false },
        { "a folder above open to all, sticky", folder, top, dirMode | P::others_write | P::sticky_bit, true },
        { "a link into a folder open to all", top / "linked", folder, dirMode | P::others_write, false },
        { "a link into a safe folder", top / "linked", folder, dirMode, true },
    };
    for (const auto& c : cases) {
        fs::permissions(top, dirMode);
        fs::permissions(folder, dirMode);
        fs::permissions(lib, libMode);
        fs::permissions(c.changed, c.mode);
        std::string why;
        const auto r = Runtime::open(Runtime::libraryPath(c.at.c_str()), why);
        EXPECT_EQ(bool(r), c.loads) << c.what << ": " << why;
        if (!c.loads) {
            EXPECT_NE(why.find("writable by others"), std::string::npos) << c.what << ": " << why;
        }
    }
    fs::permissions(top, dirMode);
    fs::remove_all(top);
}
