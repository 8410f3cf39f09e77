#pragma once

#include <string>

// The middleware's process-wide configuration, set with p2p_mw_set_config (JSON) and read by
// the connection modules. It lives for the process: p2p_mw_cleanup keeps it. The relay, relays
// and STUN hosts count as absent 600 s after they were stored (monotonic clock).

// Applies every known key of the JSON object in the configuration's order; unknown keys are
// ignored. 0, or -1 for missing or unparsable text.
int p2p_mw_set_config(const char* json);

// Getters. Texts come back as copies; an absent host is an empty text.
std::string p2p_mw_get_client_type();
std::string p2p_mw_get_client_hwaddr();
int p2p_mw_get_relay_time();
int p2p_mw_get_connctrl_timeout();
int p2p_mw_get_connrelay_timeout();
int p2p_mw_get_nat_type();
int p2p_mw_nat_type_known();
std::string p2p_mw_get_relay_host();
std::string p2p_mw_get_relays_host();
std::string p2p_mw_get_stun_host();
std::string p2p_mw_get_stat_host();
int p2p_mw_get_stat_ssl();
std::string p2p_mw_get_token();
// Always 4.
int p2p_mw_app_version();

// Puts every value back to its default (tests only: the configuration otherwise lives for the
// process).
void p2p_mw_reset_config();

// The text after a leading "http://" or "https://".
const char* p2p_mw_skip_scheme(const char* text);
// The value of the first "Content-Length:" header, or -1 when it is missing or malformed.
int p2p_mw_content_length(const char* text);
// The number of characters after the first "\r\n\r\n", or 0 when there is none.
int p2p_mw_body_length(const char* text);
