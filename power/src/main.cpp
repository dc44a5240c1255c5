// SPDX-License-Identifier: MIT
// krm5830-power: shuts the host down cleanly when the vehicle's ignition goes
// off (after a debounce and a countdown that ends before the MCU cuts power)
// or on the MCU's lower-voltage (and, optionally, over-temperature) alarm.
#include <exception>
#include <iostream>

#include "service.h"
#include "service_settings.h"

int main(int argc, char** argv) {
    try {
        krm5830power::ServiceSettings settings;
        if (const int status = krm5830power::readSettings(argc, argv, settings); status >= 0) return status;
        return krm5830power::runService(settings, [argc, argv](krm5830power::ServiceSettings& fresh) {
            return krm5830power::rereadSettings(argc, argv, fresh);
        });
    } catch (const std::exception& e) {
        std::cerr << "krm5830-power: " << e.what() << std::endl;
        return 1;
    }
}
