// The bound on callers in a stage: overall and per address (the port is no
// part of an address, IPv6 or not), a place given back on every path a
// ticket can take.
#include "frontdoors/AdmissionGate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace frontdoors {
namespace {

TEST(AdmissionGateTest, TheAddressOfAPeerIsItsHostWithoutThePort) {
  static const struct {
    const char* peer;
    const char* address;
  } cases[] = {
      {"127.0.0.2:51234", "127.0.0.2"},
      {"[::1]:8088", "::1"},
      {"[fe80::1:2]:1", "fe80::1:2"},
      {"127.0.0.1", "127.0.0.1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CAdmissionGate::AddressOf(c.peer), c.address) << c.peer;
}

TEST(AdmissionGateTest, TicketsCountOverallAndPerAddressUntilTheyGo) {
  CAdmissionGate gate("things", "closed", {3, 2});
  std::vector<CAdmissionGate::Ticket> held;
  held.push_back(gate.Enter("[::1]:1"));
  held.push_back(gate.Enter("[::1]:2"));
  EXPECT_FALSE(gate.Enter("[::1]:3")) << "a third from one address";
  held.push_back(gate.Enter("127.0.0.1:1"));
  for (const auto& ticket : held) EXPECT_TRUE(ticket);
  EXPECT_FALSE(gate.Enter("127.0.0.9:1")) << "a fourth in all";
  EXPECT_EQ(gate.InUse(), 3u);

  // Moved, the place goes with the ticket; released, it is free at once.
  CAdmissionGate::Ticket moved = std::move(held[0]);
  EXPECT_EQ(gate.InUse(), 3u);
  moved.Release();
  moved.Release();
  EXPECT_EQ(gate.InUse(), 2u);
  CAdmissionGate::Ticket again = gate.Enter("[::1]:4");
  EXPECT_TRUE(again);
  held.pop_back();
  // Assigned over, the old place is given back.
  again = gate.Enter("127.0.0.8:1");
  EXPECT_TRUE(again);
  EXPECT_EQ(gate.InUse(), 2u);
  held.clear();
  EXPECT_EQ(gate.InUse(), 1u);
  EXPECT_TRUE(gate.Enter("[::1]:5")) << "the address's places are free again";
}

TEST(AdmissionGateTest, ATicketMayOutliveItsGate) {
  CAdmissionGate::Ticket kept;
  {
    CAdmissionGate gate("things", "closed", {1, 0});
    kept = gate.Enter("127.0.0.1:1");
    EXPECT_TRUE(kept);
  }
  kept.Release();
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace frontdoors
