#pragma once
// The station record (one phonebook entry) and the station CSV that phonebooks are stored in.
// Plain C++, no engine needed: the phonebook calls these from its own thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Fixed 4600-byte record, copied by value between phonebook, windows and controller. Texts are
// zero-terminated; a text too long for its array is stored empty.
struct StationProfile {
    char folder[256]; // "Folder"
    char name[256]; // "profile"
    char server[1024]; // "Server": host and port, or SIP address
    char user[256]; // "User"; "Default user" = the program's own account
    char password[256]; // "Password"
    char mount[256]; // "Mount"
    char description[256]; // "Description"
    char stream_title[256]; // "Stream Title"
    char station_text[256]; // no column; copied into the connection record
    char secure_seed[256]; // "Secure Seed"
    int32_t protocol; // "Protocol", ConnectionType
    uint8_t global_rtp_udp; // "Global RTP/UDP": the global network settings apply
    uint8_t reserved;
    uint8_t send_password; // "Send Password"
    uint8_t filter_on_password; // "Filter on Password"
    uint32_t jitter; // low 16: "Extra jitter buffer" [ms]; high 16: "Dynamic jitter buffer" [ms]
    int32_t bitrate; // "Bitrate" [bit/s]
    uint8_t comp_mode; // "Comp mode": 0 none, 1 Mayah, 2 Prodys, 3 Comrex
    uint8_t comp_codec; // "Comp Codec": 0 MP2, 2 AAC-LC, 3 AAC-HE
    int32_t comp_bitrate; // "Comp bitrate" [bit/s]
    uint8_t encoder; // "Encoder", CodecId; 255 = not set
    uint8_t mode; // "Mode": channel count
    int32_t sample_rate; // "Sample-rate" [Hz]
    uint8_t req_codec; // "req codec", CodecId; 255 = not set
    uint8_t req_channels; // "req channels"
    int32_t req_bitrate; // "req bitrate" [bit/s]
    int32_t req_sample_rate; // "req sample-rate" [Hz]
    char stun_server[256]; // "STUN server"
    uint8_t answer_mode; // "Answer mode": 255 symmetric, else force format
    uint8_t qos; // "QOS": DSCP/TOS byte
    uint8_t frames; // "Frames": frames per packet, 0..4 when read
    int32_t locked; // "Locked"
    int16_t video_height; // "Video resolution" [pixels]
    uint16_t video_width; // "Video resolution" [pixels]
    int32_t video_bitrate; // "Video bitrate" [kbit/s]
    int32_t video_ff_interval; // "Video FF interval" [frames]
    int32_t video_framerate; // "Video Framerate" [frames/s]
    int32_t ptime; // "ptime" [ms]
    int32_t pushtotalk; // "Pushtotalk": 0 no, 1 yes, 2 microphone mute
    uint8_t auto_record; // "AutoRecord"
    int32_t opus_cbr; // "opus cbr"
    uint8_t clear_mode; // "ClearMode"
    char stream_icon[256]; // "StreamIcon"
    char rec_name[256]; // "RecName"
    uint8_t hidden; // "Hidden"
    char start_time[32]; // "StartTime"
    char duration[32]; // "Duration"
    char host_code[64]; // "Hostcode", also "Studiocode"
    char event_code[32]; // "Eventcode"
    char web_code[256]; // "Webcode"
    uint8_t redial; // "Redial"
    uint8_t dialpad; // "Dialpad"
};
static_assert(sizeof(StationProfile) == 4600, "stored and exchanged as a fixed record");
static_assert(offsetof(StationProfile, protocol) == 3328);
static_assert(offsetof(StationProfile, stun_server) == 3372);
static_assert(offsetof(StationProfile, stream_icon) == 3669);
static_assert(offsetof(StationProfile, dialpad) == 4599);

// What a new station, one read from a CSV row and a new connection record start from.
constexpr uint32_t kDefaultJitterMs = 100; // [ms] fixed jitter buffer
constexpr int kDefaultBitrate = 64000; // [bit/s]
constexpr int kDefaultSampleRate = 48000; // [Hz] (the connection record starts at 44100)

// The values a station read from a CSV row starts from (every other field zero).
void station_defaults(StationProfile& s, int locked_default);

constexpr int kStationCsvMaxStations = 4096;
constexpr int kStationCsvMaxLine = 65536; // [bytes]; a longer line is cut, the rest of it is not read

// What the reader met besides the stations it read. Problems never stop the reading of the
// rows after them.
struct StationCsvReport {
    int known_columns = 0; // header names recognised
    int rows = 0; // data lines seen
    int problem_rows = 0; // rows with a too-long text, a cut line or too many fields
    int dropped_rows = 0; // rows beyond the station limit
    int first_problem_line = 0; // 1-based line number, 0 when none
    std::string first_problem; // what was wrong there
    int blank_lines = 0; // lines without text or with only empty fields, passed over
    int64_t zero_byte_at = -1; // offset of the zero byte that ended the text before more text
    int64_t bytes_after_zero = 0; // bytes behind it that were not read
    bool byte_order_mark = false; // a UTF-8 byte-order mark was skipped
};

// Reads a station CSV (8-bit text, first line the column names). The stations are appended to
// out (the caller owns them). Returns the number of stations read, 0 when the header has fewer
// than 4 known columns, -1 for a null text. Never reads outside text[0..length).
int station_csv_parse(const char* text, size_t length, int unit_type, int locked_default,
    std::vector<StationProfile>& out, StationCsvReport* report = nullptr);

// The phonebook's import: station_csv_parse, with a summary log line (names and counts only).
int livelib_station_csv_import(const char* text, size_t length, int unit_type, int locked_default,
    std::vector<StationProfile>& out, StationCsvReport* report = nullptr);

// Appends the CSV of count stations (header included) to out, which grows as needed. Texts
// holding a comma, a double quote or a line break are quoted so that they read back whole.
// Returns the number of bytes appended, -1 for bad arguments.
int livelib_station_csv_export(int unit_type, const StationProfile* const* stations, int count, std::string& out);

// Writes the CSV of the stations to path: a new file of mode 0600 (it may hold passwords),
// written beside the target and renamed over it so a failed write leaves the old file.
// 0 on success, -1 on failure (logged).
int station_csv_write_file(const char* path, const StationProfile* const* stations, int count);
