#pragma once

#include <QtGlobal>

// The client's pictures are compiled into each UI test program as into the client itself (a
// static library's resource initialiser would be dropped by the linker). Q_INIT_RESOURCE
// declares its function where it is used, so this stays in the global namespace.
inline void initClientResources() {
    Q_INIT_RESOURCE(zorvautility);
}

// The compiled UI texts (":/ZorvaUtility/ZorvaUtility_zh.qm"), for programs that link
// ui_translations.
inline void initClientTranslations() {
    Q_INIT_RESOURCE(zorvautility_i18n);
}
