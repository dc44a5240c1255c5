// SPDX-License-Identifier: MIT
#include "homeassistant.h"

#include <cctype>

#include "codecs.h"

namespace krm5830mqtt {

using krm5830ctl::Json;

namespace {

// Builds the discovery messages in two passes. The first fills a table of entities, each with its
// component, object id, name and the JSON fields peculiar to it; the second turns each row into a
// config topic and a payload, adding what all entities share. Rows hold no node id, so the topic
// and unique_id are put together only in the second pass, from the cleaned device id.
struct Entity {
    const char* component;
    std::string object;
    std::string name;
    Json fields;
};

}  // namespace

std::vector<DiscoveryMessage> discoveryMessages(const std::string& deviceId, const std::string& prefix, bool readOnly) {
    std::vector<Entity> entities = {
        {"sensor", "voltage", "Supply voltage",
         {{"state_topic", prefix + "/voltage"},
          {"device_class", "voltage"},
          {"unit_of_measurement", "V"},
          {"state_class", "measurement"}}},
        {"binary_sensor", "ignition", "Ignition",
         {{"state_topic", prefix + "/ignition"}, {"device_class", "power"}, {"payload_on", "on"}, {"payload_off", "off"}}},
    };
    // An alarm is an event: the sensor shows it for a minute after each message.
    const std::pair<const char*, const char*> alarms[] = {{"over_voltage", "Over voltage"},
                                                          {"lower_voltage", "Lower voltage"},
                                                          {"over_temperature", "Over temperature"},
                                                          {"lower_temperature", "Lower temperature"}};
    // The key must match the name used in the message's alarms list, since the template looks it
    // up there. It yields ON or OFF in capitals, Home Assistant's defaults for a binary sensor, so
    // no payload_on is needed here, unlike for ignition.
    for (const auto& [key, name] : alarms)
        entities.push_back({"binary_sensor", std::string("alarm_") + key, std::string(name) + " alarm",
                            {{"state_topic", prefix + "/alarm"},
                             {"device_class", "problem"},
                             {"value_template", std::string("{{ 'ON' if '") + key + "' in value_json.alarms else 'OFF' }}"},
                             {"off_delay", 60}}});
    {
        // Comparing with true makes a null gps read as off.
        entities.push_back({"switch", "gps", "GPS",
                            {{"command_topic", prefix + "/set/gps"},
                             {"state_topic", prefix + "/status"},
                             {"value_template", "{{ 'on' if value_json.gps == true else 'off' }}"}}});
        // Index 4 is the digit after "wwan": "wwan3" gives the name "WWAN 3". A longer number
        // would lose its later digits.
        for (const char* radio : {"wwan1", "wwan2", "wwan3", "wwan4"})
            entities.push_back({"switch", radio, std::string("WWAN ") + radio[4],
                                {{"command_topic", prefix + "/set/" + radio},
                                 {"state_topic", prefix + "/status"},
                                 {"value_template", std::string("{{ 'on' if value_json.wwan.") + radio +
                                                        " == true else 'off' }}"}}});
    }

    // Home Assistant takes letters, digits, _ and - in a node id.
    std::string node = deviceId;
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
    // For example, "ab.c 1" becomes "ab_c_1"; ids differing only in replaced characters end up
    // with the same node.
    for (char& c : node)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    const Json device = {{"identifiers", Json::array({"krm5830_" + node})},
                         {"name", "KRM5830 " + deviceId},
                         {"model", "KRM5830"}};
    std::vector<DiscoveryMessage> out;
    for (auto& e : entities) {
        const std::string topic = std::string("homeassistant/") + e.component + "/" + node + "/" + e.object + "/config";
        // Switches of a read-only board are withdrawn: their commands are refused.
        if (readOnly && std::string(e.component) == "switch") {
            // The topic must be the same one the writable board uses, as an empty retained payload
            // clears only the config kept under that very topic.
            out.push_back({topic, ""});
            continue;
        }
        Json config = {{"name", e.name}, {"unique_id", "krm5830_" + node + "_" + e.object}};
        // Merging overwrites equal keys, so a row's own fields would win over the name and
        // unique_id set above.
        config.update(e.fields);
        if (std::string(e.component) == "switch") {
            config["payload_on"] = "on";
            config["payload_off"] = "off";
            config["state_on"] = "on";
            config["state_off"] = "off";
        }
        // Set after the merge, so a row cannot override the availability topic or the device.
        config["availability_topic"] = prefix + "/availability";
        config["device"] = device;
        out.push_back({topic, config.dump()});
    }
    return out;
}

}  // namespace krm5830mqtt
