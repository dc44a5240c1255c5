/* SPDX-License-Identifier: MIT */
// A private Mosquitto broker for one test: a free loopback port, its own
// directory (configuration, persistence, certificates), stopped at the end.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ctl_run.h"

namespace krm5830mqtt::testing {

using krm5830ctl::testing::ChildProcess;

// A directory removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text);

class Broker {
public:
    // `listenerLines`: extra lines for the listener (certificates); the
    // broker keeps sessions and queued messages across restart().
    // `clientArgs`: what mosquitto_sub and mosquitto_pub need to reach it (a CA file).
    // `brokerLines`: more of the broker's configuration (an ACL file).
    explicit Broker(std::string listenerLines = {}, std::vector<std::string> clientArgs = {}, std::string brokerLines = {});
    ~Broker();

    int port() const { return port_; }
    std::string url() const { return std::string(tls_ ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_); }
    const TempDir& dir() const { return dir_; }
    // Host, port and `clientArgs` for mosquitto_sub and mosquitto_pub.
    std::vector<std::string> clientArgv(const char* program) const;

    void start();
    void stop();
    // SIGHUP: the broker reads its ACL file again.
    void reload();

private:
    TempDir dir_;
    int port_;
    bool tls_;
    std::vector<std::string> clientArgs_;
    std::unique_ptr<ChildProcess> process_;
};

// mosquitto_pub: one QoS 1 message, any bytes.
void publish(const Broker& broker, const std::string& topic, const std::string& payload, bool retain = false);

// mosquitto_sub on `topic`, lines "<retain flag> <topic> <payload>".
class Subscriber {
public:
    // `id`: a persistent session under this client id; empty for a clean one.
    // `format`: mosquitto_sub's -F; `extraArgs` go on its command line (-V 5).
    Subscriber(const Broker& broker, const std::string& topic, const std::string& id = {},
               const std::string& format = "%r %t %p", const std::vector<std::string>& extraArgs = {});
    // The next message, or "" after a generous bound.
    std::string next(std::chrono::milliseconds bound = krm5830ctl::testing::kBound);

private:
    std::string probe_;
    ChildProcess process_;
    std::deque<std::string> early_;  // messages that came before the probe
};

}  // namespace krm5830mqtt::testing
