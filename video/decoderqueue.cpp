/*
 * Carries H.264 units from the receiving thread to a decode thread and joins them into pictures.
 * queueNal copies a unit into the ring, run takes units out in order, and gather and handOn build
 * the picture and pass it to the callback given to start. The ring indexes, the hold-back and the
 * running flag are shared under m_lock; after start the picture buffer is touched by the decode
 * thread alone.
 */
#include "video/decoderqueue.h"

#include "logging/log.h"

#include <cstring>

DecoderQueue::DecoderQueue(int padding)
    : m_padding(padding)
    , m_ring(kEntries)
{
    // The start code is written once per entry: queueNal copies its unit in from byte 4, so these
    // four bytes stay.
    for (Entry& e : m_ring) {
        e.data.resize(kEntryBytes);
        e.data[0] = e.data[1] = e.data[2] = 0;
        e.data[3] = 1;
    }
    m_picture.resize(size_t(kPictureBytes) + size_t(padding));
}

DecoderQueue::~DecoderQueue()
{
    stop();
}

void DecoderQueue::start(DecodePicture decode)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_running)
        return;
    m_decode = std::move(decode);
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void DecoderQueue::stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool DecoderQueue::queueNal(const uint8_t* nal, int length, uint32_t timestamp, bool last)
{
    if (!nal || length <= 0)
        return false;
    if (length > kEntryBytes - 4) {
        log_printf(3, "video unit of %d bytes too long for the decoder, dropped", length);
        return false;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_running)
            return false;
        // One entry stays free so that a full ring differs from an empty one: with m_read 0 and
        // m_write 63 the ring is full, holding 63 units.
        if (((m_write + 1) % kEntries) == m_read) {
            if (m_dropped.fetch_add(1) % 100 == 0)
                log_printf(3, "video decoder queue full, unit dropped");
            return false;
        }
        Entry& e = m_ring[size_t(m_write)];
        std::memcpy(e.data.data() + 4, nal, size_t(length));
        e.length = length + 4;
        e.timestamp = timestamp;
        e.last = last;
        m_write = (m_write + 1) % kEntries;
    }
    m_wake.notify_one();
    return true;
}

unsigned DecoderQueue::setDelay(unsigned ms)
{
    // The delay becomes a count of units at 33 ms each, less 7: 300 ms gives 316 / 33 - 7 = 2
    // units held back. Below 215 ms the count is negative, so nothing is held back and 231 is
    // returned.
    const int count = (int(ms) + 16) / 33 - 7;
    std::lock_guard<std::mutex> g(m_lock);
    if (count < 0) {
        m_holdBack = 0;
        return 231;
    }
    m_holdBack = count;
    return ms;
}

void DecoderQueue::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_running) {
        while (m_running && (m_write - m_read + kEntries) % kEntries > m_holdBack) {
            // The entry at the read index is not written while it is unread (full check), so
            // it is decoded outside the lock and writers never wait for a decode.
            const Entry& e = m_ring[size_t(m_read)];
            lock.unlock();
            gather(e);
            lock.lock();
            m_read = (m_read + 1) % kEntries;
        }
        // setDelay wakes nobody, so the timeout is what lets a smaller hold-back take effect
        // without a new unit.
        m_wake.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void DecoderQueue::gather(const Entry& e)
{
    if (m_pictureFill > 0 && e.timestamp != m_pictureTimestamp)
        handOn(); // its last unit was lost: decode what came
    if (m_pictureFill + e.length > kPictureBytes) {
        log_printf(3, "video picture over %d bytes, dropped", kPictureBytes);
        m_pictureFill = 0;
        return;
    }
    std::memcpy(m_picture.data() + m_pictureFill, e.data.data(), size_t(e.length));
    m_pictureFill += e.length;
    m_pictureTimestamp = e.timestamp;
    if (e.last)
        handOn();
}

void DecoderQueue::handOn()
{
    // An earlier, longer picture may have left bytes here, so the padding is zeroed anew for each
    // picture.
    std::memset(m_picture.data() + m_pictureFill, 0, size_t(m_padding));
    const int length = m_pictureFill;
    m_pictureFill = 0;
    m_decode(m_picture.data(), length, m_pictureTimestamp);
}
