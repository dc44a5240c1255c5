/* SPDX-License-Identifier: MIT */
// The peer: the same one-value read through libmodbus in RTU mode, the
// library an engineer would otherwise pick for a framed serial protocol.
#pragma once

#include <string>

typedef struct _modbus modbus_t;

namespace bench {

class ModbusClient {
public:
    explicit ModbusClient(const std::string& port);  // throws when it cannot connect
    ~ModbusClient();
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    bool exchange();

private:
    modbus_t* ctx_ = nullptr;
};

}  // namespace bench
