#include "net/TelnetFilter.h"

namespace net {

namespace {

std::string Command(uint8_t verb, uint8_t option) {
  return std::string{char(CTelnetFilter::kIac), char(verb), char(option)};
}

bool Agreeable(uint8_t option) {
  return option == CTelnetFilter::kEcho || option == CTelnetFilter::kSuppressGoAhead;
}

// The option byte and the four size bytes of a window size report; one more
// is kept, to tell a longer subnegotiation from it.
constexpr size_t kNawsLength = 5;

}  // namespace

CTelnetFilter::CTelnetFilter(bool offered) : fAskedNaws(offered) {
  if (offered) {
    fEnabled.set(kEcho);
    fEnabled.set(kSuppressGoAhead);
  }
}

std::string CTelnetFilter::Offer() {
  return Command(kWill, kEcho) + Command(kWill, kSuppressGoAhead) + Command(kDo, kNaws);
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
        fSubnegotiation.clear();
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
      if (byte == kIac) {
        fState = State::kSubnegotiationIac;
      } else if (fSubnegotiation.size() <= kNawsLength) {
        fSubnegotiation += char(byte);
      }
      return false;
    case State::kSubnegotiationIac:
      // IAC SE ends it; IAC IAC is an escaped 255 inside it.
      if (byte == kSe) {
        EndSubnegotiation();
        fState = State::kData;
      } else {
        if (fSubnegotiation.size() <= kNawsLength) fSubnegotiation += char(byte);
        fState = State::kSubnegotiation;
      }
      return false;
  }
  return false;
}

void CTelnetFilter::EndSubnegotiation() {
  if (fSubnegotiation.size() != kNawsLength || uint8_t(fSubnegotiation[0]) != kNaws) return;
  auto at = [&](size_t i) { return int32_t(uint8_t(fSubnegotiation[i])); };
  fWidth = at(1) << 8 | at(2);
  fHeight = at(3) << 8 | at(4);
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
      if (option == kNaws) {
        // The answer to the board's DO, or an offer the board takes up.
        if (!fAskedNaws) *answer += Command(kDo, kNaws);
        fAskedNaws = true;
      } else if (!fRefusedTheirs.test(option)) {
        fRefusedTheirs.set(option);
        *answer += Command(kDont, option);
      }
      break;
    default:  // WONT: the client keeps an option off, as the board assumes
      break;
  }
}

}  // namespace net
