/* SPDX-License-Identifier: MIT */
/*
 * KRM5830 device-access library.
 *
 * One process-wide serial link to the board's MCU. Every request function is
 * synchronous: it sends one request frame and waits at most 1000 ms for the
 * matching reply. Outputs are written only when the result is KRM5830_OK.
 *
 * Results shared by all request functions:
 *   1          success (a query's reply accepted, Connect done)
 *   0 .. 255   a set function's acknowledgement byte as received (1 = accepted)
 *   0          a reply arrived with the wrong data length; outputs untouched
 *   negative   one of the KRM5830_E* codes below
 */
#ifndef KRM5830_H
#define KRM5830_H

#include <stddef.h>
#include <wchar.h>

#if defined(KRM5830_BUILDING)
#define KRM5830_API __attribute__((visibility("default")))
#else
#define KRM5830_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KRM5830_OK = 1,                /* success */
    KRM5830_BAD_REPLY = 0,         /* reply with the wrong data length (or a set acknowledged 0) */
    KRM5830_E_PORT = -1,           /* port not open, or Connect could not open/configure it */
    KRM5830_E_WRITE = -2,          /* writing the request failed */
    KRM5830_E_TIMEOUT = -4,        /* no reply within 1000 ms */
    KRM5830_E_THREAD = -5,         /* Connect could not start the receiver thread */
    KRM5830_E_RANGE = -6,          /* an argument is out of range */
    KRM5830_E_NULL = -13           /* a required pointer is null */
};

/* Alarm value bits passed to the alarm callback. */
enum {
    KRM5830_ALARM_OVER_VOLTAGE = 0x01,
    KRM5830_ALARM_LOWER_VOLTAGE = 0x02,
    KRM5830_ALARM_OVER_TEMPERATURE = 0x04,
    KRM5830_ALARM_LOWER_TEMPERATURE = 0x08
};

/* Called on a short-lived thread of its own, once per alarm frame. */
typedef void (*SystemAlarmCallBack)(unsigned char alarm);

/* Link */
KRM5830_API int Connect(void);
KRM5830_API void Disconnect(void);

/* Alarms; a null pointer unregisters. */
KRM5830_API void RegisterSystemAlarmCallBackFunction(SystemAlarmCallBack callback);

/* BIOS version from the SMBIOS table; 1 on success, 0 otherwise. */
KRM5830_API unsigned char Get_BIOS_Version(char *buffer, int size);
KRM5830_API unsigned char Get_BIOS_Version_W(wchar_t *buffer, unsigned count);

/* Identity and power input */
KRM5830_API void Get_DLL_Version(int *major, int *minor);
KRM5830_API int GetMCUVersion(int *version);
KRM5830_API int GetHWVersion(int *pcbRevision);
KRM5830_API int GetDTPVersion(int *version);
KRM5830_API int GetBLVersion(int *version);
KRM5830_API int GetIgnitionStatus(int *ignition);
KRM5830_API int GetSupplyVoltage(int *millivolts);
KRM5830_API int GetPowerType(int *powerType);

/* Power management */
KRM5830_API int GetDelayTimeOption(int *offCode, int *onCode, int *offEnable, int *onEnable);
KRM5830_API int SetDelayTimeOption(int offCode, int offEnable, int onCode, int onEnable);
KRM5830_API int GetStartupShutdownOption(int *option);
KRM5830_API int SetStartupShutdownOption(int option);
KRM5830_API int GetAlarmTimer(int *hour, int *minute, int *second);
KRM5830_API int SetAlarmTimer(int hour, int minute, int second);
KRM5830_API int SetRTCTimer(int hour, int minute, int second);
KRM5830_API int GetRTCStatus(int *enable);
KRM5830_API int SetRTCControl(int enable);
KRM5830_API int GetWatchdogConfig(int *enable, int *timeoutSeconds);
KRM5830_API int SetWatchdogControl(int enable);
KRM5830_API int SetWatchdogTimer(int timeoutSeconds);
KRM5830_API int GetFlashStatus(int *status);
KRM5830_API int SetFlashUpdate(void);
KRM5830_API int SetLoadDefault(void);

/* Modules, radios, SIM */
KRM5830_API int GetWWANStatus(int *wwan1, int *wwan2, int *wwan3, int *wwan3WakeUp, int *wwan4);
KRM5830_API int SetWWANControl(int wwan1, int wwan2, int wwan3, int wwan3WakeUp, int wwan4);
KRM5830_API int GetWiFiStatus(int *wifi1, int *wifi2, int *wifi3, int *flag1, int *flag2, int *flag3);
KRM5830_API int SetWiFiControl(int wifi1, int wifi2, int wifi3, int flag1, int flag2, int flag3);
KRM5830_API int GetBTStatus(int *bt1, int *bt2, int *bt3);
KRM5830_API int SetBTControl(int bt1, int bt2, int bt3);
KRM5830_API int GetGPSStatus(int *enable);
KRM5830_API int SetGPSControl(int enable);
KRM5830_API int GetUSBStatus(int *usb1, int *usb2, int *usb3, int *usb4);
KRM5830_API int SetUSBControl(int usb1, int usb2, int usb3, int usb4);
KRM5830_API int GetSIMCardStatus(int *wwan1Sim, int *wwan2Sim, int *wwan3Sim, int *wwan4Sim);
KRM5830_API int SetSIMCardSelect(int wwan1Sim, int wwan2Sim, int wwan3Sim, int wwan4Sim);
KRM5830_API int GetPCIESlotMode(int *cn5Mode, int *cn23Mode);

/* Digital I/O, LEDs, wake-on-LAN, external 12 V */
KRM5830_API int GetGPOStatus(int *gpo1, int *gpo2, int *gpo3, int *gpo4);
KRM5830_API int SetGPOControl(int gpo1, int gpo2, int gpo3, int gpo4);
KRM5830_API int GetGPIStatus(int *gpi1, int *gpi2, int *gpi3, int *gpi4);
KRM5830_API int GetProgramLEDStatus(int *led1, int *led2, int *led3, int *led4);
KRM5830_API int SetProgramLEDControl(int led1, int led2, int led3, int led4);
KRM5830_API int GetWakeOnLanStatus(int *enable);
KRM5830_API int SetWakeOnLanControl(int enable);
KRM5830_API int GetExternal12VStatus(int *enable);
KRM5830_API int SetExternal12VControl(int enable);

/* G-sensor registers: read 1..127 registers from address 0..57; write 1..64 from 1..57. */
KRM5830_API int GetGsensorData(int address, unsigned char *buffer, int count);
KRM5830_API int SetGsensorData(int address, const unsigned char *values, int count);

#ifdef __cplusplus
}
#endif

#endif /* KRM5830_H */
