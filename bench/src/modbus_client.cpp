// SPDX-License-Identifier: MIT
#include "modbus_client.h"

#include <modbus.h>

#include <stdexcept>

namespace bench {

// Holds one libmodbus RTU context and reads a single register through it per exchange. The
// constructor frees the context before throwing, because no destructor runs for an object whose
// constructor threw; exchange() can therefore rely on a connected ctx_.
ModbusClient::ModbusClient(const std::string& port) {
    ctx_ = modbus_new_rtu(port.c_str(), 115200, 'N', 8, 1);
    if (ctx_ == nullptr || modbus_set_slave(ctx_, 1) != 0 || modbus_connect(ctx_) != 0) {
        if (ctx_ != nullptr) modbus_free(ctx_);
        throw std::runtime_error("libmodbus cannot connect to " + port);
    }
    modbus_set_response_timeout(ctx_, 1, 0);
}

ModbusClient::~ModbusClient() {
    modbus_close(ctx_);
    modbus_free(ctx_);
}

bool ModbusClient::exchange() {
    uint16_t value = 0;
    return modbus_read_registers(ctx_, 0, 1, &value) == 1;
}

}  // namespace bench
