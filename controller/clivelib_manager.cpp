/*
 * Sends jitter and level settings to the running engine and stores what it is given, so a value
 * set before the engine handle exists is kept. Engine entries are optional here and are tested
 * before use.
 */
#include "controller/clivelib.h"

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
    // The engine gets the level with muting applied, while m_gains.ret keeps the requested one, so
    // SetOutputMuting(false) can bring it back.
    const double r = m_levels.outputDb(db, m_gains.returnMute);
    if (LiveLibHandle* h = m_handle.load(); h && m_api->set_output_gain)
        m_api->set_output_gain(h, r, r);
}

void CLiveLib::SetOutputMuting(bool on)
{
    m_levels.outputMuting = on;
    SetOutputLevel(m_gains.ret);
}

void CLiveLib::SetPlayerGain(double db, int routing)
{
    m_gains.player = db;
    m_gains.playerRouting = routing;
    if (LiveLibHandle* h = m_handle.load(); h && m_api->set_player_gain)
        m_api->set_player_gain(h, db, db, routing);
}
