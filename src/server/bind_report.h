// The server's lines about addresses: why a bind failed, which address and
// port are served, and where a client comes from.
#pragma once

#include <cstdint>
#include <string>

namespace tesmira {

// "192.168.1.30:50412" for `address` (network byte order) and `port`. Pure.
std::string address_and_port(uint32_t address, uint16_t port);

// Why binding `address` (network byte order) and `port` failed with the
// system's `error`: what was tried, the system's text and a hint where one
// helps. Pure apart from the system's error text.
std::string bind_failure_line(uint32_t address, uint16_t port, int error);

// Why a listen_ip that is not a dotted IPv4 address cannot be bound. Pure.
std::string bad_listen_ip_line(const std::string& listen_ip);

// For a listen_port outside 0 to 65535, the warning that its low 16 bits
// are the port used; "" for one within. Pure.
std::string port_range_line(int32_t listen_port);

// "Listening on 192.168.1.20:801". Pure.
std::string listening_line(uint32_t address, uint16_t port);

// "Client from 192.168.1.30:50412." Pure.
std::string client_line(uint32_t address, uint16_t port);

// Why a client's address is not known: the system's text for `error`.
std::string unknown_client_line(int error);

}  // namespace tesmira
