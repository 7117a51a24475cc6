/*
 * Turns station CSV text into StationProfile records and writes such records back out as CSV.
 * Reading splits the text with next_record, maps the header names to Column ids once, then starts
 * each row from station_defaults and hands its fields one by one to apply; settings that depend on
 * other columns are adjusted after the row's last field. Writing walks the Column order in
 * write_station, so both sides must agree on column names, value words and quoting. No state is
 * kept between calls: results go to the caller's vector, string or optional report. The import
 * wrapper adds log lines to the parser, and the file writer passes the exported text to
 * write_file_private.
 */
#include "engine/station.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <strings.h>

#include "engine/tables.h"
#include "engine/util.h"
#include "logging/log.h"

namespace
{

// The values index kColumnNames and also set the order of exported columns: everything up to
// COL_REDIAL is written in this order, followed by COL_DIALPAD alone. Inserting an entry before
// COL_REDIAL therefore changes the layout of exported lists. Reading doesn't depend on it, because
// columns are found by header name.
enum Column {
    COL_PROFILE,
    COL_SERVER,
    COL_USER,
    COL_PASSWORD,
    COL_MOUNT,
    COL_DESCRIPTION,
    COL_PROTOCOL,
    COL_ENCODER,
    COL_MODE,
    COL_BITRATE,
    COL_GLOBAL,
    COL_SEND_PASSWORD,
    COL_FILTER_PASSWORD,
    COL_EXTRA_JITTER,
    COL_COMP_MODE,
    COL_COMP_CODEC,
    COL_COMP_BITRATE,
    COL_QOS,
    COL_FLOW,
    COL_SAMPLE_RATE,
    COL_STREAM_TITLE,
    COL_REQ_CODEC,
    COL_REQ_BITRATE,
    COL_REQ_CHANNELS,
    COL_REQ_SAMPLE_RATE,
    COL_STUN,
    COL_ANSWER_MODE,
    COL_FRAMES,
    COL_FOLDER,
    COL_LOCKED,
    COL_DYNAMIC_JITTER,
    COL_VIDEO_RESOLUTION,
    COL_VIDEO_BITRATE,
    COL_PTIME,
    COL_SECURE_SEED,
    COL_VIDEO_FF,
    COL_VIDEO_FRAMERATE,
    COL_PUSHTOTALK,
    COL_AUTORECORD,
    COL_OPUS_CBR,
    COL_UNUSED,
    COL_CLEARMODE,
    COL_REDIAL,
    COL_STREAMICON,
    COL_RECNAME,
    COL_HIDDEN,
    COL_STARTTIME,
    COL_DURATION,
    COL_HOSTCODE,
    COL_DIALPAD,
    COL_EVENTCODE,
    COL_STUDIOCODE,
    COL_WEBCODE,
    COL_COUNT
};

// Must stay in step with Column, entry for entry. A name missing here would leave a null pointer
// at the end of the array, and the header lookup in station_csv_parse would pass it to strlen.
// Header names are matched without regard to case, but the export writes them exactly as spelled
// here.
const char* const kColumnNames[COL_COUNT] = {
    "profile",
    "Server",
    "User",
    "Password",
    "Mount",
    "Description",
    "Protocol",
    "Encoder",
    "Mode",
    "Bitrate",
    "Global RTP/UDP",
    "Send Password",
    "Filter on Password",
    "Extra jitter buffer",
    "Comp mode",
    "Comp Codec",
    "Comp bitrate",
    "QOS",
    "Flow",
    "Sample-rate",
    "Stream Title",
    "req codec",
    "req bitrate",
    "req channels",
    "req sample-rate",
    "STUN server",
    "Answer mode",
    "Frames",
    "Folder",
    "Locked",
    "Dynamic jitter buffer",
    "Video resolution",
    "Video bitrate",
    "ptime",
    "Secure Seed",
    "Video FF interval",
    "Video Framerate",
    "Pushtotalk",
    "AutoRecord",
    "opus cbr",
    "unused",
    "ClearMode",
    "Redial",
    "StreamIcon",
    "RecName",
    "Hidden",
    "StartTime",
    "Duration",
    "Hostcode",
    "Dialpad",
    "Eventcode",
    "Studiocode",
    "Webcode",
};

// Columns behind the 64th are ignored, which bounds the id array on the stack in
// station_csv_parse.
constexpr int kMaxHeaderFields = 64;
// A first line with fewer recognised names isn't taken for a station header, so unrelated text
// yields no stations.
constexpr int kMinKnownColumns = 4;

// Several names may lead to one type on reading. Writing goes through protocol_name instead, so a
// new type needs an entry in both places, or it comes back as RTP.
struct ProtocolName {
    const char* name;
    int type;
};
// Reading order matters only for the aliases ("sip", "sc-nacip").
const ProtocolName kProtocolNames[] = {
    { "shoutcast", CONN_SHOUTCAST },
    { "icecast", CONN_ICECAST },
    { "rtp", CONN_RTP },
    { "sc-rtp", CONN_SC_RTP },
    { "mc-src", CONN_MC_SRC },
    { "mc-rcv", CONN_MC_RCV },
    { "doruv", CONN_SIP },
    { "sc-nacip", CONN_SC_SIP },
    { "sip", CONN_SIP },
    { "sc-sip", CONN_SC_SIP },
    { "avsip", CONN_AVSIP },
    { "avrtp", CONN_AVRTP },
    { "sc-avrtp", CONN_SC_AVRTP },
    { "srt-tx", CONN_SRT_TX },
    { "srt-rx", CONN_SRT_RX },
    { "webtcp", CONN_WEBTCP },
    { "webclient", CONN_WEBCLIENT },
};

// Compares whole texts, ignoring case. The sizes are checked first because a string_view has no
// terminator to stop at, and because a mere prefix must not match: "sc" is not "sc-rtp".
bool same(std::string_view a, const char* b)
{
    size_t n = std::strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// Decimal integer from the start of the text (leading blanks and a sign allowed), saturated to
// 32 bits; no digits give 0.
int64_t number(std::string_view t)
{
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        neg = t[i++] == '-';
    int64_t v = 0;
    // Once past INT32_MAX the value is pinned to 2147483648, so further digits can't overflow 64
    // bits however many follow. It is pinned one above the maximum so that "-2147483648" still
    // comes out exactly. Reading stops at the first non-digit: "1280x720" gives 1280.
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        v = v * 10 + (t[i] - '0');
        if (v > INT32_MAX)
            v = int64_t(INT32_MAX) + 1;
    }
    v = neg ? -v : v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return v;
}

// Needed where arithmetic on a parsed number can leave the 32-bit range, as the multiplication in
// bitrate_value can for large negative input.
int32_t clamp32(int64_t v)
{
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

// Accepts kbit/s as well as bit/s: up to 999 the number counts as kbit/s. So "64" and "64000" both
// give 64000, while "1000" stays 1000 bit/s. Text without digits gives 0.
int32_t bitrate_value(std::string_view t)
{
    int64_t n = number(t);
    return clamp32(n > 999 ? n : n * 1000);
}

// Anything but "yes" counts as no, including an empty field, "1" and "true".
uint8_t yes(std::string_view t)
{
    return same(t, "yes") ? 1 : 0;
}

// Collects what went wrong while the fields of one row are applied, so that station_csv_parse can
// report the row once, however many of its fields were at fault.
struct RowState {
    int line = 0;
    bool problem = false;
    // The first offending column of the row; later ones don't replace it. Set whenever problem is
    // set.
    const char* problem_column = nullptr;
};

// Stores a text with its terminator, so a 256-byte array takes at most 255 bytes. Longer text is
// not truncated, since half a server name or password would look valid: the field becomes empty
// and the row is marked, but the row itself is kept.
template <size_t N> void set_text(char (&dst)[N], std::string_view t, RowState& row, int col)
{
    if (t.size() > N - 1) {
        dst[0] = 0;
        row.problem = true;
        if (!row.problem_column)
            row.problem_column = kColumnNames[col];
        return;
    }
    std::memcpy(dst, t.data(), t.size());
    dst[t.size()] = 0;
}

// The lookup needs a zero-terminated name, hence the local copy. Text of 32 bytes or more is
// treated as not set without asking the codec table.
int codec_value(std::string_view t)
{
    char name[32];
    if (t.size() >= sizeof name)
        return kCodecNotSet;
    std::memcpy(name, t.data(), t.size());
    name[t.size()] = 0;
    return codec_from_short_name(name);
}

// Takes the three words the export writes, or hexadecimal with a "0x" prefix. A plain decimal such
// as "46" gives 0.
int qos_value(std::string_view t)
{
    if (same(t, "Audio/Video"))
        return 64;
    if (same(t, "Voice"))
        return 128;
    if (same(t, "EF"))
        return 46;
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        unsigned v = 0;
        for (size_t i = 2; i < t.size(); ++i) {
            char c = t[i];
            int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'   ? c - 'a' + 10
                : c >= 'A' && c <= 'F'   ? c - 'A' + 10
                                         : -1;
            if (d < 0)
                break;
            // The mask keeps the shift from growing without limit on long input. Only the low byte
            // is returned: "0x1b8" gives 0xb8, which is 184.
            v = (v << 4 | unsigned(d)) & 0xFFFFu;
        }
        return static_cast<uint8_t>(v);
    }
    return 0;
}

// quoted: the field was written in quotes (an empty quoted Description is kept empty).
void apply(StationProfile& s, int col, std::string_view t, bool quoted, RowState& row)
{
    // An empty field and a missing column are different things. An empty field gets the default
    // chosen in its case here, while a missing column, or a row that ends early, keeps the value
    // from station_defaults. "Comp bitrate", for instance, is 64000 when empty but 0 when absent.
    switch (col) {
    case COL_PROFILE:
        set_text(s.name, t, row, col);
        break;
    case COL_SERVER:
        set_text(s.server, t, row, col);
        break;
    case COL_USER:
        set_text(s.user, t, row, col);
        break;
    case COL_PASSWORD:
        set_text(s.password, t, row, col);
        break;
    case COL_MOUNT:
        set_text(s.mount, t, row, col);
        break;
    // Fields are applied in header order, so the name copied here is the one read so far; it is
    // filled in only if "profile" stands before "Description". The plain memcpy relies on both
    // arrays having the same size.
    case COL_DESCRIPTION:
        // A bare empty field (a hand-made list) takes the name; the export writes an empty
        // description as "" so that it reads back empty.
        if (t.empty() && !quoted)
            std::memcpy(s.description, s.name, sizeof s.description);
        else
            set_text(s.description, t, row, col);
        break;
    // Unlike Description, an empty title gets the built-in one even if it was written in quotes.
    case COL_STREAM_TITLE:
        set_text(s.stream_title, t.empty() ? std::string_view("Tolmo") : t, row, col);
        break;
    case COL_STUN:
        set_text(s.stun_server, t, row, col);
        break;
    case COL_FOLDER:
        set_text(s.folder, t, row, col);
        break;
    case COL_SECURE_SEED:
        set_text(s.secure_seed, t, row, col);
        break;
    case COL_STREAMICON:
        set_text(s.stream_icon, t, row, col);
        break;
    case COL_RECNAME:
        set_text(s.rec_name, t, row, col);
        break;
    case COL_WEBCODE:
        set_text(s.web_code, t, row, col);
        break;
    case COL_STARTTIME:
        set_text(s.start_time, t, row, col);
        break;
    case COL_DURATION:
        set_text(s.duration, t, row, col);
        break;
    case COL_EVENTCODE:
        set_text(s.event_code, t, row, col);
        break;
    // Both columns fill the same array. If a list has both, the one further right wins, even when
    // it is empty.
    case COL_HOSTCODE:
    case COL_STUDIOCODE:
        set_text(s.host_code, t, row, col);
        break;
    // RTP is set first, so an empty or unknown protocol name falls back to it.
    case COL_PROTOCOL: {
        s.protocol = CONN_RTP;
        for (const auto& p : kProtocolNames)
            if (same(t, p.name)) {
                s.protocol = p.type;
                break;
            }
        break;
    }
    case COL_ENCODER:
        s.encoder = static_cast<uint8_t>(codec_value(t));
        break;
    case COL_REQ_CODEC:
        s.req_codec = static_cast<uint8_t>(codec_value(t));
        break;
    case COL_MODE: {
        if (same(t, "mono")) {
            s.mode = 1;
        } else if (same(t, "stereo")) {
            s.mode = 2;
        } else {
            // Other channel counts are given as numbers from 1 to 16. Anything outside that range,
            // or without digits, becomes 1: "6" gives 6, "20" gives 1.
            int64_t n = number(t);
            s.mode = static_cast<uint8_t>(n >= 1 && n <= 16 ? n : 1);
        }
        break;
    }
    case COL_BITRATE:
        s.bitrate = bitrate_value(t);
        break;
    case COL_COMP_BITRATE:
        s.comp_bitrate = t.empty() ? 64000 : bitrate_value(t);
        break;
    case COL_REQ_BITRATE:
        s.req_bitrate = t.empty() ? 64000 : bitrate_value(t);
        break;
    // Only an explicit "no" turns this off; an empty field turns it on, and station_csv_parse then
    // resets several other fields of the row. A list without this column leaves it at 0.
    case COL_GLOBAL:
        s.global_rtp_udp = same(t, "no") ? 0 : 1;
        break;
    case COL_SEND_PASSWORD:
        s.send_password = yes(t);
        break;
    case COL_FILTER_PASSWORD:
        s.filter_on_password = yes(t);
        break;
    case COL_LOCKED:
        s.locked = yes(t);
        break;
    case COL_AUTORECORD:
        s.auto_record = yes(t);
        break;
    case COL_OPUS_CBR:
        s.opus_cbr = yes(t);
        break;
    case COL_CLEARMODE:
        s.clear_mode = yes(t);
        break;
    case COL_REDIAL:
        s.redial = yes(t);
        break;
    case COL_HIDDEN:
        s.hidden = yes(t);
        break;
    case COL_DIALPAD:
        s.dialpad = yes(t);
        break;
    // Sets the whole word and so clears the dynamic part in the upper half. "Extra jitter buffer"
    // must come before "Dynamic jitter buffer" for both to survive, which is the order the export
    // writes.
    case COL_EXTRA_JITTER:
        s.jitter = t.empty() ? 100u : static_cast<uint32_t>(number(t));
        break;
    case COL_DYNAMIC_JITTER:
        s.jitter = jitter_word_with_dynamic(s.jitter, t.empty() ? 0u : static_cast<uint32_t>(number(t)));
        break;
    case COL_COMP_MODE:
        s.comp_mode = same(t, "mayah") ? 1 : same(t, "prodys") ? 2 : same(t, "comrex") ? 3 : 0;
        break;
    case COL_COMP_CODEC:
        // Earlier writers put "AAC-LC" for 2; it means 2, not the 3 of "anything else".
        s.comp_codec = same(t, "mp2") ? 0 : (same(t, "aac") || same(t, "aac-lc")) ? 2 : 3;
        break;
    case COL_QOS:
        s.qos = static_cast<uint8_t>(qos_value(t));
        break;
    case COL_SAMPLE_RATE:
        s.sample_rate = t.empty() ? 48000 : clamp32(number(t));
        break;
    case COL_REQ_SAMPLE_RATE:
        s.req_sample_rate = t.empty() ? 48000 : clamp32(number(t));
        break;
    case COL_REQ_CHANNELS:
        s.req_channels = same(t, "stereo") ? 2 : 1;
        break;
    // An empty or unknown word means force format (0), whereas a list without this column keeps
    // the 255 of station_defaults.
    case COL_ANSWER_MODE:
        s.answer_mode = same(t, "symmetric") ? 255 : 0;
        break;
    case COL_FRAMES: {
        int64_t n = t.empty() ? 0 : number(t);
        s.frames = static_cast<uint8_t>(n < 0 ? 0 : n > 4 ? 4 : n);
        break;
    }
    case COL_VIDEO_RESOLUTION: {
        if (t.empty())
            break;
        // The width is the number before the "x" and the height the number after it: "1280x720"
        // gives 1280 and 720. Without an "x" only the width is set.
        size_t x = t.find_first_of("xX");
        s.video_width = static_cast<uint16_t>(number(t));
        if (x != std::string_view::npos)
            s.video_height = static_cast<int16_t>(number(t.substr(x + 1)));
        break;
    }
    // Snaps to one of five steps instead of keeping the number: 800 lies between 768 and 1499 and
    // becomes 1000, and 3000 or more becomes 4000. Empty text counts as 0 and gives 256.
    case COL_VIDEO_BITRATE: {
        int64_t n = t.empty() ? 0 : number(t);
        s.video_bitrate = n <= 383 ? 256 : n <= 767 ? 512 : n <= 1499 ? 1000 : n < 3000 ? 2000 : 4000;
        break;
    }
    case COL_PTIME:
        s.ptime = t.empty() ? 0 : clamp32(number(t));
        break;
    case COL_VIDEO_FF:
        s.video_ff_interval = t.empty() ? 0 : clamp32(number(t));
        break;
    case COL_VIDEO_FRAMERATE:
        s.video_framerate = t.empty() ? 0 : clamp32(number(t));
        break;
    case COL_PUSHTOTALK:
        s.pushtotalk = same(t, "micmute") ? 2 : same(t, "yes") ? 1 : 0;
        break;
    default:
        break; // "Flow", "unused", unknown columns
    }
}

// Splits one record off the text. Quoted fields follow the common CSV rule (a doubled quote is
// one quote; line ends inside belong to the field); in an unquoted field quotes are dropped.
// A line end is CR or LF, taking one further CR or LF with it. A line is cut after
// kStationCsvMaxLine bytes and the rest of it is passed over, so it never becomes a row.
struct Record {
    std::vector<std::string> fields;
    std::vector<bool> quoted; // beside fields: the field was written in quotes
    bool blank = false; // no text at all, or only empty fields
    // The line hit the length limit. The fields read up to there are still used, and the row is
    // reported as a problem.
    bool cut = false;
    // The record ended inside quotes, either at the end of the text or because the line was cut.
    bool open_quote = false;
};

// Reads the record that starts at pos and moves pos to the start of the next one. Returns false
// only when no text is left, so a line end at the very end of the text doesn't produce an extra
// record. The vectors in r are cleared and refilled, which lets the caller reuse one Record for
// the whole text.
bool next_record(const char* t, size_t len, size_t& pos, Record& r)
{
    r.fields.clear();
    r.quoted.clear();
    r.blank = r.cut = r.open_quote = false;
    if (pos >= len)
        return false;
    const size_t start = pos;
    std::string cur;
    bool field_start = true, quoted = false, was_quoted = false, after_quote = false;
    // Closes the current field and resets the per-field flags. It fills both vectors together, so
    // they stay the same length. The clear() puts the moved-from string back into a known state.
    auto end_field = [&] {
        r.fields.push_back(std::move(cur));
        r.quoted.push_back(was_quoted);
        cur.clear();
        field_start = true;
        was_quoted = after_quote = false;
    };
    while (pos < len) {
        // Measured from the start of the record, so a quote that is never closed can't swallow
        // more than one line's limit. The skip looks for the next line end without regard to
        // quotes, and reading resumes behind it.
        if (pos - start >= size_t(kStationCsvMaxLine)) {
            r.cut = true;
            while (pos < len && t[pos] != '\r' && t[pos] != '\n')
                ++pos;
            if (pos < len)
                ++pos;
            if (pos < len && (t[pos] == '\r' || t[pos] == '\n'))
                ++pos;
            break;
        }
        const char c = t[pos];
        if (quoted) {
            if (c == '"') {
                // Both quotes of a pair must lie within the limit. If the second would fall beyond
                // it, the first is taken as the closing quote.
                if (pos + 1 < len && t[pos + 1] == '"' && pos + 1 - start < size_t(kStationCsvMaxLine)) {
                    cur += '"';
                    pos += 2;
                    continue;
                }
                quoted = false;
                after_quote = true;
            } else {
                cur += c;
            }
            ++pos;
            continue;
        }
        if (c == '\r' || c == '\n') {
            ++pos;
            if (pos < len && (t[pos] == '\r' || t[pos] == '\n'))
                ++pos;
            break;
        }
        if (c == ',') {
            end_field();
            ++pos;
            continue;
        }
        // A quote opens a quoted field only as the field's first character. After a leading blank
        // the field counts as unquoted, its quotes are dropped, and a comma in it separates
        // fields.
        if (field_start && c == '"') {
            quoted = was_quoted = true;
            field_start = false;
            ++pos;
            continue;
        }
        field_start = false;
        // Text between a closing quote and the next comma is dropped: "ab"cd reads as ab.
        if (!after_quote && c != '"')
            cur += c;
        ++pos;
    }
    r.open_quote = quoted;
    // The last field has no comma behind it, so it is closed here. A trailing comma therefore
    // gives one more, empty field, as happens with every exported line.
    end_field();
    // A cut line is never blank, and neither is one with an empty quoted field. Only unquoted
    // empty fields, as in ",,,", make a record blank.
    r.blank = !r.cut;
    for (size_t i = 0; i < r.fields.size() && r.blank; ++i)
        r.blank = r.fields[i].empty() && !r.quoted[i];
    return true;
}

} // namespace

// Zeroing the whole record also clears its padding and the unused tail of each text array, so a
// record copied as raw bytes holds no leftover memory. It must come before the assignments below.
void station_defaults(StationProfile& s, int locked_default)
{
    std::memset(&s, 0, sizeof s);
    s.jitter = kDefaultJitterMs;
    s.encoder = kCodecNotSet;
    s.req_codec = kCodecNotSet;
    s.answer_mode = 255;
    s.sample_rate = kDefaultSampleRate;
    s.locked = locked_default;
}

int station_csv_parse(const char* text, size_t length, int /*unit_type*/, int locked_default,
    std::vector<StationProfile>& out, StationCsvReport* report)
{
    StationCsvReport local;
    StationCsvReport& rep = report ? *report : local;
    // The caller's report is reset first, even for null text, so nothing from an earlier call
    // remains in it.
    rep = StationCsvReport {};
    if (!text)
        return -1;
    // The text ends at its first zero byte, as the zero-padded work copy did; text behind it
    // (not just padding) is reported.
    const size_t given = length;
    length = strnlen(text, length);
    // With 5 bytes "ab", zero, "cd", length becomes 2, zero_byte_at 2 and bytes_after_zero 2. If
    // only zeros follow, nothing is reported.
    for (size_t i = length; i < given; ++i)
        if (text[i] != 0) {
            rep.zero_byte_at = int64_t(length);
            rep.bytes_after_zero = int64_t(given - length - 1);
            break;
        }

    size_t pos = 0;
    // A UTF-8 byte-order mark would become part of the first column's name.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        rep.byte_order_mark = true;
        pos = 3;
    }
    Record rec;
    // Counts records, including the header and blank ones, so any data row has a number of at
    // least 2. This is why 0 can mean "none" in first_problem_line.
    int line = 0;
    // Blank lines carry no station; they are passed over wherever they stand.
    bool header = false;
    while (!header && next_record(text, length, pos, rec)) {
        if (rec.blank)
            ++rep.blank_lines;
        else
            header = true;
        ++line;
    }
    if (!header)
        return 0;

    int columns[kMaxHeaderFields];
    int ncols = 0;
    for (const std::string& name : rec.fields) {
        if (ncols == kMaxHeaderFields)
            break;
        // Unknown names keep their place as -1, so the fields of the rows still line up with the
        // right columns. The empty name behind an exported header's trailing comma ends up this
        // way too.
        int id = -1;
        for (int c = 0; c < COL_COUNT; ++c)
            if (same(name, kColumnNames[c])) {
                id = c;
                break;
            }
        columns[ncols++] = id;
        if (id >= 0)
            ++rep.known_columns;
    }
    if (rep.known_columns < kMinKnownColumns)
        return 0;

    int read = 0;
    while (next_record(text, length, pos, rec)) {
        ++line;
        if (rec.blank) {
            ++rep.blank_lines;
            continue;
        }
        ++rep.rows;
        // Rows over the limit are still split and counted, so the report shows how many were left
        // out.
        if (read == kStationCsvMaxStations) {
            ++rep.dropped_rows;
            continue;
        }
        StationProfile s;
        station_defaults(s, locked_default);
        RowState row;
        row.line = line;
        // Fields beyond the header are ignored, and a short row simply leaves the remaining
        // settings at their defaults.
        for (int i = 0; i < ncols && i < int(rec.fields.size()); ++i)
            if (columns[i] >= 0)
                apply(s, columns[i], rec.fields[i], rec.quoted[i], row);
        // Done after all fields, because "Encoder" and "Protocol" may stand in either order.
        if (s.protocol == CONN_MC_RCV)
            s.encoder = CODEC_NO_ENCODING;
        // With the global network settings in use, the station's own values are replaced by fixed
        // ones, whatever the row says. This has to follow the field loop, or a later column would
        // overwrite them. Setting jitter to 100 also clears its dynamic half.
        if (s.global_rtp_udp == 1) {
            s.reserved = 0;
            s.send_password = 0;
            s.filter_on_password = 0;
            s.jitter = 100;
            s.comp_mode = 0;
            s.comp_codec = 0;
            s.comp_bitrate = 0;
        }
        // A problem row is still added to the list; it is only counted here. Details are kept for
        // the first one alone, and an overlong text takes precedence over a cut line, which in
        // turn comes before an open quote, since a cut can cause the latter.
        if (rec.cut || rec.open_quote || row.problem) {
            ++rep.problem_rows;
            if (!rep.first_problem_line) {
                rep.first_problem_line = line;
                if (row.problem)
                    rep.first_problem = std::string("text too long for \"") + row.problem_column + "\"";
                else if (rec.cut)
                    rep.first_problem = "line longer than 65536 bytes, the rest of it not read";
                else
                    rep.first_problem = "quote not closed";
            }
        }
        log_printf(4, "station row %d: %s", line, s.name);
        out.push_back(s);
        ++read;
    }
    return read;
}

// Always gives the parser a report, a local one if the caller passed none, because the log lines
// are built from it. A count of 0 is ambiguous, so known_columns decides whether the header was
// rejected or the list was just empty.
int livelib_station_csv_import(const char* text, size_t length, int unit_type, int locked_default,
    std::vector<StationProfile>& out, StationCsvReport* report)
{
    StationCsvReport local;
    StationCsvReport& rep = report ? *report : local;
    int n = station_csv_parse(text, length, unit_type, locked_default, out, &rep);
    if (n < 0)
        return n;
    if (rep.known_columns < kMinKnownColumns)
        log_printf(3, "Station list: header has %d known columns, no stations read", rep.known_columns);
    else
        log_printf(3, "Station list: %d stations read, %d rows with problems, %d rows over the limit", n,
            rep.problem_rows, rep.dropped_rows);
    if (rep.first_problem_line)
        log_printf(3, "Station list: line %d: %s", rep.first_problem_line, rep.first_problem.c_str());
    if (rep.byte_order_mark)
        log_printf(3, "Station list: UTF-8 byte-order mark skipped");
    if (rep.zero_byte_at >= 0)
        log_printf(3, "Station list: a zero byte at offset %lld ends the text; %lld bytes behind it not read",
            static_cast<long long>(rep.zero_byte_at), static_cast<long long>(rep.bytes_after_zero));
    return n;
}

namespace
{

// Doubles inner quotes so that next_record restores them: say "hi" is written as "say ""hi""".
// Like all the put helpers it ends with the comma, so each column must call exactly one of them or
// add the comma itself.
void put_quoted(std::string& o, const char* v)
{
    o += '"';
    for (const char* p = v; *p; ++p) {
        if (*p == '"')
            o += '"';
        o += *p;
    }
    o += "\",";
}

// Written bare as before, unless the text would shift the columns when read back.
void put_bare(std::string& o, const char* v)
{
    if (std::strpbrk(v, ",\"\r\n")) {
        put_quoted(o, v);
        return;
    }
    o += v;
    o += ',';
}

// Adds no quoting, so it suits only fixed words and names without commas, quotes or line ends.
void put(std::string& o, const char* v)
{
    o += v;
    o += ',';
}

void put_num(std::string& o, long long v)
{
    char b[24];
    std::snprintf(b, sizeof b, "%lld,", v);
    o += b;
}

// Writes 0 as an empty field, for which the reader picks its own default: 0 for "ptime", but 48000
// for "Sample-rate".
void put_num_nz(std::string& o, long long v)
{
    if (v)
        put_num(o, v);
    else
        o += ',';
}

void put_yes(std::string& o, int v)
{
    put(o, v ? "yes" : "no");
}

// Fixed-size texts are read only up to their array's end, whatever the record holds.
template <size_t N> const char* txt(const char (&a)[N], char (&buf)[N + 1])
{
    // The added zero stops the string functions even if the array has no terminator of its own.
    // The result points into buf and holds only until buf is used again.
    std::memcpy(buf, a, N);
    buf[N] = 0;
    return buf;
}

// Gives the one name used for writing where the reader knows several. Unknown types come out as
// "rtp", matching the reader's fallback.
const char* protocol_name(int type)
{
    switch (type) {
    case CONN_ICECAST:
        return "icecast";
    case CONN_SHOUTCAST:
        return "shoutcast";
    case CONN_SIP:
        return "doruv";
    case CONN_MC_RCV:
        return "mc-rcv";
    case CONN_MC_SRC:
        return "mc-src";
    case CONN_SC_RTP:
        return "sc-rtp";
    case CONN_AVSIP:
        return "avsip";
    case CONN_AVRTP:
        return "avrtp";
    case CONN_SC_AVRTP:
        return "sc-avrtp";
    case CONN_SRT_TX:
        return "srt-tx";
    case CONN_SRT_RX:
        return "srt-rx";
    case CONN_SC_SIP:
        return "sc-sip";
    case CONN_WEBTCP:
        return "webtcp";
    case CONN_WEBCLIENT:
        return "webclient";
    default:
        return "rtp";
    }
}

void write_station(std::string& o, const StationProfile& s)
{
    // One byte larger than the arrays they serve, as txt requires: 1024 for the server, 256 for
    // the other texts.
    char b1k[1025];
    char b[257];
    // Must cover the same columns as the header loop in livelib_station_csv_export, with one comma
    // each, or the values shift under the wrong names. Columns behind "Redial" other than
    // "Dialpad" are read by apply but not written.
    for (int col = 0; col <= COL_REDIAL; ++col) {
        switch (col) {
        case COL_PROFILE:
            put_quoted(o, txt(s.name, b));
            break;
        case COL_DESCRIPTION:
            put_quoted(o, txt(s.description, b));
            break;
        case COL_STREAM_TITLE:
            put_quoted(o, txt(s.stream_title, b));
            break;
        case COL_SECURE_SEED:
            put_quoted(o, txt(s.secure_seed, b));
            break;
        case COL_FOLDER:
            put_quoted(o, txt(s.folder, b));
            break;
        case COL_SERVER:
            put_bare(o, txt(s.server, b1k));
            break;
        case COL_USER:
            put_bare(o, txt(s.user, b));
            break;
        case COL_PASSWORD:
            put_bare(o, txt(s.password, b));
            break;
        case COL_MOUNT:
            put_bare(o, txt(s.mount, b));
            break;
        case COL_STUN:
            put_bare(o, txt(s.stun_server, b));
            break;
        case COL_PROTOCOL:
            put(o, protocol_name(s.protocol));
            break;
        case COL_ENCODER: {
            // An unset codec is written empty, which reads back as unset.
            const CodecPreset* p = livelib_codec_preset(s.encoder, kUnitType);
            put(o, p ? p->short_name : "");
            break;
        }
        case COL_REQ_CODEC: {
            const CodecPreset* p = livelib_codec_preset(s.req_codec, kUnitType);
            put(o, p ? p->short_name : "");
            break;
        }
        case COL_MODE:
            if (s.mode == 1)
                put(o, "mono");
            else if (s.mode == 2)
                put(o, "stereo");
            else
                put_num(o, s.mode);
            break;
        case COL_BITRATE:
            put_num(o, s.bitrate);
            break;
        case COL_GLOBAL:
            put_yes(o, s.global_rtp_udp);
            break;
        case COL_SEND_PASSWORD:
            put_yes(o, s.send_password);
            break;
        case COL_FILTER_PASSWORD:
            put_yes(o, s.filter_on_password);
            break;
        case COL_LOCKED:
            put_yes(o, s.locked);
            break;
        case COL_AUTORECORD:
            put_yes(o, s.auto_record);
            break;
        case COL_OPUS_CBR:
            put_yes(o, s.opus_cbr);
            break;
        case COL_CLEARMODE:
            put_yes(o, s.clear_mode);
            break;
        case COL_REDIAL:
            put_yes(o, s.redial);
            break;
        case COL_EXTRA_JITTER:
            put_num(o, jitter_word_fixed(s.jitter));
            break;
        case COL_DYNAMIC_JITTER:
            put_num(o, jitter_word_dynamic(s.jitter));
            break;
        case COL_COMP_MODE:
            put(o, s.comp_mode == 1 ? "Mayah" : s.comp_mode == 2 ? "Prodys" : s.comp_mode == 3 ? "Comrex" : "");
            break;
        case COL_COMP_CODEC:
            // "AAC" is what the reader takes back as 2.
            put(o,
                s.comp_codec == 0                               ? "MP2"
                    : (s.comp_codec == 2 || s.comp_codec == 25) ? "AAC"
                    : s.comp_codec == 3                         ? "AAC-HE"
                                                                : "");
            break;
        case COL_COMP_BITRATE:
            put_num_nz(o, s.comp_bitrate);
            break;
        case COL_SAMPLE_RATE:
            put_num_nz(o, s.sample_rate);
            break;
        case COL_REQ_BITRATE:
            put_num_nz(o, s.req_bitrate);
            break;
        case COL_REQ_SAMPLE_RATE:
            put_num_nz(o, s.req_sample_rate);
            break;
        case COL_VIDEO_BITRATE:
            put_num_nz(o, s.video_bitrate);
            break;
        case COL_PTIME:
            put_num_nz(o, s.ptime);
            break;
        case COL_VIDEO_FF:
            put_num_nz(o, s.video_ff_interval);
            break;
        case COL_VIDEO_FRAMERATE:
            put_num_nz(o, s.video_framerate);
            break;
        case COL_QOS: {
            if (s.qos == 64) {
                put(o, "Audio/Video");
            } else if (s.qos == 128) {
                put(o, "Voice");
            } else if (s.qos == 46) {
                put(o, "EF");
            } else if (s.qos == 0) {
                o += ',';
            } else {
                char h[8];
                std::snprintf(h, sizeof h, "0x%x", s.qos); // the reader takes hex only with "0x"
                put(o, h);
            }
            break;
        }
        case COL_FLOW:
            o += ',';
            break;
        case COL_REQ_CHANNELS:
            put(o, s.req_channels == 2 ? "stereo" : "mono");
            break;
        case COL_ANSWER_MODE:
            put(o, s.answer_mode == 255 ? "symmetric" : "force format");
            break;
        case COL_FRAMES:
            if (s.frames >= 1 && s.frames <= 9)
                put_num(o, s.frames);
            else
                o += ',';
            break;
        case COL_VIDEO_RESOLUTION:
            if (s.video_width || s.video_height) {
                char r[24];
                std::snprintf(r, sizeof r, "%ux%d,", unsigned(s.video_width), int(s.video_height));
                o += r;
            } else {
                o += ',';
            }
            break;
        case COL_PUSHTOTALK:
            put(o, s.pushtotalk == 1 ? "yes" : s.pushtotalk == 2 ? "micmute" : "no");
            break;
        case COL_UNUSED:
            put(o, "no");
            break;
        // Keeps the place of a column that has no case of its own, so those after it stay aligned.
        default:
            o += ',';
            break;
        }
    }
    put_yes(o, s.dialpad);
    o += "\r\n";
}

} // namespace

int livelib_station_csv_export(int /*unit_type*/, const StationProfile* const* stations, int count, std::string& out)
{
    // A null array is accepted with a count of 0, which produces just the header.
    if (count < 0 || (count > 0 && !stations))
        return -1;
    // The text is appended to whatever out already holds, so the result is the growth and not the
    // total size.
    const size_t before = out.size();
    for (int col = 0; col <= COL_REDIAL; ++col) {
        out += kColumnNames[col];
        out += ',';
    }
    out += kColumnNames[COL_DIALPAD];
    out += ",\r\n";
    for (int i = 0; i < count; ++i) {
        // Null entries are skipped without an empty row, so there may be fewer rows than count.
        if (!stations[i])
            continue;
        write_station(out, *stations[i]);
        char name[257];
        log_printf(4, "add station:%s", txt(stations[i]->name, name));
    }
    return static_cast<int>(out.size() - before);
}

int station_csv_write_file(const char* path, const StationProfile* const* stations, int count)
{
    if (!path || !*path)
        return -1;
    std::string text;
    if (livelib_station_csv_export(kUnitType, stations, count, text) < 0)
        return -1;
    // A non-zero result is used as an errno value for the log text. The whole CSV is built in
    // memory first, so bad arguments are turned down before the file is touched.
    if (int err = write_file_private(path, text.data(), text.size())) {
        log_printf(3, "Station list: writing %s failed: %s", path, std::strerror(err));
        return -1;
    }
    return 0;
}
