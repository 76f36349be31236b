// A bound on how many callers are in one stage at once (an SSH or web
// handshake, or connected to the board): at most a number overall and at
// most a number from one address. Whoever comes in holds a ticket and is
// counted until the ticket goes, on whatever path; whoever would go over
// is turned away. The turned-away are logged at most once a minute, in one
// line saying how many there were since the last one: a flood writes a few
// lines, not one per connection.
//
// Every member is safe from any thread; a ticket may outlive its gate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace frontdoors {

class CAdmissionGate {
 public:
  struct Limits {
    size_t overall = 0;     // 0: no bound
    size_t perAddress = 0;  // 0: no bound
  };

  // A place taken in the gate; moving it moves the place, destroying or
  // Release-ing it gives the place back. An empty ticket (turned away, or
  // default-made) holds nothing.
  class Ticket {
   public:
    Ticket() = default;
    ~Ticket() { Release(); }
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    explicit operator bool() const { return fState != nullptr; }
    // Gives the place back now; harmless to repeat.
    void Release();

   private:
    friend class CAdmissionGate;
    struct State;
    Ticket(std::shared_ptr<State> state, std::string address);
    std::shared_ptr<State> fState;
    std::string fAddress;
  };

  // what names the stage in the log ("SSH handshakes", "callers");
  // refusal says what a turned-away caller was told or what became of it
  // ("closed", "answered 503").
  CAdmissionGate(std::string what, std::string refusal, Limits limits);

  // A ticket for a newcomer from peerAddress (as kit::NetEndpoint::PeerAddress
  // gives it: the port is not part of the address), or an empty one when it
  // would go over a bound; that is counted for the log.
  Ticket Enter(std::string_view peerAddress);
  // How many tickets are out.
  size_t InUse() const;
  const Limits& GetLimits() const { return fLimits; }

  // The address of "host:port" or "[v6]:port", without the port.
  static std::string_view AddressOf(std::string_view peerAddress);

  // How long the log stays silent after a line about refusals.
  static constexpr int64_t kLogIntervalUsecs = 60'000'000;

 private:
  const Limits fLimits;
  std::shared_ptr<Ticket::State> fState;
};

// Each front door's bound on callers in their handshake, unless the sysop
// sets another: enough for a burst of real callers, few enough that
// stalled clients cannot take the descriptors and threads of those online.
inline constexpr CAdmissionGate::Limits kHandshakeLimits{64, 8};

}  // namespace frontdoors
