/*
 * Gathers the host facts that the notification mail's system information block reports, and
 * formats that block. ReadSystemFacts reads two DMI board files through ReadDmi, the host name and
 * every network interface's addresses from Qt. It then hands the interfaces to
 * FirstInterfaceAddresses, which keeps only the first non-loopback interface that has addresses.
 * SystemInfoBlock turns the facts into five entries, each led by a line feed, and SystemInfoText
 * concatenates them in order.
 */
#include "notify/system_info.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>
#include <fstream>

namespace zz {
namespace {

std::string ReadDmi(const std::string& dir, const char* name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) return "";
  std::string s;
  char buf[256];
  // The value ends at the first CR, LF or NUL, and trailing spaces are then stripped, so "Vendor
  // \n" gives "Vendor".
  in.read(buf, sizeof buf);  // DMI strings are short; never read more
  s.assign(buf, static_cast<size_t>(in.gcount()));
  // The explicit length 3 puts the NUL into the search set; a plain C string literal would stop
  // before it.
  size_t end = s.find_first_of(std::string("\r\n\0", 3));
  if (end != std::string::npos) s.resize(end);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string FirstInterfaceAddresses(const std::vector<InterfaceAddresses>& interfaces) {
  for (const auto& itf : interfaces) {
    // An interface with no addresses is skipped as well, so an empty result means no non-loopback
    // interface had any.
    if (itf.loopback || itf.addresses.empty()) continue;
    std::string joined;
    for (const auto& a : itf.addresses) {
      if (!joined.empty()) joined += ", ";
      joined += a;
    }
    return joined;
  }
  return "";
}

SystemFacts ReadSystemFacts(const std::string& dmiDir) {
  SystemFacts f;
  f.boardVendor = ReadDmi(dmiDir, "board_vendor");
  f.boardProduct = ReadDmi(dmiDir, "board_name");
  f.systemName = QSysInfo::machineHostName().toStdString();
  std::vector<InterfaceAddresses> list;
  for (const QNetworkInterface& itf : QNetworkInterface::allInterfaces()) {
    InterfaceAddresses ia;
    ia.loopback = itf.flags().testFlag(QNetworkInterface::IsLoopBack);
    for (const QNetworkAddressEntry& e : itf.addressEntries()) {
      QHostAddress a = e.ip();
      // Clearing the scope id keeps an IPv6 zone suffix out of the text.
      a.setScopeId(QString());
      ia.addresses.push_back(a.toString().toStdString());
    }
    list.push_back(std::move(ia));
  }
  f.ipAddresses = FirstInterfaceAddresses(list);
  return f;
}

std::vector<std::string> SystemInfoBlock(const SystemFacts& f) {
  // The closing rule is 47 '=' characters, the same width as the header line.
  return {
      "\n=========== [System Information] ==============",
      "\nMotherBoard : " + f.boardVendor + " - " + f.boardProduct,
      "\nSystem Name : " + f.systemName,
      "\nIP Address  : " + f.ipAddresses,
      "\n" + std::string(47, '='),
  };
}

std::string SystemInfoText(const std::vector<std::string>& block) {
  std::string s;
  for (const auto& e : block) s += e;
  return s;
}

}  // namespace zz
