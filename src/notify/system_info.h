// The system information block every notification mail carries: the host's
// board, its name and its IP addresses, gathered once at start-up.
#pragma once

#include <string>
#include <vector>

namespace zz {

// What the block reports.  ReadSystemFacts fills it from the running
// system; tests build it by hand.
struct SystemFacts {
  std::string boardVendor;   // DMI board_vendor
  std::string boardProduct;  // DMI board_name
  std::string systemName;    // host name
  std::string ipAddresses;   // "a, b, ..." of the first interface that has any
};

// One network interface as the address lookup sees it.
struct InterfaceAddresses {
  bool loopback = false;
  std::vector<std::string> addresses;  // IPv4 and IPv6, in the system's order
};

// The addresses of the first interface that has any, joined with ", ".
// Loopback interfaces do not count: the block describes how the host is
// reached from outside, as the Windows adapter list (which has no loopback
// adapter) did.
std::string FirstInterfaceAddresses(const std::vector<InterfaceAddresses>& interfaces);

// Reads the facts from the system: board vendor and product from dmiDir
// (/sys/class/dmi/id normally; a missing file gives an empty value), the
// host name, and the network interfaces in Qt's enumeration order.
SystemFacts ReadSystemFacts(const std::string& dmiDir = "/sys/class/dmi/id");

// The five entries, each starting with a line feed.
std::vector<std::string> SystemInfoBlock(const SystemFacts& facts);
// The block as one text (the "System Information" box shows it).
std::string SystemInfoText(const std::vector<std::string>& block);

inline constexpr char kSystemInfoCaption[] = "System Information";

}  // namespace zz
