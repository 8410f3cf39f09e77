#pragma once

// The client's identity as sent to servers; NUL-terminated texts.
struct ZorvaAppIdentity {
    char szOSType[16];        // "Windows"
    char szTerminalType[16];  // "WIN"
    char szModel[64];
    char szOSVersion[16];
    char szOSBuild[256];
    char szAppName[64];
    char szAppType[64];  // "Zorva_Windows" unless a caller gives one
    char szAppVersion[16];
    char szTerminalID[256];
    char szLocale[16];
    char szDeviceID[256];
    char szAppVersionCode[256];
};
