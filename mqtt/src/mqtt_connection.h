/* SPDX-License-Identifier: MIT */
// One connection attempt to the broker over libmosquitto, driven from the
// caller's own event loop (no library thread). A new attempt gets a new
// client object, so nothing the library queued for a lost connection is sent
// twice: the caller's alarm queue is the only store of what is unsent.
// The name lookup and connect of an attempt run on a thread of their own (a
// lookup can hang for many seconds); the caller's loop goes on meanwhile.
#pragma once

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <functional>
#include <memory>
#include <string>

#include "broker_url.h"

namespace krm5830mqtt {

struct ConnectionSettings {
    BrokerUrl url;
    std::string clientId;
    std::string username, password;
    std::string caFile, certFile, keyFile;
    std::string willTopic, willPayload;
    int keepalive = 30;
};

// Where a requester wants its answer (MQTT 5 request/response); empty when it does not.
struct ResponseRequest {
    std::string topic;
    std::string correlation;  // binary data, returned as it came
};

struct ConnectionEvents {
    std::function<void()> connected;
    std::function<void(const std::string& reason)> lost;  // also when an attempt fails
    std::function<void(const std::string& topic, const std::string& payload, bool retained, const ResponseRequest& response)>
        message;
    // The broker's answer to a publication: `reason` 0x80 or above is a refusal.
    std::function<void(int mid, int reason)> acknowledged;
    // From the attempt's thread, when the connect step is over: wake the loop.
    std::function<void()> wake;
};

class MqttConnection {
public:
    // Starts connecting; events arrive from within serve(). Throws
    // std::runtime_error for settings libmosquitto rejects (bad TLS files).
    MqttConnection(const ConnectionSettings& settings, ConnectionEvents events);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // The socket to wait on and for what (POLLIN, POLLOUT); -1 when there is none.
    int socket() const;
    short wantedEvents() const;
    // Reads, writes and keeps alive after a wait; `revents` from poll.
    void serve(short revents);

    bool up() const { return up_; }
    // The name lookup and connect step is over (whatever its outcome).
    bool started() const { return started_; }
    bool gone() const { return gone_; }
    // The broker ended the connection for another client with the same id.
    bool takenOver() const { return takenOver_; }

    // QoS 1; returns the message id, or -1 when it could not be queued.
    // `correlation`: MQTT 5 correlation data to carry (none when empty).
    int publish(const std::string& topic, const std::string& payload, bool retain, const std::string& correlation = {});
    void subscribe(const std::string& pattern);
    // A clean DISCONNECT (the broker does not send the last will).
    void disconnect();

    // The client and the attempt's thread share it; whichever ends last frees the client.
    struct Attempt;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property* properties);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* properties);
    static void onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property* properties);
    static void onLog(mosquitto*, void* self, int level, const char* text);
    static MqttConnection* owner(void* self);
    void lose(const std::string& reason);
    // Takes up the end of the connect step once its thread is done.
    bool connecting();
    std::string lastError() const;

    std::shared_ptr<Attempt> attempt_;
    mosquitto* mosq_ = nullptr;
    ConnectionEvents events_;
    bool started_ = false;  // the connect step is over
    bool up_ = false;
    bool gone_ = false;
    bool takenOver_ = false;
};

}  // namespace krm5830mqtt
