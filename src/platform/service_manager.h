// The service manager's notifications: the datagram protocol by which a
// service tells systemd that it is ready, that it is still alive and that it
// is stopping. Where no service manager asks for them (and on Windows),
// nothing is sent.
#pragma once

#include <cstdint>
#include <string>

namespace tesmira::platform {

// Sends `state` ("READY=1", "WATCHDOG=1", "STOPPING=1", reloading_notice()) as one datagram to
// the Unix socket `socket_name`: a path, or an abstract name when it starts
// with '@'. False when it could not be sent.
// Any thread; no lock.
bool send_service_notice(const char* socket_name, const char* state);

// send_service_notice to the socket named by NOTIFY_SOCKET, if any.
// Any thread; no lock.
void service_notify(const char* state);

// "RELOADING=1" with the MONOTONIC_USEC= of now, which newer service
// managers ask for (older ones take the first field and ignore the other).
// Pure but for the clock.
std::string reloading_notice();

// The watchdog period the environment gives (WATCHDOG_USEC, microseconds)
// in milliseconds, 0 when there is none or it is meant for another process
// (WATCHDOG_PID set to another id). Either text may be null.
int64_t parse_watchdog_ms(const char* usec_text, const char* pid_text, long own_pid);

// parse_watchdog_ms of this process's environment: how often the service
// manager wants to hear WATCHDOG=1 at the latest, 0 when it does not watch.
// Any thread; no lock.
int64_t service_watchdog_ms();

// How the folder of the unit's instance is named where the environment does
// not give it.
inline constexpr const char* kUnitRuntimeFolder = "/run/tesmira/<card>/";

// The folder that the service manager made for this instance to write in,
// with a trailing '/': the first of RUNTIME_DIRECTORY's paths, or
// kUnitRuntimeFolder under a manager that names none; "" when the program
// was not started by a service manager (no INVOCATION_ID). Either text may
// be null.
std::string parse_runtime_folder(const char* invocation_id, const char* runtime_directory);

// parse_runtime_folder of this process's environment; "" on Windows. Main
// thread (the environment is read).
std::string service_runtime_folder();

}  // namespace tesmira::platform
