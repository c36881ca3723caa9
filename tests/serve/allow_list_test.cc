// The allow list: addresses and ranges of both families, IPv4 seen through IPv6, bad entries.
#include "serve/allow_list.h"

#include <gtest/gtest.h>

#include "rds/error.h"
#include "serve/asio.h"

namespace k58::serve {
namespace {

// The bytes of an address as the service hands them over: 4 for IPv4, 16 for IPv6.
std::vector<std::uint8_t> Bytes(const char* text) {
  const asio::ip::address address = asio::ip::make_address(text);
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return {bytes.begin(), bytes.end()};
  }
  const auto bytes = address.to_v6().to_bytes();
  return {bytes.begin(), bytes.end()};
}

TEST(AllowList, AddressesAndRangesOfBothFamilies) {
  AllowList list;
  EXPECT_TRUE(list.empty());
  for (const char* entry : {"192.168.1.0/24", "10.1.2.3", "fd00::/8", "::1", "172.16.0.0/12",
                            "::ffff:203.0.113.0/120"}) {
    list.Add(entry);
  }
  EXPECT_FALSE(list.empty());
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.77", true},
      {"192.168.2.1", false},
      {"10.1.2.3", true},
      {"10.1.2.4", false},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"fd12:3456::1", true},
      {"fe80::1", false},
      {"::1", true},
      {"::2", false},
      {"203.0.113.9", true},
      {"::ffff:192.168.1.5", true},
      {"::ffff:192.168.9.5", false},
      {"::ffff:10.1.2.3", true},
      {"127.0.0.1", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(list.Allows(Bytes(address)), allowed) << address;
  }
}

TEST(AllowList, AnyAllowsEveryAddress) {
  AllowList list;
  list.Add("any");
  EXPECT_TRUE(list.any());
  EXPECT_TRUE(list.Allows(Bytes("198.51.100.1")));
  EXPECT_TRUE(list.Allows(Bytes("2001:db8::1")));
}

TEST(AllowList, ABadEntryIsRefused) {
  for (const char* bad : {"", "localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x",
                          "10.0.0.0/8/8", "::ffff:10.0.0.0/95", "ANY", "10.0.0.256",
                          "fe80::1%eth0/64", "fe80::1%1", "10.0.0.0/0033", "10.0.0.0/-8"}) {
    AllowList list;
    EXPECT_THROW(list.Add(bad), Error) << bad;
    EXPECT_TRUE(list.empty()) << bad;
  }
}

// A prefix is a decimal number, with leading zeros or not, however many.
TEST(AllowList, APrefixIsReadAsOneNumber) {
  for (const char* entry : {"10.0.0.0/8", "10.0.0.0/08", "10.0.0.0/0008", "10.0.0.0/00000008"}) {
    AllowList list;
    list.Add(entry);
    EXPECT_TRUE(list.Allows(Bytes("10.200.0.1"))) << entry;
    EXPECT_FALSE(list.Allows(Bytes("11.0.0.1"))) << entry;
  }
}

TEST(AllowList, TheFamiliesItNames) {
  AllowList v6;
  v6.Add("::1");
  EXPECT_FALSE(v6.Names(AllowList::Family::kIpv4));
  EXPECT_TRUE(v6.Names(AllowList::Family::kIpv6));
  AllowList mapped;
  mapped.Add("::ffff:127.0.0.1");
  EXPECT_TRUE(mapped.Names(AllowList::Family::kIpv4));
  EXPECT_FALSE(mapped.Names(AllowList::Family::kIpv6));
}

}  // namespace
}  // namespace k58::serve
