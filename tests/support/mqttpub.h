// A plain MQTT client for rtzbridge's tests (libmosquitto): publishes what a
// peer bridge, or a broken or hostile one, would.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include <string>
#include <vector>

// A message for the broker: topic and payload.
struct Publication {
    std::string topic;
    std::vector<unsigned char> payload;
};

// Publishes every publication with QoS 1 as user alice on 127.0.0.1:port and
// waits for the broker's acks. False when it could not connect or not
// everything was acked in 30 s.
bool publishAll(int port, const std::vector<Publication> &list);
