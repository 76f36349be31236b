// A message: a four-character `what` code and named, typed fields.
//
// Messages are plain values: copy them, keep them, send copies. Any thread may
// build or read a message it holds; a single message is not shared between
// threads without a copy. A message that came in as a synchronous request also
// carries its sender's return address, shared by its copies; see SendReply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace kit {

class Messenger;
class ReplyToken;

// Builds a `what` code from four characters, first most significant:
// Code("guse") == 'guse'.
constexpr uint32_t Code(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) |
         (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// The code of a reply that only says "done", and of the quit request.
inline constexpr uint32_t kNone = Code("NONE");
inline constexpr uint32_t kQuitRequested = Code("_QRQ");

// Renders a code as its four characters ("guse"), for logs and test output.
std::string CodeName(uint32_t what);

// A record handed over in a reply. The message owns it; copying the message
// copies the record, so T must be copyable.
class OwnedValue {
 public:
  virtual ~OwnedValue() = default;
  virtual std::unique_ptr<OwnedValue> Clone() const = 0;
  virtual const std::type_info& Type() const = 0;
  virtual void* Get() = 0;
};

template <typename T>
class OwnedHolder final : public OwnedValue {
 public:
  explicit OwnedHolder(std::unique_ptr<T> value) : fValue(std::move(value)) {}
  std::unique_ptr<OwnedValue> Clone() const override {
    return std::make_unique<OwnedHolder<T>>(fValue ? std::make_unique<T>(*fValue) : nullptr);
  }
  const std::type_info& Type() const override { return typeid(T); }
  void* Get() override { return fValue.get(); }
  std::unique_ptr<T> Release() { return std::move(fValue); }

 private:
  std::unique_ptr<T> fValue;
};

class Message {
 public:
  explicit Message(uint32_t what = 0);
  ~Message();
  Message(const Message& other);
  Message& operator=(const Message& other);
  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;

  uint32_t what;

  // Setters store one value under a name, replacing any field of that name.
  void AddString(std::string_view name, std::string value);
  void AddInt16(std::string_view name, int16_t value);
  void AddInt32(std::string_view name, int32_t value);
  void AddInt64(std::string_view name, int64_t value);
  void AddBool(std::string_view name, bool value);
  // A record handed to the receiver of a request. The message keeps its own
  // copy, so whatever becomes of the sender (stopped, timed out, gone) the
  // receiver never reaches into the sender's memory. T must be copyable.
  template <typename T>
  void AddLent(std::string_view name, const T& value) {
    AddOwned(name, std::make_unique<T>(value));
  }
  // A handle to a looper (safe to keep: it never dangles).
  void AddMessenger(std::string_view name, const Messenger& value);
  // A record the message owns and hands over (see TakeOwned).
  template <typename T>
  void AddOwned(std::string_view name, std::unique_ptr<T> value) {
    SetOwned(name, std::make_unique<OwnedHolder<T>>(std::move(value)));
  }

  // Getters: a missing field, or one of another type, reads as "", 0, false,
  // null or an empty messenger.
  std::string FindString(std::string_view name) const;
  int16_t FindInt16(std::string_view name) const;
  int32_t FindInt32(std::string_view name) const;
  // The two-argument form reports whether the field exists, leaving *out alone
  // otherwise, so the caller can keep its own default.
  bool FindInt32(std::string_view name, int32_t* out) const;
  int64_t FindInt64(std::string_view name) const;
  bool FindBool(std::string_view name) const;
  Messenger FindMessenger(std::string_view name) const;
  // Borrows an owned record (null when missing or of another type).
  template <typename T>
  const T* FindOwned(std::string_view name) const {
    OwnedValue* v = FindOwnedValue(name, typeid(T));
    return v ? static_cast<const T*>(v->Get()) : nullptr;
  }
  // The receiver's view of a record added with AddLent (null when missing or
  // of another type).
  template <typename T>
  const T* FindLent(std::string_view name) const {
    return FindOwned<T>(name);
  }
  // Takes an owned record out of the message; the field is removed.
  template <typename T>
  std::unique_ptr<T> TakeOwned(std::string_view name) {
    std::unique_ptr<OwnedValue> v = TakeOwnedValue(name, typeid(T));
    return v ? static_cast<OwnedHolder<T>*>(v.get())->Release() : nullptr;
  }

  bool HasString(std::string_view name) const;
  bool HasInt16(std::string_view name) const;
  bool HasInt32(std::string_view name) const;
  bool HasInt64(std::string_view name) const;
  bool HasOwned(std::string_view name) const;
  bool IsEmpty() const { return fFields.empty(); }
  size_t CountFields() const { return fFields.size(); }

  // Answers the synchronous request this message is (or is a copy of). The
  // first answer wins; later ones, and any answer on a message that was never
  // sent synchronously, do nothing and return false. A request whose last
  // copy is destroyed unanswered releases its sender with an empty reply.
  bool SendReply(Message reply);
  bool SendReply(uint32_t code) { return SendReply(Message(code)); }
  // True while the sender still waits for an answer to this message.
  bool IsSourceWaiting() const;

  // Used by the messaging layer to attach the sender's return address.
  void SetReplyToken(std::shared_ptr<ReplyToken> token) { fReplyToken = std::move(token); }

 private:
  // Reads the fields in order (kit/FlatMessage.h).
  friend std::string Flatten(const Message& message);

  struct MessengerBox;
  using Value = std::variant<std::string, int16_t, int32_t, int64_t, bool,
                             std::shared_ptr<MessengerBox>, std::unique_ptr<OwnedValue>>;
  struct Field {
    std::string name;
    Value value;
  };

  const Field* Lookup(std::string_view name) const;
  Field* Lookup(std::string_view name);
  void Set(std::string_view name, Value value);
  void SetOwned(std::string_view name, std::unique_ptr<OwnedValue> value);
  OwnedValue* FindOwnedValue(std::string_view name, const std::type_info& type) const;
  std::unique_ptr<OwnedValue> TakeOwnedValue(std::string_view name, const std::type_info& type);
  void CopyFieldsFrom(const Message& other);

  std::vector<Field> fFields;
  std::shared_ptr<ReplyToken> fReplyToken;
};

}  // namespace kit
