/*
 * Turns a Message into the version 1 byte form and back. Flatten gathers the fields in a separate
 * body, because the header carries a count that is known only once unfit fields have been skipped.
 * Unflatten runs a Reader over the bytes, lets ReadField add one field at a time to a local
 * Message, and moves that to the caller only when everything has checked out. PutLittle and
 * Reader::Little mirror each other, so a change to one needs the same change in the other.
 */
#include "kit/FlatMessage.h"

#include <variant>

namespace kit {

namespace {

// These values go into the bytes, so renumbering one breaks exchange with a peer built before the
// change.
enum FlatType : uint8_t { kString = 1, kInt16 = 2, kInt32 = 3, kInt64 = 4, kBool = 5 };
constexpr char kMagic[] = {'T', 'F', 1};

// Writes the lowest byte first: 0x1234 in 2 bytes gives 34 12. Callers cast signed values to the
// unsigned type of the same width, so an int16 of -2 travels as FE FF and ReadField's casts
// restore it.
void PutLittle(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(char((value >> (8 * i)) & 0xff));
}

// Reads from the front of the bytes, failing on any short read.
class Reader {
 public:
  // Keeps only a view: the bytes must outlive the Reader and every view that Bytes hands out.
  explicit Reader(std::string_view bytes) : fBytes(bytes) {}
  bool Little(int bytes, uint64_t* value) {
    if (fBytes.size() < size_t(bytes)) return false;
    *value = 0;
    // The cast to uint8_t comes first because char may be signed: a byte of 0x80 would otherwise
    // widen to a negative number and set all the higher bits.
    for (int i = 0; i < bytes; ++i) *value |= uint64_t(uint8_t(fBytes[i])) << (8 * i);
    fBytes.remove_prefix(size_t(bytes));
    return true;
  }
  bool Bytes(size_t count, std::string_view* out) {
    if (fBytes.size() < count) return false;
    *out = fBytes.substr(0, count);
    fBytes.remove_prefix(count);
    return true;
  }
  bool AtEnd() const { return fBytes.empty(); }

 private:
  std::string_view fBytes;
};

bool ReadField(Reader& in, Message* message) {
  uint64_t type = 0, nameLength = 0;
  std::string_view name;
  if (!in.Little(1, &type) || !in.Little(1, &nameLength)) return false;
  if (nameLength == 0 || nameLength > kMaxFlatName || !in.Bytes(nameLength, &name)) return false;
  uint64_t v = 0;
  switch (type) {
    case kString: {
      std::string_view text;
      // The length is held to its bound and to the bytes really present before any string is built
      // from it.
      if (!in.Little(4, &v) || v > kMaxFlatString || !in.Bytes(v, &text)) return false;
      message->AddString(name, std::string(text));
      return true;
    }
    case kInt16:
      if (!in.Little(2, &v)) return false;
      message->AddInt16(name, int16_t(uint16_t(v)));
      return true;
    case kInt32:
      if (!in.Little(4, &v)) return false;
      message->AddInt32(name, int32_t(uint32_t(v)));
      return true;
    case kInt64:
      if (!in.Little(8, &v)) return false;
      message->AddInt64(name, int64_t(v));
      return true;
    case kBool:
      if (!in.Little(1, &v) || v > 1) return false;
      message->AddBool(name, v == 1);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Flatten(const Message& message) {
  std::string body;
  size_t count = 0;
  for (const Message::Field& f : message.fFields) {
    // Counts only fields written; skipped ones use up none of the 32 places.
    if (count == kMaxFlatFields) break;
    if (f.name.empty() || f.name.size() > kMaxFlatName) continue;
    std::string value;
    uint8_t type = 0;
    if (auto* s = std::get_if<std::string>(&f.value)) {
      if (s->size() > kMaxFlatString) continue;
      type = kString;
      PutLittle(&value, s->size(), 4);
      value += *s;
    } else if (auto* i16 = std::get_if<int16_t>(&f.value)) {
      type = kInt16;
      PutLittle(&value, uint16_t(*i16), 2);
    } else if (auto* i32 = std::get_if<int32_t>(&f.value)) {
      type = kInt32;
      PutLittle(&value, uint32_t(*i32), 4);
    } else if (auto* i64 = std::get_if<int64_t>(&f.value)) {
      type = kInt64;
      PutLittle(&value, uint64_t(*i64), 8);
    } else if (auto* b = std::get_if<bool>(&f.value)) {
      type = kBool;
      value.push_back(*b ? 1 : 0);
    } else {
      continue;
    }
    body.push_back(char(type));
    body.push_back(char(f.name.size()));
    body += f.name;
    body += value;
    ++count;
  }
  // The header takes 3 + 4 + 1 = 8 bytes. A message whose one field is a true bool named "ok" adds
  // 05 02 6F 6B 01, making 13 bytes in all.
  std::string out(kMagic, sizeof kMagic);
  PutLittle(&out, message.what, 4);
  out.push_back(char(count));
  return out + body;
}

bool Unflatten(std::string_view bytes, Message* out) {
  Reader in(bytes);
  std::string_view magic;
  uint64_t what = 0, count = 0;
  if (!in.Bytes(sizeof kMagic, &magic) || magic != std::string_view(kMagic, sizeof kMagic))
    return false;
  if (!in.Little(4, &what) || !in.Little(1, &count) || count > kMaxFlatFields) return false;
  Message message{uint32_t(what)};
  for (uint64_t i = 0; i < count; ++i) {
    const size_t before = message.CountFields();
    if (!ReadField(in, &message)) return false;
    // A setter replaces a field of the same name: a repeated name shows as a
    // field count that did not grow.
    if (message.CountFields() == before) return false;
  }
  if (!in.AtEnd()) return false;
  *out = std::move(message);
  return true;
}

}  // namespace kit
