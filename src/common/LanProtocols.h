// The numbers of the LAN instrument protocols, in one place for the VISA transports, discovery
// and the simulator: ONC RPC programs and their versions, well-known ports, the mDNS group.
#pragma once

#include <cstdint>

namespace zep::protocol {

// ONC RPC portmapper (version 2, GETPORT).
inline constexpr std::uint32_t PortmapperProgram = 100000;
inline constexpr std::uint32_t PortmapperVersion = 2;
inline constexpr std::uint32_t PortmapperGetPort = 3;
inline constexpr std::uint16_t PortmapperPort = 111;
// The protocol field of a portmapper mapping: IP protocol numbers.
inline constexpr std::uint32_t IpProtocolTcp = 6;
inline constexpr std::uint32_t IpProtocolUdp = 17;

// VXI-11: the core, abort and interrupt channels.
inline constexpr std::uint32_t Vxi11CoreProgram = 0x0607AF;
inline constexpr std::uint32_t Vxi11CoreVersion = 1;
inline constexpr std::uint32_t Vxi11AbortProgram = 0x0607B0;
inline constexpr std::uint32_t Vxi11AbortVersion = 1;
inline constexpr std::uint32_t Vxi11InterruptProgram = 0x0607B1;
inline constexpr std::uint32_t Vxi11InterruptVersion = 1;

// HiSLIP's registered port, taken when a resource names none.
inline constexpr std::uint16_t HislipPort = 4880;

// Multicast DNS.
inline constexpr std::uint16_t MdnsPort = 5353;
inline constexpr const char* MdnsGroup = "224.0.0.251";

} // namespace zep::protocol
