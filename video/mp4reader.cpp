// Reading: the box parser, the sample index of a track (tables and movie fragments) and the
// unit-by-unit reading of the video track. Sizes and counts come from the file, so each is
// checked against what the box and the file can hold before anything is allocated for it.

#include "video/mp4file.h"

#include "video/mp4bytes.h"

#include <algorithm>
#include <bit>

namespace
{

// Turns the box tree of an MP4 into track tables, and those into a flat list of samples that can
// be read unit by unit. openForReading walks the whole file once with parseRange, which descends
// into containers and hands other boxes to readBox; boxes with fields in front of their children
// go back from readBox into parseRange. Track boxes fill the track chosen by the latest tkhd, so
// the order of boxes in the file matters. prepareReading must follow a successful parse: it
// reopens the file and builds readIndex_, from which readNextVideoSample loads one sample at a
// time and hands out its units through pendingUnits_.
constexpr int kMaxDepth = 32;
constexpr uint64_t kMaxLeafBox = 256ull << 20; // [bytes] read into memory at once
constexpr uint32_t kMaxSample = 64u << 20; // [bytes] one video sample

// Makes a box type printable for the log: the highest byte comes first, and a byte outside
// printable ASCII, such as 0xA9, shows as '?'.
QByteArray fourccText(uint32_t type)
{
    QByteArray t(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type >> (24 - 8 * i));
        t[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return t;
}

// 22050 becomes 44100 and 24000 becomes 48000; other rates, such as 32000, pass unchanged. Only
// the output rate goes through here, the sample rate stored in the track stays as read.
uint32_t doubledRate(uint32_t rate)
{
    // HE-AAC signals its half-rate core.
    return rate == 24000 || rate == 22050 ? rate * 2 : rate;
}

} // namespace

// Reads exactly length bytes or fails; a short read also returns false. It needs main_ open and
// fileSize_ set, and it moves the file position, so callers work with absolute offsets.
bool Mp4File::readPayload(uint64_t offset, uint64_t length, QByteArray& out)
{
    out.clear();
    // The length is compared with what is left behind offset instead of testing offset + length,
    // because that sum could wrap around for huge values from the file and pass the test.
    if (length > kMaxLeafBox || offset > fileSize_ || length > fileSize_ - offset)
        return false;
    if (!main_.seek(static_cast<qint64>(offset)))
        return false;
    out = main_.read(static_cast<qint64>(length));
    return static_cast<uint64_t>(out.size()) == length;
}

bool Mp4File::openForReading(const QString& path)
{
    // A path that is already parsed, with a video track and media data, keeps its tables and is
    // not parsed again. Reading still starts over only with prepareReading.
    if (mainPath_ == path && ok_ && videoTrack() && !mediaData_.empty())
        return ok_;
    closeReading();
    reset();
    mainPath_ = path;
    main_.setFileName(path);
    if (!main_.open(QIODevice::ReadOnly)) {
        ok_ = false;
        return false;
    }
    fileSize_ = static_cast<uint64_t>(main_.size());
    // The blank type stands for "no parent" at the top level. The file is closed again after
    // parsing, since the tables hold absolute offsets and prepareReading opens it anew.
    parseRange(0, fileSize_, fourcc("    "), 0);
    main_.close();
    return ok_;
}

// Walks the boxes between begin and end one after another, recursing into containers. Setting ok_
// to false at one level ends the loops of all the levels above it, because each tests ok_ before
// its next box. A header that cannot be read just ends this range and leaves ok_ alone.
bool Mp4File::parseRange(uint64_t begin, uint64_t end, uint32_t parent, int depth)
{
    // Each nested box costs the file only 8 bytes but the program a stack frame, so without this
    // limit a crafted or damaged nesting could exhaust the stack.
    if (depth > kMaxDepth) {
        qWarning("MP4: boxes nested too deep in %s", qUtf8Printable(mainPath_));
        ok_ = false;
        return false;
    }
    static const uint32_t containers[] = { fourcc("moov"), fourcc("trak"), fourcc("mdia"), fourcc("minf"),
        fourcc("stbl"), fourcc("dinf"), fourcc("edts"), fourcc("udta"), fourcc("ilst"), 0xA9746F6F, fourcc("mvex"),
        fourcc("moof"), fourcc("traf") };
    parents_.push_back(parent);
    uint64_t pos = begin;
    while (ok_ && pos + 8 <= end) {
        QByteArray head;
        if (!readPayload(pos, 8, head))
            break;
        mp4::FieldReader r(head);
        uint64_t size = r.u32();
        uint32_t type = r.u32();
        uint64_t header = 8;
        // A 32-bit size of 1 means the real size follows the type as 64 bits, which makes the
        // header 16 bytes long. Both forms of size count the header itself.
        if (size == 1) {
            QByteArray wide;
            if (!readPayload(pos + 8, 8, wide))
                break;
            size = mp4::FieldReader(wide).u64();
            header = 16;
        } else if (size == 0) {
            // Size 0 on the very first box means that it reaches to the end of the file.
            if (pos == 0) {
                size = fileSize_;
            } else {
                // A stray zero word: the next header starts right behind it.
                pos += 4;
                continue;
            }
        }
        // A size below the header length would move pos by less than a header, or not at all, and
        // the walk would read the same bytes again as boxes.
        if (size < header) {
            qWarning(
                "MP4: box %s smaller than its header in %s", fourccText(type).constData(), qUtf8Printable(mainPath_));
            ok_ = false;
            break;
        }
        // A file cut off (a crash, a copy in progress) keeps what lies inside it.
        const uint64_t boxEnd = size > end - pos ? end : pos + size;
        const uint64_t payload = pos + header;
        if (std::find(std::begin(containers), std::end(containers), type) != std::end(containers)) {
            if (type == fourcc("moov")) {
                // The last movie box of a file is the one that counts.
                tracks_.clear();
                videoTrackId_ = audioTrackId_ = currentTrackId_ = 0;
            }
            // Has to be set before the children are parsed: tfhd takes the start of the moof
            // header, not of its payload, as the base of its data offsets when it brings none of
            // its own.
            if (type == fourcc("moof"))
                moofOffset_ = pos;
            parseRange(payload, boxEnd, type, depth + 1);
        } else if (type == fourcc("uuid")) {
            qWarning("Extended Box ID not supported");
        } else if (payload <= boxEnd) {
            readBox(parent, type, payload, boxEnd - payload, depth);
        }
        pos = boxEnd;
    }
    parents_.pop_back();
    return ok_;
}

// Decodes one box that is not a plain container. Table boxes append to the current track; stsd,
// dref, meta and the sample entries read their own fields first and then call parseRange for the
// boxes behind them. A payload that cannot be read is logged and skipped without failing the file.
void Mp4File::readBox(uint32_t parent, uint32_t type, uint64_t offset, uint64_t length, int depth)
{
    // Only the position is noted, before any payload is read, so media data may be far larger than
    // kMaxLeafBox.
    if (type == fourcc("mdat")) {
        mediaData_.push_back({ offset, length });
        return;
    }
    static const uint32_t known[] = { fourcc("ftyp"), fourcc("mvhd"), fourcc("tkhd"), fourcc("mdhd"), fourcc("hdlr"),
        fourcc("meta"), fourcc("vmhd"), fourcc("smhd"), fourcc("dref"), fourcc("url "), fourcc("urn "), fourcc("alis"),
        fourcc("stsd"), fourcc("avc1"), fourcc("avcC"), fourcc("mp4a"), fourcc("lpcm"), fourcc("esds"), fourcc("stts"),
        fourcc("stsz"), fourcc("stsc"), fourcc("stco"), fourcc("co64"), fourcc("stss"), fourcc("elst"), fourcc("data"),
        fourcc("trex"), fourcc("tfhd"), fourcc("trun") };
    if (std::find(std::begin(known), std::end(known), type) == std::end(known))
        return;
    QByteArray payload;
    // Boxes with children are read only as far as their own fields go.
    const uint64_t own = type == fourcc("meta") ? 4 : (type == fourcc("stsd") || type == fourcc("dref")) ? 8 : length;
    if (!readPayload(offset, std::min(own, length), payload)) {
        qWarning("MP4: box %s can not be read from %s", fourccText(type).constData(), qUtf8Printable(mainPath_));
        return;
    }
    mp4::FieldReader r(payload);
    const uint64_t end = offset + length;
    // These types either belong to no track or name their track themselves by its id. All the
    // other known boxes write through the track pointer below, so a type that uses it must not be
    // added to this list.
    const bool inTrack = type != fourcc("ftyp") && type != fourcc("mvhd") && type != fourcc("tkhd")
        && type != fourcc("meta") && type != fourcc("data") && type != fourcc("trex") && type != fourcc("tfhd")
        && type != fourcc("trun") && !(type == fourcc("hdlr") && parent == fourcc("meta"));
    Mp4Track* track = nullptr;
    if (inTrack) {
        track = currentTrack();
        if (track == nullptr)
            return;
    }

    if (type == fourcc("ftyp")) {
        ok_ = true;
        majorBrand_ = r.u32();
        minorVersion_ = r.u32();
        const auto supported
            = [](uint32_t b) { return b == fourcc("mp41") || b == fourcc("mp42") || b == fourcc("qt  "); };
        // One supported brand is enough, wherever it stands: a file with an unknown major brand
        // fails here at first, and the loop over the compatible brands turns ok_ back to true if
        // it finds mp41, mp42 or "qt  ".
        if (!supported(majorBrand_)) {
            qWarning("Unsupported Major Brand %s", fourccText(majorBrand_).constData());
            ok_ = false;
        }
        while (r.left() >= 4) {
            const uint32_t b = r.u32();
            compatibleBrands_.push_back(b);
            if (supported(b))
                ok_ = true;
        }
    } else if (type == fourcc("mvhd")) {
        const bool v1 = r.u32() >> 24;
        creationTime_ = v1 ? r.u64() : r.u32();
        modificationTime_ = v1 ? r.u64() : r.u32();
        movieTimeScale_ = r.u32();
        movieDuration_ = v1 ? r.u64() : r.u32();
        r.u32(); // rate
        r.u16(); // volume
        // Passes over 10 reserved bytes, the 36-byte matrix and 24 pre-defined bytes to reach the
        // next track id.
        r.skip(70);
        nextTrackId_ = r.u32();
        // Provisional value; the handler box of a video track replaces it with that track's own
        // time scale.
        videoTimeScale_ = movieTimeScale_;
    } else if (type == fourcc("tkhd")) {
        const uint32_t vf = r.u32();
        const bool v1 = vf >> 24;
        Mp4Track t;
        t.flags = vf & 0xFFFFFF;
        t.creationTime = v1 ? r.u64() : r.u32();
        t.modificationTime = v1 ? r.u64() : r.u32();
        t.id = r.u32();
        r.u32();
        t.duration = v1 ? r.u64() : r.u32();
        r.skip(12);
        t.volume = r.u16();
        r.u16();
        r.skip(36);
        t.width = r.u32();
        t.height = r.u32();
        // Stored whole, so a second header with the same id replaces the earlier track and its
        // tables. From here on currentTrackId_ directs the boxes that follow to this track.
        tracks_[t.id] = t;
        currentTrackId_ = t.id;
    } else if (type == fourcc("mdhd")) {
        const bool v1 = r.u32() >> 24;
        track->mediaCreationTime = v1 ? r.u64() : r.u32();
        track->mediaModificationTime = v1 ? r.u64() : r.u32();
        track->timeScale = r.u32();
        track->mediaDuration = v1 ? r.u64() : r.u32();
        track->language = r.u16();
    } else if (type == fourcc("hdlr")) {
        r.u32();
        r.u32(); // pre-defined
        const uint32_t handler = r.u32();
        // Only the handler inside mdia describes the track. The time scale and picture size copied
        // below come from mdhd and tkhd, which must therefore stand in front of it. With several
        // tracks of a kind, the last one read gives the track id.
        if (parent == fourcc("mdia")) {
            track->handler = handler;
            if (handler == fourcc("soun")) {
                audioSampleRate_ = static_cast<int>(track->timeScale);
                audioTrackId_ = track->id;
            } else if (handler == fourcc("vide")) {
                videoTimeScale_ = track->timeScale;
                width_ = static_cast<int>(track->width >> 16);
                height_ = static_cast<int>(track->height >> 16);
                videoTrackId_ = track->id;
            }
        }
    } else if (type == fourcc("meta")) {
        // The 4 bytes skipped are version and flags; the children of meta start right behind them.
        parseRange(offset + 4, end, type, depth + 1);
    } else if (type == fourcc("vmhd")) {
        if (!track->isVideo())
            qWarning("Other handler_type than vide not supported");
    } else if (type == fourcc("smhd")) {
        r.u32();
        track->balance = static_cast<int16_t>(r.u16());
    } else if (type == fourcc("dref")) {
        parseRange(offset + 8, end, type, depth + 1);
    } else if (type == fourcc("url ") || type == fourcc("urn ")) {
        if ((r.u32() & 0xFFFFFF) != 1)
            qWarning("Data in seperate file not supported");
    } else if (type == fourcc("alis")) {
        if (payload.size() > 4)
            qWarning("Data in seperate file not supported");
    } else if (type == fourcc("stsd")) {
        track->sampleDescriptionVersion = r.u32();
        parseRange(offset + 8, end, type, depth + 1);
    } else if (type == fourcc("avc1")) {
        if (!track->isVideo()) {
            qWarning("Other handler_type than vide not supported");
            return;
        }
        r.skip(6);
        r.u16(); // data reference index
        r.skip(16);
        track->entryWidth = r.u16();
        track->entryHeight = r.u16();
        r.skip(4 + 4 + 4 + 2 + 32 + 2 + 2);
        // The fixed fields of the entry add up to 78 bytes, so avcC and its siblings start there.
        // Changing a skip above means changing this offset too.
        if (!r.isShort())
            parseRange(offset + 78, end, type, depth + 1);
    } else if (type == fourcc("avcC")) {
        r.u8(); // version
        track->profile = r.u8();
        track->compatibility = r.u8();
        track->level = r.u8();
        // The low two bits hold the length size minus one: 3 means 4-byte lengths. splitSample
        // cuts the samples with this value, so a wrong one garbles every unit.
        track->lengthSize = (r.u8() & 3) + 1;
        const int spsCount = r.u8() & 0x1F;
        for (int i = 0; i < spsCount && !r.isShort(); ++i) {
            const QByteArray s = r.bytes(r.u16());
            if (!s.isEmpty())
                track->sps.push_back(s);
        }
        const int ppsCount = r.u8();
        for (int i = 0; i < ppsCount && !r.isShort(); ++i) {
            const QByteArray p = r.bytes(r.u16());
            if (!p.isEmpty())
                track->pps.push_back(p);
        }
    } else if (type == fourcc("mp4a")) {
        if (!track->isSound()) {
            qWarning("Other handler_type than soun not supported");
            return;
        }
        r.skip(6);
        r.u16();
        if (track->sampleDescriptionVersion != 0) {
            qWarning("AudioSampleEntryV1 not supported");
            return;
        }
        r.skip(8);
        track->objectType = 0x40;
        track->channels = r.u16();
        track->sampleBits = r.u16();
        r.u32();
        track->sampleRate = r.u32();
        audioChannels_ = track->channels;
        audioBits_ = track->sampleBits;
        // The upper 16 bits of the 16.16 value are whole Hz: 0x56220000 gives 22050, which is then
        // reported as 44100.
        audioOutputRate_ = static_cast<int>(doubledRate(track->sampleRate >> 16));
        if (!r.isShort())
            parseRange(offset + 28, end, type, depth + 1);
    } else if (type == fourcc("lpcm")) {
        if (!track->isSound()) {
            qWarning("Other handler_type than soun not supported");
            return;
        }
        r.skip(8 + 2 + 2 + 4 + 8 + 4 + 4);
        // The rate is stored as a 64-bit float, so its bits are taken over unchanged instead of
        // being converted as an integer.
        const double rate = std::bit_cast<double>(r.u64());
        track->objectType = 0;
        track->channels = static_cast<uint16_t>(r.u32());
        r.u32();
        track->sampleBits = static_cast<uint16_t>(r.u32());
        const uint32_t flags = r.u32();
        track->pcmFloat = flags & 1;
        track->pcmSigned = flags & 4;
        track->bytesPerPacket = r.u32();
        track->framesPerPacket = r.u32();
        // Converting a double that does not fit into uint32_t is undefined, so rates out of range,
        // and NaN, which fails both comparisons, become 0.
        const uint32_t hz = rate > 0 && rate < 1e7 ? static_cast<uint32_t>(rate) : 0;
        // 16.16 has room for at most 65535 Hz. A rate of 96000 leaves sampleRate at 0, while
        // audioSampleRate_ below still gets the full value.
        track->sampleRate = hz <= 0xFFFF ? hz << 16 : 0;
        audioChannels_ = track->channels;
        audioBits_ = track->sampleBits;
        audioSampleRate_ = audioOutputRate_ = static_cast<int>(hz);
    } else if (type == fourcc("esds")) {
        r.u32();
        // Descriptors follow one another, the nested ones inline behind their parent's fields.
        while (r.left() >= 2 && !r.isShort()) {
            const uint8_t tag = r.u8();
            uint32_t size = 0;
            // Seven bits per byte, highest first, and a set top bit announces another byte: 0x81
            // 0x02 gives 1 * 128 + 2 = 130. Four bytes are the most a length may take.
            for (int i = 0; i < 4; ++i) {
                const uint8_t b = r.u8();
                size = (size << 7) | (b & 0x7F);
                if (!(b & 0x80))
                    break;
            }
            // For tags 3 and 4 only the fields are consumed, not size bytes, so that the loop
            // meets the descriptors nested in them next. Skipping by size here would jump over the
            // decoder configuration of tag 5.
            if (tag == 3) {
                r.u16();
                const uint8_t flags = r.u8();
                if (flags & 0x80)
                    r.skip(2);
                if (flags & 0x40)
                    r.skip(r.u8());
                if (flags & 0x20)
                    r.skip(2);
            } else if (tag == 4) {
                track->objectType = r.u8();
                r.u8();
                track->bufferSize = r.u24();
                track->maxBitrate = r.u32();
                track->avgBitrate = r.u32();
            } else if (tag == 5) {
                track->audioConfig = r.bytes(size);
            } else {
                r.skip(size);
            }
        }
    } else if (type == fourcc("stts")) {
        r.u32();
        const uint64_t count = r.fits(r.u32(), 8);
        // One entry can already contribute nearly 2^64 ticks, so a 64-bit sum over several entries
        // could overflow.
        unsigned __int128 total = 0, samples = 0;
        for (uint64_t i = 0; i < count; ++i) {
            Mp4SttsEntry e;
            e.count = r.u32();
            e.delta = r.u32();
            track->stts.push_back(e);
            total += static_cast<unsigned __int128>(e.count) * e.delta;
            samples += e.count;
        }
        if (track->isVideo() && samples != 0) {
            const uint64_t mean = static_cast<uint64_t>(total / samples);
            if (mean != 0) {
                // Frames per 1000 s from the mean duration: a time scale of 90000 and a mean of
                // 6000 ticks give 90000 * 1000 / 6000 = 15000, that is 15 fps. The cap keeps an
                // extreme ratio inside 32 bits.
                frameRate_
                    = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(track->timeScale) * 1000 / mean, 0xFFFFFFFFu));
                track->rateValue = frameRate_;
            }
        }
    } else if (type == fourcc("stsz")) {
        r.u32();
        track->sampleSize = r.u32();
        const uint32_t count = r.u32();
        // Only a common size of 0 is followed by a list. sampleCount is then taken from the sizes
        // really present and not from the count the box claims; with a common size the claim is
        // kept, and indexSamples limits it.
        if (track->sampleSize == 0) {
            const uint64_t n = r.fits(count, 4);
            track->sizes.reserve(track->sizes.size() + n);
            for (uint64_t i = 0; i < n; ++i)
                track->sizes.push_back(r.u32());
            track->sampleCount = static_cast<uint32_t>(track->sizes.size());
        } else {
            track->sampleCount = count;
        }
    } else if (type == fourcc("stsc")) {
        r.u32();
        const uint64_t count = r.fits(r.u32(), 12);
        for (uint64_t i = 0; i < count; ++i) {
            Mp4StscEntry e;
            e.firstChunk = r.u32();
            e.samplesPerChunk = r.u32();
            e.descriptionIndex = r.u32();
            track->stsc.push_back(e);
        }
    } else if (type == fourcc("stco") || type == fourcc("co64")) {
        const bool wide = type == fourcc("co64");
        r.u32();
        const uint64_t count = r.fits(r.u32(), wide ? 8 : 4);
        track->chunkOffsets.reserve(track->chunkOffsets.size() + count);
        for (uint64_t i = 0; i < count; ++i)
            track->chunkOffsets.push_back(wide ? r.u64() : r.u32());
    } else if (type == fourcc("stss")) {
        r.u32();
        const uint64_t count = r.fits(r.u32(), 4);
        // Set even when the table is empty: then no sample is a sync sample, whereas a missing
        // table makes all of them sync samples.
        track->hasSyncTable = true;
        for (uint64_t i = 0; i < count; ++i)
            track->syncSamples.push_back(r.u32());
    } else if (type == fourcc("elst")) {
        const bool v1 = r.u32() >> 24;
        const uint64_t count = r.fits(r.u32(), v1 ? 20 : 12);
        for (uint64_t i = 0; i < count; ++i) {
            Mp4ElstEntry e;
            e.segmentDuration = v1 ? r.u64() : r.u32();
            // The 32-bit form goes through int32_t to keep its sign: 0xFFFFFFFF must become -1,
            // the mark of an empty edit, and not 4294967295.
            e.mediaTime = v1 ? static_cast<int64_t>(r.u64()) : static_cast<int32_t>(r.u32());
            e.rateInteger = static_cast<int16_t>(r.u16());
            e.rateFraction = static_cast<int16_t>(r.u16());
            track->elst.push_back(e);
        }
    } else if (type == fourcc("data")) {
        // The encoding tool's name: nothing here needs it.
    } else if (type == fourcc("trex")) {
        r.u32();
        auto it = tracks_.find(r.u32());
        r.u32(); // sample description index
        const uint32_t duration = r.u32(), size = r.u32(), flags = r.u32();
        // The defaults apply only to a track whose header has been read already; for an unknown id
        // the box is ignored.
        if (it != tracks_.end() && !r.isShort()) {
            it->second.defaultDuration = duration;
            it->second.defaultSize = size;
            it->second.defaultFlags = flags;
        }
    } else if (type == fourcc("tfhd")) {
        const uint32_t flags = r.u32() & 0xFFFFFF;
        fragmentTrack_ = r.u32();
        auto it = tracks_.find(fragmentTrack_);
        if (it == tracks_.end()) {
            fragmentTrack_ = 0;
            return;
        }
        // The optional fields follow in the order of their flag bits, so these reads must not be
        // rearranged. A field that is absent falls back to the defaults from trex.
        fragmentBase_ = (flags & 0x1) ? r.u64() : moofOffset_;
        if (flags & 0x2)
            r.u32();
        fragmentDuration_ = (flags & 0x8) ? r.u32() : it->second.defaultDuration;
        fragmentSize_ = (flags & 0x10) ? r.u32() : it->second.defaultSize;
        fragmentFlags_ = (flags & 0x20) ? r.u32() : it->second.defaultFlags;
        fragmentNext_ = fragmentBase_;
        // Track 0 makes readFragmentRun ignore the runs that follow, as their base and defaults
        // would rest on fields that were not there.
        if (r.isShort())
            fragmentTrack_ = 0;
    } else if (type == fourcc("trun")) {
        if (parent == fourcc("traf"))
            readFragmentRun(payload);
    }
}

// Appends the samples of one run to the track named by the last tfhd. Offsets are not stored per
// sample but add up from the sizes, starting at the run's own data offset or where the previous
// run ended.
void Mp4File::readFragmentRun(const QByteArray& payload)
{
    auto it = tracks_.find(fragmentTrack_);
    if (fragmentTrack_ == 0 || it == tracks_.end())
        return;
    Mp4Track& track = it->second;
    mp4::FieldReader r(payload);
    const uint32_t flags = r.u32() & 0xFFFFFF;
    uint64_t count = r.u32();
    uint64_t pos = fragmentNext_;
    // The offset is signed. Widening it through int64_t lets the unsigned addition wrap to the
    // right result: 0xFFFFFFF8 moves the start 8 bytes back from the base.
    if (flags & 0x1)
        pos = fragmentBase_ + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r.u32())));
    const uint32_t firstFlags = (flags & 0x4) ? r.u32() : fragmentFlags_;
    // Each of the four flags adds one 32-bit field per sample: 0x100 and 0x200 together take 8
    // bytes, so 80 bytes of payload can describe at most 10 samples.
    const size_t perSample
        = 4 * (((flags & 0x100) != 0) + ((flags & 0x200) != 0) + ((flags & 0x400) != 0) + ((flags & 0x800) != 0));
    if (perSample != 0)
        count = r.fits(count, perSample);
    else if (fragmentSize_ == 0)
        count = 0;
    for (uint64_t i = 0; i < count && !r.isShort(); ++i) {
        Mp4Sample s;
        s.offset = pos;
        s.duration = (flags & 0x100) ? r.u32() : fragmentDuration_;
        s.size = (flags & 0x200) ? r.u32() : fragmentSize_;
        // Flags stored per sample win. Otherwise the first sample may have flags of its own,
        // typically a key frame in front of dependent pictures, and the rest use the fragment's
        // default.
        const uint32_t sampleFlags = (flags & 0x400) ? r.u32() : (i == 0 ? firstFlags : fragmentFlags_);
        if (flags & 0x800)
            r.u32();
        // sample_is_non_sync_sample
        s.sync = !(sampleFlags & 0x10000);
        if (pos > fileSize_ || s.size > fileSize_ - pos)
            break; // the file ends inside this fragment
        track.fragmentSamples.push_back(s);
        pos += s.size;
    }
    fragmentNext_ = pos;
}

// Combines chunk offsets, samples per chunk and sizes into one entry per sample, then adds
// durations and sync marks by sample number and the fragment samples at the end. Samples without a
// chunk are left out, and those beyond the time table keep duration 0.
std::vector<Mp4Sample> Mp4File::indexSamples(const Mp4Track& t) const
{
    std::vector<Mp4Sample> index;
    uint64_t n = t.sampleSize == 0 ? t.sizes.size() : t.sampleCount;
    // A common size comes with a bare count from the file. No more samples of that size than fit
    // into the file can exist, which also bounds the memory reserved below.
    if (t.sampleSize != 0)
        n = std::min<uint64_t>(n, fileSize_ / t.sampleSize);
    index.reserve(static_cast<size_t>(n));
    size_t stsc = 0;
    for (size_t c = 0; c < t.chunkOffsets.size() && index.size() < n; ++c) {
        const uint64_t chunk = c + 1;
        // An entry holds from its first chunk until the next entry begins: with entries (1, 3) and
        // (4, 1), chunks 1 to 3 hold three samples each and chunk 4 onwards one each.
        while (stsc + 1 < t.stsc.size() && t.stsc[stsc + 1].firstChunk <= chunk)
            ++stsc;
        const uint64_t perChunk = t.stsc.empty() ? 0 : t.stsc[stsc].samplesPerChunk;
        uint64_t offset = t.chunkOffsets[c];
        for (uint64_t k = 0; k < perChunk && index.size() < n; ++k) {
            Mp4Sample s;
            s.offset = offset;
            s.size = t.sampleSize != 0 ? t.sampleSize : t.sizes[index.size()];
            offset += s.size;
            index.push_back(s);
        }
    }
    // Durations and sync marks by sample number.
    size_t at = 0;
    for (const Mp4SttsEntry& e : t.stts) {
        // The test on at also stops a run whose count exceeds the samples present, up to 2^32 - 1,
        // after the last one.
        for (uint32_t k = 0; k < e.count && at < index.size(); ++k)
            index[at++].duration = e.delta;
        if (at >= index.size())
            break;
    }
    if (t.hasSyncTable) {
        for (uint32_t number : t.syncSamples)
            if (number >= 1 && number <= index.size())
                index[number - 1].sync = true;
    } else {
        for (Mp4Sample& s : index)
            s.sync = true;
    }
    // A file cut short keeps the samples that lie wholly inside it.
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i].offset > fileSize_ || index[i].size > fileSize_ - index[i].offset) {
            // Everything from the first such sample on goes, even if a later one would fit, so the
            // index has no gaps. This must come after the steps above, which go by sample number.
            index.resize(i);
            break;
        }
    }
    // Fragment samples carry their own durations and sync marks and were checked against the file
    // size when they were read.
    index.insert(index.end(), t.fragmentSamples.begin(), t.fragmentSamples.end());
    return index;
}

// Starts reading at the first sample of the video track, and may be called again to rewind. It
// returns false when the file cannot be opened or the parse found no video track or no media data.
bool Mp4File::prepareReading()
{
    if (!main_.isOpen()) {
        main_.setFileName(mainPath_);
        if (!main_.open(QIODevice::ReadOnly))
            return false;
        fileSize_ = static_cast<uint64_t>(main_.size());
    }
    const Mp4Track* video = videoTrack();
    if (video == nullptr || mediaData_.empty())
        return false;
    currentTrackId_ = video->id;
    readIndex_ = indexSamples(*video);
    readSample_ = 0;
    pendingUnits_.clear();
    lastDuration_ = 0;
    return true;
}

// Lengths are big-endian: with a lengthSize of 4, the bytes 00 00 00 05 announce a unit of 5
// bytes. Empty units are left out, and a length that runs past the sample ends the split but keeps
// the units before it.
std::vector<QByteArray> Mp4File::splitSample(const QByteArray& sample, int lengthSize)
{
    std::vector<QByteArray> units;
    const auto* p = reinterpret_cast<const uint8_t*>(sample.constData());
    const size_t n = static_cast<size_t>(sample.size());
    size_t at = 0;
    while (lengthSize >= 1 && lengthSize <= 4 && at + static_cast<size_t>(lengthSize) <= n) {
        uint32_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = (length << 8) | p[at++];
        // Compared with the bytes left, because at + length could overflow where size_t has 32
        // bits.
        if (length > n - at) {
            qWarning("MP4: a unit runs past the end of its sample");
            break;
        }
        if (length > 0)
            units.emplace_back(reinterpret_cast<const char*>(p + at), static_cast<qsizetype>(length));
        at += length;
    }
    return units;
}

// Hands out one unit per call and loads the next sample once the queue is empty. Samples that
// yield no unit are passed over, so a return of true comes with a unit that is not empty.
bool Mp4File::readNextVideoSample(QByteArray& unit)
{
    unit.clear();
    const Mp4Track* video = videoTrack();
    if (video == nullptr || !main_.isOpen())
        return false;
    while (pendingUnits_.empty()) {
        if (readSample_ >= readIndex_.size())
            return false;
        const Mp4Sample& s = readIndex_[readSample_++];
        if (s.size > kMaxSample) {
            qWarning("MP4: a video sample of %u bytes skipped", s.size);
            continue;
        }
        if (!main_.seek(static_cast<qint64>(s.offset)))
            return false;
        const QByteArray bytes = main_.read(s.size);
        if (static_cast<uint32_t>(bytes.size()) != s.size)
            return false;
        for (QByteArray& u : splitSample(bytes, video->lengthSize))
            pendingUnits_.push_back(std::move(u));
        uint64_t d = s.duration;
        // Converted to 90 kHz: 1000 ticks at a time scale of 15000 become 6000. The duration has
        // 32 bits, so the 64-bit product cannot overflow.
        if (video->timeScale != 90000 && video->timeScale != 0)
            d = d * 90000 / video->timeScale;
        if (d == 0 && frameRate_ != 0 && video->stts.empty() && video->fragmentSamples.empty()) // no times stored
            d = 90000000ull / frameRate_;
        pendingDuration_ = static_cast<int64_t>(d);
    }
    unit = std::move(pendingUnits_.front());
    pendingUnits_.pop_front();
    // Only the last unit carries the time of the sample: three units in a sample of 6000 ticks
    // report 0, 0 and 6000, so a caller adding them up counts the picture once.
    lastDuration_ = pendingUnits_.empty() ? pendingDuration_ : 0;
    return true;
}

QByteArray Mp4File::firstSps() const
{
    const Mp4Track* v = videoTrack();
    return v && !v->sps.empty() ? v->sps.front() : QByteArray();
}

QByteArray Mp4File::firstPps() const
{
    const Mp4Track* v = videoTrack();
    return v && !v->pps.empty() ? v->pps.front() : QByteArray();
}

int64_t Mp4File::sampleDuration() const
{
    return lastDuration_;
}

// Drops the index and the queued units but keeps the parsed tables and the path, so prepareReading
// can start again without another parse.
void Mp4File::closeReading()
{
    if (main_.isOpen())
        main_.close();
    readIndex_.clear();
    pendingUnits_.clear();
}
