// The hub's two tokens, and which of them a request gives. Each has a job of
// its own: the ingest token sends events, the control token steers the hub
// and reads it (request_rights.h says what each may do, and from where). The
// screen key, the third credential, only reads the board (pairing/).
#pragma once

#include <string>

namespace corvane {

struct HubTokens {
    std::string ingest;   // x-cc-token of every sender; empty: senders need none
    std::string control;  // scripts and Prometheus; empty: none is accepted
};

// What a request proved, each token compared in constant time.
struct GivenCredentials {
    bool ingestToken = false;
    bool controlToken = false;
};

}  // namespace corvane
