// SPDX-License-Identifier: MIT
#include "mqtt_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace krm5830mqtt {

namespace {

// The library needs its global set-up once per process, while a new MqttConnection is made for
// every attempt.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (rc == MOSQ_ERR_KEEPALIVE) return "no answer from the broker within the keep-alive time";
    return mosquitto_strerror(rc);
}

// Whether `certificate` names `host` (a DNS name or an IP address).
bool namesHost(X509* certificate, const std::string& host) {
    return X509_check_host(certificate, host.c_str(), host.size(), 0, nullptr) == 1 ||
           X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
}

// What the broker's certificate failed on, from OpenSSL's verdict on the
// handshake; empty when it passed (or there is no TLS). libmosquitto checks
// the host name in a verify callback of its own, which leaves the verdict
// unspecified: the certificate itself then tells.
std::string certificateProblem(mosquitto* mosq, const std::string& host) {
    auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq));
    if (!ssl) return "";
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict == X509_V_OK) return "";
    const std::string failed = "certificate verify failed: ";
    if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH ||
        verdict == X509_V_ERR_UNSPECIFIED) {
        X509* certificate = SSL_get0_peer_certificate(ssl);
        if (!certificate) {
            STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
            if (chain && sk_X509_num(chain) > 0) certificate = sk_X509_value(chain, 0);
        }
        if (verdict != X509_V_ERR_UNSPECIFIED || (certificate && !namesHost(certificate, host)))
            return failed + "the host name " + host + " did not match the broker's certificate";
    }
    return failed + X509_verify_cert_error_string(verdict);
}

void check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + errorText(rc));
}

}  // namespace

struct MqttConnection::Attempt {
    mosquitto* mosq = nullptr;
    std::string host;
    MqttConnection* owner = nullptr;  // read and written on the loop's thread only
    std::mutex mutex;                 // guards what follows
    std::string lastError;            // the library's last error line
    bool done = false;                // the connect step's thread is over
    bool abandoned = false;           // the connection is gone: wake no loop
    int rc = MOSQ_ERR_SUCCESS;
    std::string rcText;
    std::function<void()> wake;

    ~Attempt() {
        if (mosq) mosquitto_destroy(mosq);
    }
};

MqttConnection::MqttConnection(const ConnectionSettings& s, ConnectionEvents events)
    : attempt_(std::make_shared<Attempt>()), events_(std::move(events)) {
    initialiseOnce();
    attempt_->host = s.url.host;
    attempt_->owner = this;
    attempt_->wake = events_.wake;
    // Persistent session: the broker keeps our subscription and the commands
    // sent while we are away.
    mosq_ = attempt_->mosq = mosquitto_new(s.clientId.c_str(), false, attempt_.get());
    if (!mosq_) throw std::runtime_error("cannot create the MQTT client");
    // MQTT 5: the broker tells why it ends a connection (a session taken
    // over), and a subscription can keep the retain flag of what it delivers.
    check(mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "MQTT client");
    mosquitto_connect_callback_set(mosq_, onConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, onDisconnect);
    mosquitto_message_v5_callback_set(mosq_, onMessage);
    mosquitto_publish_v5_callback_set(mosq_, onPublish);
    mosquitto_log_callback_set(mosq_, onLog);
    check(mosquitto_max_inflight_messages_set(mosq_, 0), "MQTT client");
    // An alarm goes out at once, not after the broker acknowledged the
    // segment before it (Nagle's algorithm waits for that, and a delayed
    // acknowledgement can take 40 ms); the bridge sends few, small messages.
    check(mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1), "MQTT client");
    check(mosquitto_will_set(mosq_, s.willTopic.c_str(), static_cast<int>(s.willPayload.size()), s.willPayload.data(), 1,
                             true),
          "last will");
    if (!s.username.empty())
        check(mosquitto_username_pw_set(mosq_, s.username.c_str(), s.password.empty() ? nullptr : s.password.c_str()),
              "user name");
    if (s.url.tls) {
        const char* caFile = s.caFile.empty() ? nullptr : s.caFile.c_str();
        const char* caPath = s.caFile.empty() ? "/etc/ssl/certs" : nullptr;
        check(mosquitto_tls_set(mosq_, caFile, caPath, s.certFile.empty() ? nullptr : s.certFile.c_str(),
                                s.keyFile.empty() ? nullptr : s.keyFile.c_str(), nullptr),
              "TLS settings");
        check(mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr), "TLS settings");  // verify the broker
    }
    // Under MQTT 5 a session ends with its connection unless it asks to be
    // kept: never expire, as a clean-session-off client of MQTT 3 had it.
    // libmosquitto takes CONNECT properties only with its blocking connect;
    // it keeps them from a call that stops at its port check, and the
    // asynchronous connect below sends them (the test of commands sent while
    // the bridge is away fails should that ever change).
    mosquitto_property* properties = nullptr;
    check(mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 0xFFFFFFFF), "MQTT session");
    const int stored = mosquitto_connect_bind_v5(mosq_, s.url.host.c_str(), -1, s.keepalive, nullptr, properties);
    mosquitto_property_free_all(&properties);
    if (stored != MOSQ_ERR_INVAL) throw std::runtime_error("MQTT session: unexpected " + errorText(stored));
    // The name lookup blocks for as long as the resolver takes: not on the loop's thread.
    std::thread([attempt = attempt_, host = s.url.host, port = s.url.port, keepalive = s.keepalive] {
        const int rc = mosquitto_connect_async(attempt->mosq, host.c_str(), port, keepalive);
        const std::string text = errorText(rc);  // errno is this thread's
        std::lock_guard lock(attempt->mutex);
        attempt->rc = rc;
        attempt->rcText = text;
        attempt->done = true;
        if (!attempt->abandoned && attempt->wake) attempt->wake();
    }).detach();
}

MqttConnection::~MqttConnection() {
    std::lock_guard lock(attempt_->mutex);
    attempt_->abandoned = true;
    attempt_->owner = nullptr;
}

MqttConnection* MqttConnection::owner(void* self) { return static_cast<Attempt*>(self)->owner; }

std::string MqttConnection::lastError() const {
    std::lock_guard lock(attempt_->mutex);
    return attempt_->lastError;
}

bool MqttConnection::connecting() {
    if (started_) return false;
    int rc;
    std::string text;
    {
        std::lock_guard lock(attempt_->mutex);
        if (!attempt_->done) return true;
        rc = attempt_->rc;
        text = attempt_->lastError.empty() ? attempt_->rcText : attempt_->lastError;
    }
    started_ = true;
    if (rc != MOSQ_ERR_SUCCESS) lose(text);
    return false;
}

int MqttConnection::socket() const { return gone_ || !started_ ? -1 : mosquitto_socket(mosq_); }

short MqttConnection::wantedEvents() const {
    return static_cast<short>(POLLIN | (started_ && mosquitto_want_write(mosq_) ? POLLOUT : 0));
}

void MqttConnection::serve(short revents) {
    if (gone_ || connecting() || gone_) return;
    int rc = MOSQ_ERR_SUCCESS;
    if (revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && !gone_ && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && !gone_) rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS && !gone_) {
        const std::string error = lastError();
        lose(error.empty() ? errorText(rc) : error);
    }
}

int MqttConnection::publish(const std::string& topic, const std::string& payload, bool retain,
                            const std::string& correlation) {
    if (gone_ || !started_) return -1;
    mosquitto_property* properties = nullptr;
    if (!correlation.empty() &&
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size())) != MOSQ_ERR_SUCCESS)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                        retain, properties);
    mosquitto_property_free_all(&properties);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void MqttConnection::subscribe(const std::string& pattern) {
    // Retain as published: a retained command stays recognisable as one.
    if (!gone_ && started_) mosquitto_subscribe_v5(mosq_, nullptr, pattern.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
}

void MqttConnection::disconnect() {
    if (gone_) return;
    up_ = false;
    gone_ = true;  // before the library reports the disconnection we asked for
    if (started_) mosquitto_disconnect(mosq_);
}

// The one way to report a loss. gone_ is set before the event and not cleared again, so a second
// report, such as onDisconnect() after a refusal, does nothing.
void MqttConnection::lose(const std::string& reason) {
    if (gone_) return;
    up_ = false;
    gone_ = true;
    if (events_.lost) events_.lost(reason);
}

void MqttConnection::onConnect(mosquitto*, void* self, int rc) {
    auto* c = owner(self);
    if (!c) return;
    if (rc != 0) return c->lose(std::string("refused by the broker: ") + mosquitto_reason_string(rc));
    c->up_ = true;
    {
        std::lock_guard lock(c->attempt_->mutex);
        c->attempt_->lastError.clear();
    }
    if (c->events_.connected) c->events_.connected();
}

void MqttConnection::onDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* c = owner(self);
    if (!c) return;
    if (rc == MQTT_RC_SESSION_TAKEN_OVER) c->takenOver_ = true;
    // Reason codes from the broker's DISCONNECT start at 128, the library's own below.
    const std::string why = rc >= 128 ? mosquitto_reason_string(rc) : errorText(rc);
    const std::string error = c->lastError();
    c->lose(error.empty() ? "connection lost (" + why + ")" : error);
}

void MqttConnection::onMessage(mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property* properties) {
    auto* c = owner(self);
    if (!c || !c->events_.message || !m->topic) return;
    ResponseRequest response;
    char* topic = nullptr;
    if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &topic, false) && topic) {
        response.topic = topic;
        std::free(topic);
        void* data = nullptr;
        uint16_t length = 0;
        if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length, false) && data) {
            response.correlation.assign(static_cast<const char*>(data), length);
            std::free(data);
        }
    }
    c->events_.message(m->topic, std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
                       m->retain, response);
}

void MqttConnection::onPublish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
    auto* c = owner(self);
    if (c && c->events_.acknowledged) c->events_.acknowledged(mid, reason);
}

// The library's own error lines say why a TLS handshake failed (they never
// carry the password); OpenSSL's verdict says which check the broker's
// certificate failed, where the library's line says only that one did.
// Also called on the attempt's thread: it touches the shared attempt only.
void MqttConnection::onLog(mosquitto* mosq, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || !text) return;
    auto* attempt = static_cast<Attempt*>(self);
    const std::string certificate = certificateProblem(mosq, attempt->host);
    std::lock_guard lock(attempt->mutex);
    attempt->lastError = certificate.empty() ? text : certificate;
}

}  // namespace krm5830mqtt
