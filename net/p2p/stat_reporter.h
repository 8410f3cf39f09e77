#pragma once

// The middleware's statistics reporter: JSON reports posted to the configured statistics host
// ("stat_host", with TLS while "stat_ssl" is set) over one persistent connection, one report per
// 200 ms at most, from a ring of 16 (15 wait). It runs on its own thread and event loop from
// p2p_mw_init until p2p_mw_cleanup, and only when a statistics host is configured. A lost
// connection is made again after 500 ms; the reports wait meanwhile. Nothing is written before
// the connection is up (with TLS, before the handshake has verified the server), and the token
// never reaches the log.

// 0 when queued; -1 for an empty text, text that is not JSON, an "appSession" report without
// "data.basic.devID" or "data.p2p", a full ring, or a reporter that cannot run. An
// "appSession" report gets "natTypeApp" and "natTypeDev" in "data.p2p" when they are missing
// (14 while unknown).
int stat_report(const char* json);
// 0 when it runs; -1 without a statistics host or when a step fails.
int stat_reporter_start();
// 0; returns once the reporter thread has ended.
int stat_reporter_stop();
// True while the reporter thread runs.
bool stat_reporter_running();
