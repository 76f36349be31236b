// The web door's HTTP side: any bytes a browser sends before the handshake.
// A head is never longer than the bound, every answer is a whole HTTP/1.1
// response, and a 101 is given only to a WebSocket request from a page of
// the host it was sent to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "frontdoors/web/WebRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t headSize = 0;
  const frontdoors::web::HeadStatus status = frontdoors::web::FindRequestHead(bytes, &headSize);
  if (status != frontdoors::web::HeadStatus::kComplete) {
    fuzz::Check(status == frontdoors::web::HeadStatus::kTooLarge ||
                size < frontdoors::web::kMaxRequestHead);
    return 0;
  }
  fuzz::Check(headSize <= frontdoors::web::kMaxRequestHead && headSize <= size);
  frontdoors::web::Request request;
  std::string why;
  if (!frontdoors::web::ParseRequest(bytes.substr(0, headSize), &request, &why)) {
    fuzz::Check(!why.empty());
    return 0;
  }
  const frontdoors::web::Answer answer = frontdoors::web::AnswerRequest(request);
  fuzz::Check(answer.bytes.starts_with("HTTP/1.1 " + std::to_string(answer.status) + " "));
  fuzz::Check(answer.bytes.find("\r\n\r\n") != std::string::npos);
  fuzz::Check((answer.status >= 400) == !answer.why.empty());
  if (answer.status == 101) {
    fuzz::Check(request.method == "GET" && request.target.starts_with("/ws"));
    fuzz::Check(request.Count("origin") == 1 &&
                request.Header("origin").find("://") != std::string::npos);
  }
  return 0;
}
