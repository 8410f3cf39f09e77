/*
 * Hands out the platform address from the built-in secret, unless the test setter has stored a
 * replacement, which wins even when empty.
 */
#include "ui/app/zorvacloudplatform.h"

#include "util/crypto/kxwbuiltinsecrets.h"

namespace {

bool g_urlSet = false;
QString g_url;

}  // namespace

QString ZorvaCloudPlatformUrl() {
    if (g_urlSet) {
        return g_url;
    }
    return QString::fromUtf8(KXWGetBuiltinSecret(KXW_SETTING_CLOUD_PLATFORM_URL));
}

void ZorvaSetCloudPlatformUrlForTest(const QString* url) {
    g_urlSet = url != nullptr;
    g_url = url != nullptr ? *url : QString();
}
