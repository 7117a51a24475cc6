#pragma once
// Opens a test's own JACK client, never starting a server (server null: JACK_DEFAULT_SERVER).
// A jackd slowed down by a busy machine now and then takes the connection and drops the open
// (JackFailure | JackServerError); that one is asked again a few times, as the program's
// driver does. A server that is not there fails at once.

#include <jack/jack.h>

#include <chrono>
#include <thread>

namespace testsupport
{

inline jack_client_t* openJackClient(const char* name, const char* server, jack_status_t* status = nullptr)
{
    const auto options = static_cast<jack_options_t>(JackNoStartServer | (server ? JackServerName : 0));
    jack_status_t st {};
    jack_client_t* c = nullptr;
    for (int tries = 1, waitMs = 100;; ++tries, waitMs *= 2) {
        c = server ? jack_client_open(name, options, &st, server) : jack_client_open(name, options, &st);
        if (c || st != (JackFailure | JackServerError) || tries == 5)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
    if (status)
        *status = st;
    return c;
}

} // namespace testsupport
