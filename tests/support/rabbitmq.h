// RabbitMQ nodes for tests: one node or a cluster started by the test, each
// node with its own data folder, ports and configuration, all of them on
// their own epmd and with their own cookie (HOME with a 0400 .erlang.cookie),
// so that nothing of a system broker is used or touched. The MQTT plugin is
// on; the user alice with the password "secret" may connect from 127.0.0.1.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "tests/support/bridge.h"

#include <string>
#include <vector>

// One node of a test cluster.
struct RabbitNode {
    std::string name;  // its Erlang node name, rtzN@localhost
    std::string dir;   // its folder: rabbitmq.conf, enabled_plugins, mnesia/, log/, pid
    int mqttPort = 0;  // its MQTT listener on 127.0.0.1
    int amqpPort = 0;  // its AMQP listener (RABBITMQ_NODE_PORT)
    int distPort = 0;  // its Erlang distribution port (RABBITMQ_DIST_PORT)
    Child proc;        // the rabbitmq-server script (the Erlang VM is its child)
    int starts = 0;    // how often it was started (for the log names)
};

// What the nodes are started with.
struct RabbitSettings {
    int nodes = 1;                 // 1: a single node; more: one cluster joined to the first
    std::string durableQueueType;  // mqtt.durable_queue_type ("quorum"), empty: the default (classic)
    std::string extraConfig;       // more rabbitmq.conf lines, each ending in a newline
    uint32_t startMs = 60000;      // how long a node may take to start
};

// The nodes of a test and what they share.
struct RabbitCluster {
    std::string dir;                // the test's folder for them: home/, nodeN/
    std::string home;               // HOME of the nodes and of rabbitmqctl (the cookie)
    int epmdPort = 0;               // their own epmd on 127.0.0.1
    Child epmd;                     // that epmd
    RabbitSettings settings;        // as started
    std::vector<RabbitNode> nodes;  // node 1 first
};

// The folder of the RabbitMQ programs (rabbitmq-server, rabbitmqctl,
// rabbitmq-plugins) and epmd, or "" with *why set when they are not here.
std::string rabbitProgramDir(std::string *why);

// Starts the epmd and the nodes in dir (made when missing), waits until each
// is up (rabbitmqctl await_startup, tried again until startMs), and joins
// nodes 2.. to node 1 (stop_app, reset, join_cluster, start_app). Returns ""
// when all are up; else why not (the programs are missing, a node did not
// start: the end of its log), for the test to skip with. Whatever started is
// left for rabbitStopAll.
std::string rabbitStart(RabbitCluster *c, const std::string &dir, const RabbitSettings &settings);
// Node i (0-based): stopped as a service stops it (SIGTERM to the script,
// which stops the VM). waitMs 0: does not wait for the end.
void rabbitStopNode(RabbitCluster *c, size_t i, uint32_t waitMs = 30000);
// Node i: its Erlang VM killed with SIGKILL (the pid in its pid file).
void rabbitKillNode(RabbitCluster *c, size_t i);
// Starts node i again on its data and waits until it is up. "" or why not.
std::string rabbitRestartNode(RabbitCluster *c, size_t i);
// Runs rabbitmqctl against node i with args; returns its status, its output
// in *out.
int rabbitCtl(const RabbitCluster &c, size_t i, const std::vector<std::string> &args, std::string *out = nullptr);
// The node (index) that leads the quorum queue named queue, asked of node
// ask; -1 when it cannot be told.
int rabbitQueueLeader(const RabbitCluster &c, size_t ask, const std::string &queue);
// Stops every node and the epmd.
void rabbitStopAll(RabbitCluster *c);
// The broker record that hostStartBridge takes, for node i's MQTT port.
Broker rabbitBroker(const RabbitCluster &c, size_t i);
