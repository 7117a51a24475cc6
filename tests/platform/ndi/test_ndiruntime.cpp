// Loading the NDI run-time: only from an absolute path, and only a library that has every
// entry we call.

#include "common/foreignpeer.h"
#include "platform/ndi/fakendi.h"
#include "platform/ndi/ndiruntime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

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

// A link on the way to the run-time is as good as the folder that holds it and its owner: one
// another user owns, or in a folder of theirs, could be turned to another library at any time.
// Every link of a chain counts, not only where it ends.
TEST(NdiRuntime, RefusesAChainOfLinksThroughAnotherUsersFolder)
{
    namespace fs = std::filesystem;
    testsupport::UserIds other;
    if (!testsupport::otherUser(other))
        GTEST_SKIP() << "needs root and the user nobody";
    char name[] = "/tmp/brenva-ndi-chain-XXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    const fs::path top = name;
    fs::permissions(top,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);
    const auto folder = [&](const char* at, bool theirs) {
        fs::create_directories(top / at);
        if (theirs)
            EXPECT_EQ(::chown((top / at).c_str(), other.uid, other.gid), 0);
        return top / at;
    };
    const auto link = [&](const fs::path& from, const fs::path& to, bool theirs) {
        fs::create_symlink(to, from / "libndi.so.5");
        if (theirs)
            EXPECT_EQ(::lchown((from / "libndi.so.5").c_str(), other.uid, other.gid), 0);
    };
    const fs::path lib = folder("lib", false);
    fs::copy_file(fs::path(FAKE_NDI_DIR) / "libndi.so.5", lib / "libndi.so.5");
    const fs::path theirs = folder("theirs", true);
    link(theirs, lib / "libndi.so.5", true);
    const fs::path mine = folder("mine", false);
    link(mine, lib / "libndi.so.5", false);
    const fs::path theirsInside = folder("theirs/inside", false);
    fs::copy_file(fs::path(FAKE_NDI_DIR) / "libndi.so.5", theirsInside / "libndi.so.5");

    const fs::path chainMine = folder("chain-mine", false);
    link(chainMine, mine / "libndi.so.5", false);
    const fs::path chainTheirs = folder("chain-theirs", false);
    link(chainTheirs, theirs / "libndi.so.5", false);
    const fs::path chainRelative = folder("chain-relative", false);
    link(chainRelative, "../theirs/libndi.so.5", false);
    const fs::path theirLink = folder("their-link", false);
    link(theirLink, lib / "libndi.so.5", true);
    fs::create_directory_symlink(theirsInside, top / "to-inside");

    const struct {
        const char* what;
        fs::path at; // the folder the run-time is looked for in
        bool loads;
    } cases[] = {
        { "the library itself", lib, true },
        { "a link of ours", mine, true },
        { "a link of theirs in their folder", theirs, false },
        { "a link of ours to a link of ours", chainMine, true },
        { "a link of ours to a link of theirs in their folder", chainTheirs, false },
        { "a link of ours, relative, to a link of theirs in their folder", chainRelative, false },
        { "a link of theirs in our folder", theirLink, false },
        { "our library in a folder inside theirs", theirsInside, false },
        { "a link of ours to a folder inside theirs", top / "to-inside", false },
    };
    for (const auto& c : cases) {
        std::string why;
        const auto r = Runtime::open(Runtime::libraryPath(c.at.c_str()), why);
        EXPECT_EQ(bool(r), c.loads) << c.what << ": " << why;
        if (!c.loads) {
            EXPECT_NE(why.find("belongs to another user"), std::string::npos) << c.what << ": " << why;
        }
    }
    fs::remove_all(top);
}

// The run-time is loaded as "/proc/self/fd/N", and the loader keeps that name for as long as the
// library stays loaded: another library opened later under the same number must still be the one
// loaded. And retries do not use up the descriptors.
TEST(NdiRuntime, EachLoadIsTheFileItOpened)
{
    std::string why;
    auto good = Runtime::open(Runtime::libraryPath(FAKE_NDI_DIR), why);
    ASSERT_TRUE(good) << why;
    // Held by another as well, so that it stays loaded when the run-time lets go of it.
    FakeNdiControls controls {};
    ASSERT_TRUE(load_fake_ndi_controls((std::string(FAKE_NDI_DIR) + "/libndi.so.5").c_str(), controls));
    good.reset();
    for (const char* dir : { FAKE_NDI_OLD_DIR, FAKE_NDI_PARTIAL_DIR, FAKE_NDI_OLD_DIR }) {
        why.clear();
        EXPECT_FALSE(Runtime::open(Runtime::libraryPath(dir), why)) << dir;
        EXPECT_NE(why.find("missing entry"), std::string::npos) << dir << ": " << why;
    }
    EXPECT_TRUE(Runtime::open(Runtime::libraryPath(FAKE_NDI_DIR), why)) << why;

    rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit few = was;
    few.rlim_cur = std::min<rlim_t>(was.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    for (int i = 0; i < 600; ++i) {
        why.clear();
        EXPECT_FALSE(Runtime::open(Runtime::libraryPath(FAKE_NDI_OLD_DIR), why));
        if (why.find("NDIlib_v4_load") == std::string::npos) {
            ADD_FAILURE() << "try " << i << ": " << why;
            break;
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &was);
}
