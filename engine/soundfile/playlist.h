#pragma once
// The records with which the media tools hand a list of sound files to the engine's part-list
// reader and playout. Fixed layouts: the engine fills some fields of the caller's records.
// Plain C++: no toolkit types.

#include <cstddef>
#include <cstdint>

// One play range of an item, in frames of the file's own rate.
struct PlaylistPart {
    int32_t reserved0 = 0;
    int32_t start = 0; // first frame played [frames]
    int32_t end = 0; // the frame after the last one played [frames]
    int32_t reserved1 = 0;
};
static_assert(sizeof(PlaylistPart) == 16);

// One entry of a playlist or of a single-file part list. Owns its part array and level data;
// a copy copies both (never shares them).
struct PlaylistItem {
    char path[256] = {}; // absolute, 8-bit local encoding; empty when it did not fit
    char16_t friendly_name[256] = {}; // display name, UTF-16, NUL-terminated; empty = none
    int32_t part_count = 0;
    PlaylistPart* parts = nullptr; // owned, part_count entries
    int32_t level_size = 0; // [bytes]
    uint8_t* level = nullptr; // owned: one peak byte per channel per point of "levl"
    int32_t total = 0; // length of the whole file [frames]
    uint32_t sample_rate = 0; // [Hz], 0 until the engine opened the file
    uint32_t channels = 0; // filled in by the engine
    int32_t reserved = 0;

    PlaylistItem() = default;
    PlaylistItem(const PlaylistItem& o);
    PlaylistItem& operator=(const PlaylistItem& o);
    ~PlaylistItem();

    // Stores the path; a path that needs 256 bytes or more leaves it empty. False then.
    bool set_path(const char* p);
    // Replaces the parts by copies of n given ones (n <= 0 or null: none).
    void set_parts(const PlaylistPart* p, int n);
    // Replaces the level data by a copy of n bytes (n <= 0 or null: none).
    void set_level(const uint8_t* bytes, int n);
    void clear_parts();
    void clear_level();
};

// Parameters and status of one publish or playout job. The caller zeroes it and fills the
// inputs; the engine writes results and status back. 160 bytes on 64-bit builds.
struct PublishParams {
    int32_t output_mode = 0; // <0 measure or play only, 0 file by codec, 1 broadcast WAV
    const char* originator = nullptr; // "bext" originator, at most 31 characters used
    const char* description = nullptr; // "bext" description, at most 254 characters used
    const char* country_code = nullptr; // 2 characters starting the originator reference
    const char* organisation_code = nullptr; // 3 characters following them
    char serial_first[8] = {}; // originator reference serial, first 8 characters
    char serial_second[4] = {}; // and the last 4
    int32_t input_rate = 0; // [Hz] set to the first item's rate
    int32_t output_rate = 0; // [Hz]
    int32_t gain = 0; // [dB], 0 = no gain stage
    int32_t channels = 0; // output channels, 0 = most of any item; written back
    int32_t total_frames = 0; // written back: frames of the whole list [frames]
    uint8_t hour = 0, minute = 0, second = 0; // origination time
    uint8_t year = 0, month = 0, day = 0; // origination date, year - 2000
    uint8_t reserved0[8] = {};
    uint8_t reserved1[4] = {};
    int32_t codec = 0; // CodecId of the output; -1 = PCM of the source's width
    int32_t bit_rate = 0; // [bit/s] of the output codec
    int32_t frames_delivered = 0; // status: for the whole list [frames]
    int32_t first_item = 0; // the one item to play, negative = all; status: current item
    int32_t part_position = 0; // status: delivered of the current part [frames]
    int32_t part_length = 0; // status: length of the current part [frames]
    int32_t current_part = 0; // status: index of the current part
    int32_t part_position_again = 0; // status: the same as part_position [frames]
    int32_t start_offset = 0; // [ms] into the first item; -1 = at its first part
    int32_t fade_in = 0; // low 24 bits [ms]; top 8: curve 1 square, 2 dB ramp, else linear
    int32_t fade_out = 0; // the same layout
    int32_t item_count = 0;
    PlaylistItem* items = nullptr; // not owned
    int32_t result = 0; // written back: error of the first file that failed, 0 = none
};
static_assert(sizeof(void*) != 8 || sizeof(PublishParams) == 160);
static_assert(offsetof(PublishParams, codec) == 92 || sizeof(void*) != 8);

// The play-start block of the engine's file player: one item of a list, played into the
// connection and the local output. 64 bytes on 64-bit builds.
struct PlayStartParams {
    int32_t stream_channels = 0; // send channels of the connection
    int32_t file_rate = 0; // [Hz] of the item to play
    int32_t item_count = 0;
    int32_t reserved0 = 0;
    PlaylistItem* items = nullptr; // not owned
    int32_t single_item = 0; // index of the item to play
    int32_t start_offset = 0; // [ms] into it; negative = from its first part
    uint8_t reserved1[32] = {};
};
static_assert(sizeof(void*) != 8 || sizeof(PlayStartParams) == 64);
