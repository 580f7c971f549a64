// See mqttpub.h.
#include "tests/support/mqttpub.h"
#include "tests/support/bridge.h"

#include <mosquitto.h>

#include <atomic>
#include <mutex>

// Sends a list of messages through one short-lived client and reports whether the broker
// acknowledged as many as were sent. The callbacks run on the library's network thread and write
// two atomics, which the calling thread polls through waitUntil. Nothing is published before the
// broker has accepted the connection.
bool publishAll(int port, const std::vector<Publication> &list) {
    static std::once_flag ready;
    std::call_once(ready, [] { mosquitto_lib_init(); });
    struct State {
        std::atomic<int> acked{0};
        // -1 until the broker answers, then its return code; 0 means accepted.
        std::atomic<int> connected{-1};
    } st;
    struct mosquitto *m = mosquitto_new(nullptr, true, &st);
    if (m == nullptr) return false;
    mosquitto_username_pw_set(m, "alice", "secret");
    mosquitto_connect_callback_set(
        m, [](struct mosquitto *, void *o, int rc) { static_cast<State *>(o)->connected = rc; });
    mosquitto_publish_callback_set(m, [](struct mosquitto *, void *o, int) { static_cast<State *>(o)->acked++; });
    bool ok =
        mosquitto_connect(m, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS && mosquitto_loop_start(m) == MOSQ_ERR_SUCCESS;
    ok = ok && waitUntil([&] { return st.connected.load() == 0; }, 10000);
    for (const Publication &p : list) {
        if (!ok) break;
        ok = mosquitto_publish(m, nullptr, p.topic.c_str(), static_cast<int>(p.payload.size()), p.payload.data(), 1,
                               false) == MOSQ_ERR_SUCCESS;
    }
    ok = ok && waitUntil([&] { return st.acked.load() == static_cast<int>(list.size()); }, 30000);
    mosquitto_disconnect(m);
    // Without force this joins the network thread, which ends because of the disconnect above; st
    // must outlive that thread.
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    return ok;
}
