#pragma once
// One SIP text message as the engine facade hands it out and takes it in.

struct SIPMessage {
    char text[1025]; // UTF-8 body, < 1024 bytes; control characters other than tab and LF removed
    char display[1024]; // display name of the other party
    char address[1024]; // the other party: sender of a received message, destination of a sent one
};
