/* SPDX-License-Identifier: MIT */
/*
 * voltage-alarm: connects to the board's MCU, prints the supply voltage and
 * reports the MCU's alarms until the first one arrives or SECONDS (default
 * 60) have passed.
 *
 *   voltage-alarm [SECONDS]
 *
 * The library opens $KRM5830_PORT when it is set, else /dev/ttyS4, else
 * /dev/krm5830.
 */
#define _POSIX_C_SOURCE 200809L

#include <krm5830.h>

#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static atomic_int alarms_received;

/* Runs on a short-lived thread of the library's, once per alarm. */
static void on_alarm(unsigned char alarm)
{
    static const struct {
        unsigned char bit;
        const char *name;
    } causes[] = {
        {KRM5830_ALARM_OVER_VOLTAGE, "over voltage"},
        {KRM5830_ALARM_LOWER_VOLTAGE, "lower voltage"},
        {KRM5830_ALARM_OVER_TEMPERATURE, "over temperature"},
        {KRM5830_ALARM_LOWER_TEMPERATURE, "lower temperature"},
    };
    char text[96] = "";
    for (size_t i = 0; i < sizeof causes / sizeof causes[0]; ++i) {
        if (alarm & causes[i].bit) {
            if (text[0] != '\0')
                strcat(text, ", ");
            strcat(text, causes[i].name);
        }
    }
    /* One printf call: stdio keeps the line whole against other threads. */
    printf("Alarm 0x%02X: %s\n", alarm, text[0] != '\0' ? text : "no known cause");
    fflush(stdout);
    atomic_fetch_add(&alarms_received, 1);
}

static int parse_seconds(const char *text, long *seconds)
{
    char *end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 86400)
        return 0;
    *seconds = value;
    return 1;
}

int main(int argc, char **argv)
{
    long seconds = 60;
    if (argc > 2 || (argc == 2 && !parse_seconds(argv[1], &seconds))) {
        fprintf(stderr, "usage: voltage-alarm [SECONDS]   (0 to 86400, default 60)\n");
        return 2;
    }

    int result = Connect();
    if (result != KRM5830_OK) {
        fprintf(stderr, "voltage-alarm: cannot open the MCU's serial port (result %d);"
                        " set KRM5830_PORT to its device\n", result);
        return 1;
    }

    int millivolts = 0;
    result = GetSupplyVoltage(&millivolts);
    if (result != KRM5830_OK) {
        fprintf(stderr, "voltage-alarm: reading the supply voltage failed (result %d)\n", result);
        Disconnect();
        return 1;
    }
    printf("Supply voltage: %.2f V\n", millivolts / 1000.0);

    RegisterSystemAlarmCallBackFunction(on_alarm);
    printf("Waiting %ld s for an alarm\n", seconds);
    fflush(stdout);

    const struct timespec tick = {0, 100 * 1000 * 1000};
    for (long ticks = seconds * 10; ticks > 0 && atomic_load(&alarms_received) == 0; --ticks)
        nanosleep(&tick, NULL);

    RegisterSystemAlarmCallBackFunction(NULL);
    Disconnect();
    if (atomic_load(&alarms_received) == 0)
        printf("No alarm\n");
    return 0;
}
