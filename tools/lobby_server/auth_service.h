// The test lobby server's account service: POST /auth/* with JSON bodies, and a stand-in for the
// identity provider's page (GET /auth/provider?code=...) that completes a pending sign-in when
// fetched, as a user finishing in the browser would.
#pragma once

#include <string>

// Where the service's event lines go (one line each, without a line end).
void auth_service_set_logger(void (*say_line)(const std::string& line));
// Takes an --auth-* option and its value; false when the name is not one of them.
//   --auth-off 1                    /auth/discord/start answers 503
//   --auth-challenge-status N       /auth/challenge always answers N
//   --auth-expire-after N           a sign-in code expires at its N+1th poll
//   --auth-account ID:SECRET:HANDLE an account that exists from the start
//   --auth-delay-ms N               every /auth POST is answered N ms late
//   --auth-fault NAME               every /auth reply misbehaves: short_reply, garbage_status,
//                                   huge_body, missing_keys, poll_without_session (a finished
//                                   poll carries no session)
bool auth_service_option(const std::string& name, const std::string& value);
// True when the request line names /auth; then response holds the whole HTTP reply.
bool auth_service_handle(const std::string& request_head, const std::string& body, std::string& response);
// The handle of the account a session token was issued to; empty for a token it never issued.
std::string auth_service_session_handle(const std::string& session);
