// Who may do what. Every agent machine that posts to a shared hub holds the
// ingest token, so from another machine it sends events (hooks, status lines,
// OTLP metrics and logs) and nothing else. Steering and reporting (/control,
// /control/pair, /status, /metrics) take the control token from another
// machine; on this one (loopback) the ingest token still does, since whoever
// can run the verbs here can read both tokens in the settings file anyway.
// The board (pages, /ws, /api/…) is free on loopback and needs the screen key
// or the control token from another machine (pairing/screen_access.h).
#pragma once

#include <string>

#include "corvane_hub/net/http_request.h"
#include "corvane_hub/server/checks/credentials.h"
#include "corvane_hub/server/checks/request_head.h"

namespace corvane {

// The tokens `head` gives: the ingest token in x-cc-token (for a scrape also
// as "Authorization: Bearer", which is what Prometheus sends), the control
// token as a bearer token or in x-cc-token.
GivenCredentials credentialsOf(const HttpRequest& head, Route route, const HubTokens& tokens);

// Whether what was given carries the right `route` asks for, from a client on
// this machine or not. Routes that ask for no token (health, the pages, the
// board and the pairing page) always pass here; the screen check decides them.
bool rightGiven(Route route, const GivenCredentials& given, bool fromLoopback, const HubTokens& tokens);

// The body of a 403 for a request that gave the ingest token where it carries
// no right: {"error": why, "given": "ingest token"}, so a client can tell a
// token the hub knows from a wrong one.
std::string ingestTokenRefusalBody(Route route);

// Why a request without the credential `route` asks for is refused: which
// token it takes and where to find it.
std::string missingRightReason(Route route);

// A board request from another machine that neither the screen key nor the
// control token opened: 401 for the pairing hint; 403 and why when it gave
// the ingest token, which sends and never reads.
void refuseBoardReading(HeadDecision& decision);

}  // namespace corvane
