/*
 * Supplies the default client operations, one table for HTTP and one for HTTPS. The tables differ
 * in the client they create and share close and destroy, which work through the base type.
 */
#include "comm/engine/clientpool.h"

// The pool's clients are the base library's HTTP and HTTPS clients.
#include "util/net/kxhttpclient.h"

namespace {
KX_HTTPCLIENT* createHttp() {
    return new KX_HTTPCLIENT();
}
KX_HTTPCLIENT* createHttps() {
    return new KX_HTTPSCLIENT();
}
void closeClient(KX_HTTPCLIENT* client) {
    if (client != nullptr) {
        client->Close();
    }
}
void destroyClient(KX_HTTPCLIENT* client) {
    delete client;
}

const ClientPoolClientOps kHttpOps{createHttp, closeClient, destroyClient};
const ClientPoolClientOps kHttpsOps{createHttps, closeClient, destroyClient};
}  // namespace

const ClientPoolClientOps* ClientPoolDefaultOps(int clientType) {
    if (clientType == CLIENT_POOL_TYPE_HTTP) {
        return &kHttpOps;
    }
    // Any other type gives null, which InitWithOps refuses.
    return clientType == CLIENT_POOL_TYPE_HTTPS ? &kHttpsOps : nullptr;
}
