// The two start-up modes that end the process early: the plug-in audit and the lobby query.
#pragma once

#include <string>

#include "host/launcher_types.h"

// Audits the manifests named after "--audit-mod-plugins" (up to the next "--" argument); the exit code.
int run_plugin_audit(int argc, char** argv);

// The JSON text of a string: quotes and backslashes escaped, bytes below 33 written as a space.
std::string lobby_answer_string(const std::string& text);
// The one-line answer to a lobby query text.
std::string build_lobby_query_answer(const std::string& query_text, const std::string& launcher_disc,
                                     const RecompLauncherCSettings& settings);
// Reads the query file (an unreadable one counts as empty text), publishes "<file>.answer"; the
// exit code: 0 when written, 1 when not.
int answer_lobby_query(const std::string& query_file, const std::string& launcher_disc,
                       const RecompLauncherCSettings& settings);
