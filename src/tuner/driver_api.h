/* The contract between tesmira and a receiver driver library.
 *
 * Every entry point uses the platform's C calling convention and returns
 * nonzero for success. A driver must not call a filter's callback once
 * DelFilter for that filter has returned, nor any callback once StopDVB has
 * returned: the program unloads the library right after. */
#ifndef TESMIRA_DRIVER_API_H
#define TESMIRA_DRIVER_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives `count` bytes that the driver owns for the duration of the call. */
typedef void (*DataCallback)(uint8_t* data, int32_t count);

typedef int32_t (*CheckForDVB_fn)(void);
typedef int32_t (*StartDVB_fn)(void);
typedef int32_t (*StopDVB_fn)(void);
typedef int32_t (*SendDiSEqC_fn)(int32_t mode, int32_t data);
typedef int32_t (*SendDiseqCmd_fn)(uint8_t* command, int32_t count);
typedef int32_t (*SetChannel_fn)(int32_t frequency, int32_t symbol_rate, int32_t polarisation,
                                 int32_t fec, int32_t lnb_low, int32_t lnb_high,
                                 int32_t lnb_switch);
typedef int32_t (*SetChannelEx_fn)(int32_t frequency, int32_t symbol_rate, int32_t polarisation,
                                   int32_t fec, int32_t lnb_low, int32_t lnb_high,
                                   int32_t lnb_switch, int32_t modulation);
typedef int32_t (*SetFilter_fn)(int32_t pid, DataCallback callback, int32_t a, int32_t b,
                                int32_t* filter_number);
typedef int32_t (*SetBitFilter_fn)(int32_t pid, uint8_t* data, uint8_t* mask, int32_t length,
                                   DataCallback callback, int32_t* filter_number);
typedef int32_t (*DelFilter_fn)(int32_t filter_number);
typedef int32_t (*GetSignal_fn)(int32_t* level, int32_t* quality);
typedef int32_t (*Statistic_fn)(int32_t* words);
typedef int32_t (*GetSignalEx_fn)(float* snr, float* ber);

/* Declarations for a driver that implements the interface. */
int32_t CheckForDVB(void);
int32_t StartDVB(void);
int32_t StopDVB(void);
int32_t SendDiSEqC(int32_t mode, int32_t data);
int32_t SendDiseqCmd(uint8_t* command, int32_t count);
int32_t SetChannel(int32_t frequency, int32_t symbol_rate, int32_t polarisation, int32_t fec,
                   int32_t lnb_low, int32_t lnb_high, int32_t lnb_switch);
int32_t SetChannelEx(int32_t frequency, int32_t symbol_rate, int32_t polarisation, int32_t fec,
                     int32_t lnb_low, int32_t lnb_high, int32_t lnb_switch, int32_t modulation);
int32_t SetFilter(int32_t pid, DataCallback callback, int32_t a, int32_t b, int32_t* filter_number);
int32_t SetBitFilter(int32_t pid, uint8_t* data, uint8_t* mask, int32_t length,
                     DataCallback callback, int32_t* filter_number);
int32_t DelFilter(int32_t filter_number);
int32_t GetSignal(int32_t* level, int32_t* quality);
int32_t Statistic(int32_t* words);
int32_t GetSignalEx(float* snr, float* ber);

#ifdef __cplusplus
}
#endif

#endif
