/*
 * Gives playlist items deep copies: each item owns its part and level arrays, and assignment goes
 * through set_parts and set_level, which allocate the new copy before they free the old array.
 */
#include "engine/soundfile/playlist.h"

#include <cstring>

// The default member initializers have already set parts and level to null here, so the assignment
// has nothing stale to free.
PlaylistItem::PlaylistItem(const PlaylistItem& o)
{
    *this = o;
}

PlaylistItem& PlaylistItem::operator=(const PlaylistItem& o)
{
    // memcpy must not copy a buffer onto itself.
    if (this == &o)
        return *this;
    std::memcpy(path, o.path, sizeof path);
    std::memcpy(friendly_name, o.friendly_name, sizeof friendly_name);
    set_parts(o.parts, o.part_count);
    set_level(o.level, o.level_size);
    total = o.total;
    sample_rate = o.sample_rate;
    channels = o.channels;
    reserved = o.reserved;
    return *this;
}

PlaylistItem::~PlaylistItem()
{
    clear_parts();
    clear_level();
}

bool PlaylistItem::set_path(const char* p)
{
    std::memset(path, 0, sizeof path);
    if (!p)
        return true;
    size_t n = std::strlen(p);
    // 255 characters is the longest path that fits; the memset above has already written its
    // terminating zero.
    if (n >= sizeof path)
        return false;
    std::memcpy(path, p, n);
    return true;
}

void PlaylistItem::clear_parts()
{
    delete[] parts;
    parts = nullptr;
    part_count = 0;
}

void PlaylistItem::clear_level()
{
    delete[] level;
    level = nullptr;
    level_size = 0;
}

void PlaylistItem::set_parts(const PlaylistPart* p, int n)
{
    // Copy first: p may point into our own array.
    PlaylistPart* copy = nullptr;
    if (p && n > 0) {
        copy = new PlaylistPart[n];
        std::memcpy(copy, p, sizeof(PlaylistPart) * size_t(n));
    }
    clear_parts();
    parts = copy;
    part_count = copy ? n : 0;
}

void PlaylistItem::set_level(const uint8_t* bytes, int n)
{
    uint8_t* copy = nullptr;
    if (bytes && n > 0) {
        copy = new uint8_t[n];
        std::memcpy(copy, bytes, size_t(n));
    }
    clear_level();
    level = copy;
    level_size = copy ? n : 0;
}
