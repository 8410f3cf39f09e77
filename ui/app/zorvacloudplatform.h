#pragma once

#include <QString>

// The cloud management platform's web address, as the build sets it (empty when it does not):
// the page the official-platform links open and the prefix of the enterprise pictures' paths.
// Every screen reads it here, so that a test can point all of them at a server of its own.
// GUI thread only.
QString ZorvaCloudPlatformUrl();
// Replaces the build's address until called again with null (tests only).
void ZorvaSetCloudPlatformUrlForTest(const QString* url);
