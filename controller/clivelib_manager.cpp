#include "controller/clivelib.h"

namespace
{

constexpr double kMutedDb = -100.0; // [dB]

} // namespace

uint32_t CLiveLib::JitterWord()
{
    if (LiveLibHandle* h = m_handle.load(); h && m_api->get_jitter_buffer)
        return uint32_t(m_api->get_jitter_buffer(h));
    return m_il.jitter;
}

void CLiveLib::SetJitterBuffer(uint32_t word)
{
    if (LiveLibHandle* h = m_handle.load(); h && m_api->set_param)
        m_api->set_param(h, PARAM_JITTER, int(word));
    m_il.jitter = word;
}

void CLiveLib::SetInputLevel(double db)
{
    // With a DEDU-D mixer the level is the mixer's, as the live window's send fader does it.
    SetSendGain(db);
}

void CLiveLib::SetOutputLevel(double db)
{
    m_gains.ret = db;
    const double r = m_gains.returnMute || m_outputMuting ? kMutedDb : db;
    if (LiveLibHandle* h = m_handle.load(); h && m_api->set_output_gain)
        m_api->set_output_gain(h, r, r);
}

void CLiveLib::SetOutputMuting(bool on)
{
    m_outputMuting = on;
    SetOutputLevel(m_gains.ret);
}

void CLiveLib::SetPlayerGain(double db, int routing)
{
    m_gains.player = db;
    m_gains.playerRouting = routing;
    if (LiveLibHandle* h = m_handle.load(); h && m_api->set_player_gain)
        m_api->set_player_gain(h, db, db, routing);
}
