#pragma once

struct pcap;
typedef struct pcap pcap_t;

// Opens the capture device of the adapter, the interface of exactly that name, with snapshot
// length 1514, not promiscuous, the read time-out given and immediate delivery. Null when the
// device is missing or cannot be opened (logged).
pcap_t* openCaptureDevice(const char* adapter, int readTimeoutMs);
