// The facade's publish calls: thin wrappers over the sound-file publisher.
#include "engine/livelib.h"
#include "engine/soundfile/publisher.h"

// Turns the facade's publish calls into publisher calls. Opening yields the handle that the block,
// convert, level and status calls take, and closing ends its use; writing part lists ignores the
// handle.
int livelib_publish_open(PlaylistPublisher** handle, PublishParams* params)
{
    if (!handle)
        return publish_bad_params;
    *handle = nullptr;
    if (!params)
        return publish_bad_params;
    int error = publish_ok;
    *handle = publisher_open(params, &error);
    // error counts only when no publisher came back; otherwise the result is publish_ok whatever
    // error holds.
    return *handle ? publish_ok : error;
}

void livelib_publish_close(PlaylistPublisher** handle)
{
    if (!handle)
        return;
    // Clearing the caller's handle afterwards makes a second close pass null instead of the closed
    // publisher.
    publisher_close(*handle);
    *handle = nullptr;
}

const PublishBlock* livelib_publish_next_block(PlaylistPublisher* handle, bool collect_peaks)
{
    return publisher_next_block(handle, collect_peaks);
}

const uint8_t* livelib_publish_convert(PlaylistPublisher* handle, int* length, const char** extension, bool with_level)
{
    return publisher_convert(handle, length, extension, with_level);
}

const uint8_t* livelib_publish_level_chunk(PlaylistPublisher* handle, int* length)
{
    return publisher_level_chunk(handle, length);
}

const PublishParams* livelib_publish_status(PlaylistPublisher* handle)
{
    return publisher_status(handle);
}

int livelib_publish_write_parts(PlaylistPublisher*, const PlaylistItem* items, int count)
{
    return publisher_write_parts(items, count);
}
