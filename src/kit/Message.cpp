/*
 * Stores a message's fields as a list of names with typed values, and carries the answer to a
 * synchronous request back to its sender. Setters go through Set and readers through Lookup, both
 * a linear search, so setting a name again replaces its field in place. Copying a message clones
 * its owned records but shares its reply token. SendReply passes the answer to that token, and
 * ReplyState::Complete records the first outcome and wakes the sender.
 */
#include "kit/Message.h"

#include "kit/Messenger.h"
#include "kit/ReplyToken.h"
#include "kit/Waker.h"

namespace kit {

std::string CodeName(uint32_t what) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = char((what >> (24 - 8 * i)) & 0xff);
    s[i] = (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// Message.h only declares Messenger, so the field variant holds a pointer to this box. Copies of a
// message share the box, which is not changed once added.
struct Message::MessengerBox {
  Messenger messenger;
};

// Records how a request ended; isAnswer tells a real answer from a mere release. The done test and
// the store share one lock, so of two racing calls one wins and the other returns false.
bool ReplyState::Complete(Message message, bool isAnswer) {
  {
    MutexLock lock(mutex);
    if (done) return false;
    done = true;
    answered = isAnswer;
    reply = std::move(message);
  }
  // Called after the lock is dropped, so a woken sender can take the mutex at once.
  WakeWaiters(shared_from_this());
  return true;
}

// A snapshot: the request may be completed as soon as the lock is released.
bool ReplyToken::IsWaiting() const {
  MutexLock lock(fState->mutex);
  return !fState->done;
}

Message::Message(uint32_t what_) : what(what_) {}
Message::~Message() = default;
// A move takes the reply token along, so the source no longer keeps the request open.
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;

Message::Message(const Message& other) : what(other.what), fReplyToken(other.fReplyToken) {
  CopyFieldsFrom(other);
}

Message& Message::operator=(const Message& other) {
  // Without this test a self-assignment would clear the very fields it is about to copy.
  if (this != &other) {
    what = other.what;
    fReplyToken = other.fReplyToken;
    fFields.clear();
    CopyFieldsFrom(other);
  }
  return *this;
}

// Appends to fFields, so the caller must start with an empty list. Owned records are cloned, and a
// null one stays null.
void Message::CopyFieldsFrom(const Message& other) {
  fFields.reserve(other.fFields.size());
  for (const Field& f : other.fFields) {
    if (auto* owned = std::get_if<std::unique_ptr<OwnedValue>>(&f.value)) {
      fFields.push_back({f.name, *owned ? (*owned)->Clone() : nullptr});
    } else {
      Field copy{f.name, {}};
      std::visit(
          [&copy](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // Owned fields took the branch above, but visit compiles this for every alternative
            // and a unique_ptr cannot be copied.
            if constexpr (!std::is_same_v<V, std::unique_ptr<OwnedValue>>) copy.value = v;
          },
          f.value);
      fFields.push_back(std::move(copy));
    }
  }
}

const Message::Field* Message::Lookup(std::string_view name) const {
  for (const Field& f : fFields)
    if (f.name == name) return &f;
  return nullptr;
}

Message::Field* Message::Lookup(std::string_view name) {
  for (Field& f : fFields)
    if (f.name == name) return &f;
  return nullptr;
}

// Replaces the type along with the value and keeps the field's place in the order, which Flatten
// reads.
void Message::Set(std::string_view name, Value value) {
  if (Field* f = Lookup(name)) {
    f->value = std::move(value);
  } else {
    fFields.push_back({std::string(name), std::move(value)});
  }
}

void Message::AddString(std::string_view name, std::string value) {
  Set(name, std::move(value));
}
// The argument's exact type picks the variant alternative: a field added here is found by
// FindInt16, while FindInt32 reads it as 0.
void Message::AddInt16(std::string_view name, int16_t value) {
  Set(name, value);
}
void Message::AddInt32(std::string_view name, int32_t value) {
  Set(name, value);
}
void Message::AddInt64(std::string_view name, int64_t value) {
  Set(name, value);
}
void Message::AddBool(std::string_view name, bool value) {
  Set(name, value);
}
void Message::AddMessenger(std::string_view name, const Messenger& value) {
  Set(name, std::make_shared<MessengerBox>(MessengerBox{value}));
}
void Message::SetOwned(std::string_view name, std::unique_ptr<OwnedValue> value) {
  Set(name, std::move(value));
}

namespace {
template <typename T, typename F>
T Get(const F* field, T fallback) {
  if (!field) return fallback;
  if (const T* v = std::get_if<T>(&field->value)) return *v;
  return fallback;
}
template <typename T, typename F>
bool Holds(const F* field) {
  return field && std::holds_alternative<T>(field->value);
}
}  // namespace

std::string Message::FindString(std::string_view name) const {
  const Field* f = Lookup(name);
  if (!f) return {};
  if (const std::string* v = std::get_if<std::string>(&f->value)) return *v;
  return {};
}
int16_t Message::FindInt16(std::string_view name) const {
  return Get<int16_t>(Lookup(name), 0);
}
int32_t Message::FindInt32(std::string_view name) const {
  return Get<int32_t>(Lookup(name), 0);
}
bool Message::FindInt32(std::string_view name, int32_t* out) const {
  const Field* f = Lookup(name);
  if (!Holds<int32_t>(f)) return false;
  *out = std::get<int32_t>(f->value);
  return true;
}
int64_t Message::FindInt64(std::string_view name) const {
  return Get<int64_t>(Lookup(name), 0);
}
bool Message::FindBool(std::string_view name) const {
  return Get<bool>(Lookup(name), false);
}
Messenger Message::FindMessenger(std::string_view name) const {
  auto box = Get<std::shared_ptr<MessengerBox>>(Lookup(name), nullptr);
  return box ? box->messenger : Messenger();
}

OwnedValue* Message::FindOwnedValue(std::string_view name, const std::type_info& type) const {
  const Field* f = Lookup(name);
  if (!Holds<std::unique_ptr<OwnedValue>>(f)) return nullptr;
  const auto& v = std::get<std::unique_ptr<OwnedValue>>(f->value);
  return (v && v->Type() == type && v->Get()) ? v.get() : nullptr;
}

std::unique_ptr<OwnedValue> Message::TakeOwnedValue(std::string_view name,
                                                    const std::type_info& type) {
  // Checked first, so a request for the wrong type leaves the field where it is.
  if (!FindOwnedValue(name, type)) return nullptr;
  for (auto it = fFields.begin(); it != fFields.end(); ++it) {
    if (it->name == name) {
      // Moved out before the erase, which would otherwise destroy the record with its field.
      auto v = std::move(std::get<std::unique_ptr<OwnedValue>>(it->value));
      fFields.erase(it);
      return v;
    }
  }
  return nullptr;
}

bool Message::HasString(std::string_view name) const {
  return Holds<std::string>(Lookup(name));
}
bool Message::HasInt16(std::string_view name) const {
  return Holds<int16_t>(Lookup(name));
}
bool Message::HasInt32(std::string_view name) const {
  return Holds<int32_t>(Lookup(name));
}
bool Message::HasInt64(std::string_view name) const {
  return Holds<int64_t>(Lookup(name));
}
// Looks at the kind of field only, so it is true even for a null record or one whose type
// FindOwned would refuse.
bool Message::HasOwned(std::string_view name) const {
  return Holds<std::unique_ptr<OwnedValue>>(Lookup(name));
}

bool Message::SendReply(Message reply) {
  if (!fReplyToken) return false;
  // The reply goes back without the request's return address.
  reply.fReplyToken.reset();
  return fReplyToken->Answer(std::move(reply));
}

bool Message::IsSourceWaiting() const {
  return fReplyToken && fReplyToken->IsWaiting();
}

}  // namespace kit
