// An owner of one Windows handle, typed by its kind.
//
// `Traits` names the kind: the door that opened the handle (`Door`), its value type (`Value`),
// the value that means "no handle" (`kInvalid`) and the call that closes it (`Close`, through
// that door). A file handle (invalid -1), a kernel object (invalid null), a registry key and a
// library module are different types, so none can be closed with another's call, or through
// another door than the one that opened it. Owners move; they are never copied.
#pragma once

namespace kelvo::utilities::platform {

template <typename Traits>
class Unique {
 public:
  using Door = typename Traits::Door;
  using Value = typename Traits::Value;

  Unique() noexcept = default;
  // Owns `value`, which `door` handed out; an invalid value is owned by nobody.
  Unique(Door& door, Value value) noexcept : door_(&door), value_(value) {}
  ~Unique() { Reset(); }
  Unique(Unique&& other) noexcept : door_(other.door_), value_(other.Release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) {
      Reset();
      door_ = other.door_;
      value_ = other.Release();
    }
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;

  bool Valid() const noexcept { return value_ != Traits::kInvalid; }
  explicit operator bool() const noexcept { return Valid(); }
  Value Get() const noexcept { return value_; }
  // Gives the handle up without closing it.
  Value Release() noexcept {
    const Value value = value_;
    value_ = Traits::kInvalid;
    return value;
  }
  // Closes the handle, if there is one.
  void Reset() noexcept {
    if (Valid() && door_ != nullptr) {
      Traits::Close(*door_, value_);
    }
    value_ = Traits::kInvalid;
  }

 private:
  Door* door_ = nullptr;
  Value value_ = Traits::kInvalid;
};

}  // namespace kelvo::utilities::platform
