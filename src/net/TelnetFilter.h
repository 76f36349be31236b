// Separates telnet commands from the keys a caller types.
//
// Fed the received bytes one at a time, it swallows every byte of a telnet
// command (IAC and a command byte; IAC WILL/WONT/DO/DONT and an option; a
// subnegotiation IAC SB ... IAC SE of any length), however the bytes were
// split across reads, and works out the answers to the client's requests:
// the board agrees to ECHO and SUPPRESS-GO-AHEAD when the client asks for
// them, asks for the window size (NAWS) when the client offers it, and
// refuses every other option, answering each option at most once, so two
// peers never negotiate in a loop. It answers only what the client sent, so a
// client that sends no telnet bytes never receives one.
//
// A window size report (telnet::SizeReport) is read from every caller,
// negotiated or not: the front doors write one for their clients.
//
// Used by one connection looper at a time; not thread-safe.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "protocol/Telnet.h"

namespace net {

class CTelnetFilter {
 public:
  static constexpr uint8_t kIac = telnet::kIac;
  static constexpr uint8_t kDont = telnet::kDont;
  static constexpr uint8_t kDo = telnet::kDo;
  static constexpr uint8_t kWont = telnet::kWont;
  static constexpr uint8_t kWill = telnet::kWill;
  static constexpr uint8_t kSb = telnet::kSb;
  static constexpr uint8_t kSe = telnet::kSe;
  static constexpr uint8_t kEcho = telnet::kEcho;
  static constexpr uint8_t kSuppressGoAhead = telnet::kSuppressGoAhead;
  static constexpr uint8_t kNaws = telnet::kNaws;

  // offered: the board has already sent Offer() to this client.
  explicit CTelnetFilter(bool offered = false);

  // IAC WILL ECHO IAC WILL SUPPRESS-GO-AHEAD IAC DO NAWS: what the board
  // sends at connect to clients that only switch to character mode when
  // asked, with the request for their window size.
  static std::string Offer();

  // Takes one received byte. Returns true when it is data (a key for the key
  // reader), false when it belonged to a telnet command. Bytes to send back
  // to the client are appended to *answer.
  bool Feed(uint8_t byte, std::string* answer);

  // The window's size as the client last reported it; 0 where it has not
  // reported one, or reported 0 (not known).
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }

 private:
  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationIac };

  void Negotiate(uint8_t verb, uint8_t option, std::string* answer);
  // A subnegotiation has ended: takes a well-formed window size report.
  void EndSubnegotiation();

  State fState = State::kData;
  uint8_t fVerb = 0;
  std::bitset<256> fEnabled;        // options the board has agreed to (WILL sent)
  std::bitset<256> fRefusedOurs;    // DO requests already answered with WONT
  std::bitset<256> fRefusedTheirs;  // WILL offers already answered with DONT
  bool fAskedNaws = false;          // DO NAWS sent (in the offer or as an answer)
  // The subnegotiation being read: its option and the first bytes after it,
  // an escaped 255 counted once.
  std::string fSubnegotiation;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
};

}  // namespace net
