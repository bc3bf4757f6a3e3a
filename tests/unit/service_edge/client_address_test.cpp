#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<service::Network> networks(std::initializer_list<const char*> texts) {
  std::vector<service::Network> out;
  for (const char* text : texts) {
    const auto network = service::Network::parse(text);
    EXPECT_TRUE(network) << text;
    if (network) out.push_back(*network);
  }
  return out;
}

TEST(Network, ParsesRangesAndRefusesTheRest) {
  for (const char* good : {"10.0.0.0/8", "127.0.0.1", "127.0.0.1/32", "0.0.0.0/0", "::1", "::1/128",
                           "fd00::/8", "::/0", "192.168.4.0/22"}) {
    EXPECT_TRUE(service::Network::parse(good)) << good;
  }
  for (const char* bad :
       {"", "/8", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.1.0.0/8", "10.0.0.0/8x", "10.0.0.0/-1",
        "[::1]", "[::1]/128", "10.0.0", "localhost", "10.0.0.0/08 ", " 10.0.0.0/8", "fd00::1/8"}) {
    EXPECT_FALSE(service::Network::parse(bad)) << '"' << bad << '"';
  }
}

TEST(Network, Contains) {
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.4.0/22", "192.168.7.255", true},  // a prefix that ends inside a byte
      {"192.168.4.0/22", "192.168.8.0", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},  // a v4 peer on a dual-stack socket
      {"0.0.0.0/0", "::1", false},              // all of IPv4 is not all addresses
      {"::/0", "1.2.3.4", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
  };
  for (const Case& c : cases) {
    const auto network = service::Network::parse(c.range);
    const auto address = service::parse_address(c.address);
    ASSERT_TRUE(network && address) << c.range << " " << c.address;
    EXPECT_EQ(network->contains(*address), c.inside) << c.range << " " << c.address;
  }
}

TEST(ClientAddress, TakesTheForwardedAddressOnlyFromATrustedPeer) {
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* client;
  };
  // The proxy at 127.0.0.1 and a second tier in 10.0.0.0/8 are trusted.
  const auto trusted = networks({"127.0.0.1", "10.0.0.0/8"});
  const Case cases[] = {
      // Without a proxy the header is the client's own claim.
      {"203.0.113.9", "198.51.100.1", "203.0.113.9"},
      {"203.0.113.9", "", "203.0.113.9"},
      // Through the proxy: the entry it appended.
      {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
      // A client that sends its own header only adds entries left of the proxy's.
      {"127.0.0.1", "1.1.1.1, 198.51.100.1", "198.51.100.1"},
      {"127.0.0.1", "1.1.1.1,198.51.100.1", "198.51.100.1"},
      // Two trusted hops: the first untrusted entry from the right.
      {"127.0.0.1", "6.6.6.6, 198.51.100.1, 10.2.3.4", "198.51.100.1"},
      // Only trusted hops: the leftmost of them.
      {"127.0.0.1", "10.9.9.9, 10.2.3.4", "10.9.9.9"},
      // A proxy that adds no header: the proxy itself.
      {"127.0.0.1", "", "127.0.0.1"},
      // A malformed entry stops at the last trusted hop, whatever lies left of it.
      {"127.0.0.1", "198.51.100.1, unknown", "127.0.0.1"},
      {"127.0.0.1", "198.51.100.1, 10.2.3.4, _hidden", "127.0.0.1"},
      {"127.0.0.1", "6.6.6.6, garbage, 10.2.3.4", "10.2.3.4"},
      // Empty list elements carry nothing.
      {"127.0.0.1", "198.51.100.1, , ", "198.51.100.1"},
      // Ports and brackets as proxies write them; the answer is the bare address.
      {"127.0.0.1", "198.51.100.1:50432", "198.51.100.1"},
      {"127.0.0.1", "[2001:db8::7]:443", "2001:db8::7"},
      {"127.0.0.1", "2001:db8::7", "2001:db8::7"},
      {"127.0.0.1", "[2001:db8::7]", "2001:db8::7"},
      {"127.0.0.1", "1.2.3.4:99999", "127.0.0.1"},
      {"127.0.0.1", "[1.2.3.4]", "127.0.0.1"},
      // One client, one spelling: an IPv4-mapped form counts as the IPv4 address.
      {"127.0.0.1", "::ffff:198.51.100.1", "198.51.100.1"},
      {"::ffff:127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"::ffff:203.0.113.9", "198.51.100.1", "203.0.113.9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::client_address(c.peer, c.forwarded_for, trusted), c.client)
        << c.peer << " / " << c.forwarded_for;
  }
}

TEST(ClientAddress, TrustsNobodyByDefault) {
  EXPECT_EQ(service::client_address("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");
}

// A peer on the proxies' Unix socket has no address to fall back on: what the header does not
// name is nobody, never a stand-in address that every such request would share.
TEST(ForwardedClient, NamesTheClientOrNobody) {
  struct Case {
    const char* forwarded_for;
    std::optional<std::string> client;
  };
  const auto trusted = networks({"10.0.0.0/8"});
  const Case cases[] = {
      {"198.51.100.1", "198.51.100.1"},
      {"6.6.6.6, 198.51.100.1", "198.51.100.1"},
      {"6.6.6.6, 198.51.100.1, 10.2.3.4", "198.51.100.1"},  // past a trusted hop
      {"[2001:db8::7]:443", "2001:db8::7"},
      {"", std::nullopt},
      {" , ", std::nullopt},
      {"198.51.100.1, unknown", std::nullopt},
      {"10.9.9.9, 10.2.3.4", std::nullopt},  // trusted hops only
      {"198.51.100.1, garbage, 10.2.3.4", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::forwarded_client(c.forwarded_for, trusted), c.client) << c.forwarded_for;
  }
}

}  // namespace
