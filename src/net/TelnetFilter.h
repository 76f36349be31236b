// Separates telnet commands from the keys a caller types.
//
// Fed the received bytes one at a time, it swallows every byte of a telnet
// command (IAC and a command byte; IAC WILL/WONT/DO/DONT and an option; a
// subnegotiation IAC SB ... IAC SE of any length), however the bytes were
// split across reads, and works out the answers to the client's requests:
// the board agrees to ECHO and SUPPRESS-GO-AHEAD when the client asks for
// them and refuses every other option, answering each option at most once,
// so two peers never negotiate in a loop. It answers only what the client
// sent, so a client that sends no telnet bytes never receives one.
//
// Used by one connection looper at a time; not thread-safe.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace net {

class CTelnetFilter {
 public:
  static constexpr uint8_t kIac = 255;
  static constexpr uint8_t kDont = 254;
  static constexpr uint8_t kDo = 253;
  static constexpr uint8_t kWont = 252;
  static constexpr uint8_t kWill = 251;
  static constexpr uint8_t kSb = 250;
  static constexpr uint8_t kSe = 240;
  static constexpr uint8_t kEcho = 1;
  static constexpr uint8_t kSuppressGoAhead = 3;

  // offered: the board has already sent Offer() to this client.
  explicit CTelnetFilter(bool offered = false);

  // IAC WILL ECHO IAC WILL SUPPRESS-GO-AHEAD: what the board sends at connect
  // to clients that only switch to character mode when asked.
  static std::string Offer();

  // Takes one received byte. Returns true when it is data (a key for the key
  // reader), false when it belonged to a telnet command. Bytes to send back
  // to the client are appended to *answer.
  bool Feed(uint8_t byte, std::string* answer);

 private:
  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationIac };

  void Negotiate(uint8_t verb, uint8_t option, std::string* answer);

  State fState = State::kData;
  uint8_t fVerb = 0;
  std::bitset<256> fEnabled;        // options the board has agreed to (WILL sent)
  std::bitset<256> fRefusedOurs;    // DO requests already answered with WONT
  std::bitset<256> fRefusedTheirs;  // WILL offers already answered with DONT
};

}  // namespace net
