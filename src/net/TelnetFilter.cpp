#include "net/TelnetFilter.h"

namespace net {

namespace {

std::string Command(uint8_t verb, uint8_t option) {
  return std::string{char(CTelnetFilter::kIac), char(verb), char(option)};
}

bool Agreeable(uint8_t option) {
  return option == CTelnetFilter::kEcho || option == CTelnetFilter::kSuppressGoAhead;
}

}  // namespace

CTelnetFilter::CTelnetFilter(bool offered) {
  if (offered) {
    fEnabled.set(kEcho);
    fEnabled.set(kSuppressGoAhead);
  }
}

std::string CTelnetFilter::Offer() {
  return Command(kWill, kEcho) + Command(kWill, kSuppressGoAhead);
}

bool CTelnetFilter::Feed(uint8_t byte, std::string* answer) {
  switch (fState) {
    case State::kData:
      if (byte != kIac) return true;
      fState = State::kCommand;
      return false;
    case State::kCommand:
      if (byte >= kWill && byte <= kDont) {
        fVerb = byte;
        fState = State::kOption;
      } else if (byte == kSb) {
        fState = State::kSubnegotiation;
      } else {
        // IAC IAC (a data byte 255, which the key reader would drop anyway)
        // and every one-byte command (NOP, GA, AYT, ...).
        fState = State::kData;
      }
      return false;
    case State::kOption:
      Negotiate(fVerb, byte, answer);
      fState = State::kData;
      return false;
    case State::kSubnegotiation:
      if (byte == kIac) fState = State::kSubnegotiationIac;
      return false;
    case State::kSubnegotiationIac:
      // IAC SE ends it; IAC IAC is an escaped 255 inside it.
      fState = byte == kSe ? State::kData : State::kSubnegotiation;
      return false;
  }
  return false;
}

void CTelnetFilter::Negotiate(uint8_t verb, uint8_t option, std::string* answer) {
  switch (verb) {
    case kDo:
      if (Agreeable(option)) {
        // A DO for an option already agreed is the client's acknowledgement.
        if (!fEnabled.test(option)) {
          fEnabled.set(option);
          *answer += Command(kWill, option);
        }
      } else if (!fRefusedOurs.test(option)) {
        fRefusedOurs.set(option);
        *answer += Command(kWont, option);
      }
      break;
    case kDont:
      if (fEnabled.test(option)) {
        fEnabled.reset(option);
        *answer += Command(kWont, option);
      }
      break;
    case kWill:
      if (!fRefusedTheirs.test(option)) {
        fRefusedTheirs.set(option);
        *answer += Command(kDont, option);
      }
      break;
    default:  // WONT: the board never asks the client for anything
      break;
  }
}

}  // namespace net
