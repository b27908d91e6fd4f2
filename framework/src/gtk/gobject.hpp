// Owners for GLib objects: a reference holder for GObjects and a holder for
// GLib-allocated memory and errors, so that every early return lets go.
#pragma once

#include <glib-object.h>

#include <utility>

namespace desk::gtk {

// Holds one reference of a GObject (or of nothing).
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller already owns (a "transfer full" return).
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own (a "transfer none" value).
  static GRef retain(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  GRef(const GRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }

  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference away, e.g. on purpose to the end of the process.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

// Memory from g_malloc (gchar* results and the like).
class GText {
 public:
  GText() = default;
  explicit GText(gchar* text) : text_(text) {}
  GText(const GText&) = delete;
  GText& operator=(const GText&) = delete;
  ~GText() { g_free(text_); }
  [[nodiscard]] const gchar* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  gchar* text_ = nullptr;
};

// A GError out-parameter that frees itself.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error_) g_error_free(error_);
  }
  GError** out() { return &error_; }
  [[nodiscard]] const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] const char* message() const { return error_ ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace desk::gtk
