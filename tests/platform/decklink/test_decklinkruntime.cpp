// The DeckLink run-time binding: where it looks, which generation it takes, and the simulated
// card's devices reached through the driver's own factory.

#include "platform/decklink/decklinkruntime.h"
#include "platform/decklink/fakedecklink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace brenva::decklink;

TEST(DeckLinkRuntime, LibraryPathFollowsTheVariableOnlyForAnAbsoluteFolder)
{
    const struct {
        const char* dir; // null: unset
        const char* path;
    } cases[] = {
        { nullptr, "libDeckLinkAPI.so" },
        { "", "libDeckLinkAPI.so" },
        { "relative/dir", "libDeckLinkAPI.so" },
        { "/opt/card/", "/opt/card/libDeckLinkAPI.so" },
        { "/opt/card", "/opt/card/libDeckLinkAPI.so" },
        { "/", "/libDeckLinkAPI.so" },
    };
    for (const auto& c : cases) {
        if (c.dir)
            setenv("BRENVA_DECKLINK_DIR", c.dir, 1);
        else
            unsetenv("BRENVA_DECKLINK_DIR");
        EXPECT_EQ(runtimeLibraryPath(), c.path) << (c.dir ? c.dir : "(unset)");
    }
}

// One test, in order: a failed load is not kept, so the good run-time is found last.
TEST(DeckLinkRuntime, TakesOnlyTheFactoryOfItsGenerationAndRetriesAfterAFailure)
{
    std::string why;
    setenv("BRENVA_DECKLINK_DIR", "/nonexistent-brenva-decklink", 1);
    EXPECT_EQ(createIterator(why), nullptr);
    EXPECT_NE(why.find("libDeckLinkAPI.so"), std::string::npos) << why;

    // The right run-time in a folder that others may write: another user could have put it
    // there, so it is not loaded.
    namespace fs = std::filesystem;
    char open[] = "/tmp/brenva-decklink-XXXXXX";
    ASSERT_TRUE(mkdtemp(open));
    fs::copy_file(fs::path(FAKE_DECKLINK_DIR) / "libDeckLinkAPI.so", fs::path(open) / "libDeckLinkAPI.so");
    fs::permissions(open, fs::perms::all);
    setenv("BRENVA_DECKLINK_DIR", open, 1);
    why.clear();
    EXPECT_EQ(createIterator(why), nullptr);
    EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
    fs::remove_all(open);

    setenv("BRENVA_DECKLINK_DIR", FAKE_DECKLINK_OLD_DIR, 1);
    why.clear();
    EXPECT_EQ(createIterator(why), nullptr) << "another generation's run-time is left alone";
    EXPECT_NE(why.find("CreateDeckLinkIteratorInstance_0004"), std::string::npos) << why;

    setenv("BRENVA_DECKLINK_DIR", FAKE_DECKLINK_DIR, 1);
    FakeDeckLinkControls card {};
    why.clear();
    IDeckLinkIterator* it = createIterator(why);
    ASSERT_NE(it, nullptr) << why;
    ASSERT_TRUE(resolveFakeDeckLink(std::string(FAKE_DECKLINK_DIR) + "/libDeckLinkAPI.so", card));
    card.reset();

    // The declared tables line up with the card's: names, the output of two devices out of three.
    std::vector<std::string> names;
    int outputs = 0;
    IDeckLink* d = nullptr;
    while (it->Next(&d) == S_OK) {
        const char* name = nullptr;
        ASSERT_EQ(d->GetDisplayName(&name), S_OK);
        names.emplace_back(name);
        std::free(const_cast<char*>(name));
        void* out = nullptr;
        if (d->QueryInterface(kIidOutput, &out) == S_OK) {
            ++outputs;
            static_cast<IDeckLinkOutput*>(out)->Release();
        }
        d->Release();
    }
    it->Release();
    EXPECT_EQ(names, (std::vector<std::string> { "DeckLink Sim One", "DeckLink Sim Recorder", "DeckLink Sim Two" }));
    EXPECT_EQ(outputs, 2);
    const FakeDeckLinkStats s = card.stats();
    EXPECT_EQ(s.iterators + s.devices + s.outputs, 0) << "everything released";

    // A factory that makes nothing.
    card.failCall("factory", 0, E_FAIL);
    why.clear();
    EXPECT_EQ(createIterator(why), nullptr);
    EXPECT_FALSE(why.empty());
    IDeckLinkIterator* again = createIterator(why);
    ASSERT_NE(again, nullptr) << "the next call works";
    again->Release();
}
