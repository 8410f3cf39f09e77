/*
 * Fills a configuration from schema and message text built into the library, so it opens no file.
 */
#include "streamservice/zorvanetserviceschema.h"

#include "comm/engine/commschematext.h"

int ZorvaNetServiceLoadSchema(CommConfig* config) {
    if (config == nullptr) {
        return -1;
    }
    return CommConfigLoadFromText(config, commschema::netServiceSchema(),
                                  commschema::netServiceMessages());
}
